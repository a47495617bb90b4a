// SPDX-License-Identifier: Apache-2.0
#include "framework/hostticketsimulator.h"

#include "framework/hostrecorder.h"

namespace {
// Turns link requests into recorder entries instead of opening anything. A null action or argument
// becomes a null QString, so an incomplete request still yields a ticket.
QString textOf(const LxWChar *text)
{
    return text == nullptr ? QString() : QString::fromUtf16(text);
}
} // namespace

HostTicketSimulator::HostTicketSimulator(HostLedger &ledger, HostRecorder &recorder)
    : HostObject<IZoTicketSimulator>(ledger), m_recorder(recorder)
{
}

void HostTicketSimulator::simulateTicket(const LxWChar *action, const LxWChar *argument)
{
    noteCall("simulateTicket");
    m_recorder.addTicket({textOf(action), textOf(argument)});
}
