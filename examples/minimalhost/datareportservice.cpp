// SPDX-License-Identifier: Apache-2.0
#include "datareportservice.h"

// Copies each report, zero-terminated protocol and counted data, into a signal.
bool DataReportService::reportData(const char *protocol, const char *data, int length, int)
{
    emit reported(QByteArray(protocol), QByteArray(data, length));
    return true;
}
