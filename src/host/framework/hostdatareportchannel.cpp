// SPDX-License-Identifier: Apache-2.0
#include "framework/hostdatareportchannel.h"

#include "framework/hostrecorder.h"

// Turns each report into a HostDataReport for the shared recorder and accepts it with true,
// whatever it holds.
HostDataReportChannel::HostDataReportChannel(HostLedger &ledger, HostRecorder &recorder)
    : HostObject<IZoDataReport>(ledger), m_recorder(recorder)
{
}

bool HostDataReportChannel::reportData(const char *protocol, const char *data, int length, int flag)
{
    noteCall("reportData");
    HostDataReport report;
    report.protocol = QByteArray(protocol);
    // QByteArray would take a negative length as a request to measure the text itself, so such
    // data stays empty while report.length keeps the number passed.
    if (data != nullptr && length > 0)
        report.data = QByteArray(data, length);
    report.length = length;
    report.flag = flag;
    m_recorder.addDataReport(report);
    return true;
}
