// SPDX-License-Identifier: Apache-2.0
#include "framework/hostrecorder.h"

// Keeps requests in arrival order and announces each one after storing it, so a connected slot
// already finds it in the list.
void HostRecorder::addTicket(const HostTicket &ticket)
{
    m_tickets.append(ticket);
    emit ticketSimulated(ticket);
}

void HostRecorder::clear()
{
    m_tickets.clear();
    m_dataReports.clear();
}

void HostRecorder::addDataReport(const HostDataReport &report)
{
    m_dataReports.append(report);
    emit dataReported(report);
}
