// SPDX-License-Identifier: Apache-2.0
#include "datareporthelper.h"

#include "hostapi/componentroot.h"
#include "hostapi/izodatareport.h"

#include <string>
#include <utility>

// Builds one report at a time as a query text and passes finished ones to the host's data-report
// service. Callers add pairs and JSON fields in any order, then report() closes the text with the
// fixed pairs and puts it in a queue. The queue is offered to the host on each report, so texts
// that had to wait go out with a later one, oldest first.
DataReportHelper *DataReportHelper::instance()
{
    static DataReportHelper helper;
    return &helper;
}

void DataReportHelper::setRoot(ComponentRoot *root)
{
    m_root = root;
}

void DataReportHelper::addQueryParam(const char *key, const QString &value)
{
    appendPair(key, value.toUtf8());
}

void DataReportHelper::addQueryParam(const char *key, int value)
{
    appendPair(key, QByteArray::number(value));
}

void DataReportHelper::setJsonField(const char *key, quint32 value)
{
    m_json.set(key, LxJsonRW::Number, QString::number(value).toStdU16String());
}

void DataReportHelper::report(const char *eventId, int flag)
{
    std::string jsonText;
    m_json.save(jsonText);
    // The fields travel as one encoded pair, and are freed here so that they don't show up again
    // in the next report.
    if (!jsonText.empty()) {
        m_json.free();
        appendPair("moreinfo", QByteArray::fromStdString(jsonText));
    }
    appendPair("region", QByteArray::number(1));
    appendPair("prodid", QByteArrayLiteral("revo"));
    appendPair("type", QByteArrayLiteral("judge"));
    appendPair("value", QByteArrayLiteral("1"));
    appendPair("eventid", QByteArray(eventId));

    // Each report reaches the host on its own: one the host cannot take yet waits whole for the next
    // chance instead of running into the report after it.
    m_waitingReports.push_back({std::exchange(m_query, {}), flag});
    handOverWaitingReports();
    // Trimmed only after the hand-over, so a host that has just become ready still receives the
    // oldest report of a full queue.
    while (m_waitingReports.size() > std::size_t(kMaxWaitingReports))
        m_waitingReports.erase(m_waitingReports.begin());
}

void DataReportHelper::appendPair(const char *key, const QByteArray &utf8Value)
{
    if (!m_query.isEmpty())
        m_query += '&';
    m_query += key;
    m_query += '=';
    // Only the value is encoded: "a&b" becomes "a%26b" and cannot start a new pair. The key goes
    // in as it stands.
    m_query += utf8Value.toPercentEncoding();
}

void DataReportHelper::handOverWaitingReports()
{
    const InterfacePtr<IZoDataReport> dataReport =
        queryService<IZoDataReport>(m_root, "com.zo.mainframeservice");
    // Without the service the queue stays as it is until the next report.
    if (!dataReport)
        return;
    for (const FinishedReport &waiting : m_waitingReports)
        dataReport->reportData("pcsdkprotocol", waiting.text.constData(), int(waiting.text.size()), waiting.flag);
    m_waitingReports.clear();
}
