// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "framework/hostcountedobject.h"

#include "hostapi/izoticketsimulator.h"

// Implements the ticket interface by forwarding each request to the recorder it was given, keeping
// no list of its own.
class HostRecorder;

// Carries out links by recording them.
class HostTicketSimulator : public HostObject<IZoTicketSimulator>
{
public:
    HostTicketSimulator(HostLedger &ledger, HostRecorder &recorder);

    void simulateTicket(const LxWChar *action, const LxWChar *argument) override;

private:
    // Borrowed: the recorder must outlive this object.
    HostRecorder &m_recorder;
};
