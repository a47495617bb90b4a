// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxutility/lxjsonrw.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <vector>

class ComponentRoot;

// Hands the component's data reports to the host's data-report interface.
class DataReportHelper : public QObject
{
    Q_OBJECT

public:
    // Reports kept while the host cannot take them; beyond this the oldest are dropped.
    static constexpr int kMaxWaitingReports = 32;

    // The one helper of the module, built on first use.
    static DataReportHelper *instance();

    void setRoot(ComponentRoot *root);

    void addQueryParam(const char *key, const QString &value);
    void addQueryParam(const char *key, int value);
    void setJsonField(const char *key, quint32 value);
    // Completes the report with the JSON fields and the fixed pairs, hands it over and starts the next.
    void report(const char *eventId, int flag);

private:
    struct FinishedReport
    {
        QByteArray text;
        int flag = 0;
    };

    DataReportHelper() = default;

    void appendPair(const char *key, const QByteArray &utf8Value);
    void handOverWaitingReports();

    ComponentRoot *m_root = nullptr;
    QByteArray m_query;
    LxJsonRW m_json;
    std::vector<FinishedReport> m_waitingReports;
};
