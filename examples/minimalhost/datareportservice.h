// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "minimalobject.h"

#include "hostapi/izodatareport.h"

#include <QByteArray>
#include <QObject>

// "com.zo.mainframeservice": the host's data-report channel; the component reports each popup shown.
class DataReportService : public QObject, public MinimalObject<IZoDataReport>
{
    Q_OBJECT

public:
    bool reportData(const char *protocol, const char *data, int length, int flag) override;

signals:
    void reported(const QByteArray &protocol, const QByteArray &data);
};
