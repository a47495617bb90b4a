// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "framework/hostcountedobject.h"

#include "hostapi/izodatareport.h"

class HostRecorder;

// The data-report channel of "com.zo.mainframeservice": records each report.
class HostDataReportChannel : public HostObject<IZoDataReport>
{
public:
    HostDataReportChannel(HostLedger &ledger, HostRecorder &recorder);

    bool reportData(const char *protocol, const char *data, int length, int flag) override;

private:
    // Held by reference, so the recorder must outlive this channel.
    HostRecorder &m_recorder;
};
