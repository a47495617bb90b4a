#include "statsreport.h"

#include "serverclock.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace zotipsd {

namespace {

bool isSessionId(const QString &text)
{
    static const QRegularExpression id(QStringLiteral("^[0-9a-f]{32}$"));
    return id.match(text).hasMatch();
}

// "<action>/channel_tips/<tag>_<num>/<tipsTimes>": the tag may hold any character, so the number is
// after its last underscore and the count after the last slash.
bool readEid(const QString &eid, StatsReport &report)
{
    static const QRegularExpression form(
        QStringLiteral("^(pop|click|close|disappear)/channel_tips/(.*)_([^_/]*)/(-?[0-9]{1,10})$"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = form.match(eid);
    if (!match.hasMatch())
        return false;
    bool fits = false;
    report.tipsTimes = match.captured(4).toInt(&fits);
    report.action = match.captured(1);
    report.tag = match.captured(2);
    report.num = match.captured(3);
    return fits;
}

} // namespace

std::optional<StatsReport> StatsReport::fromQuery(const QUrlQuery &query, const QString &rawQuery, qint64 receivedAt)
{
    StatsReport report;
    report.query = rawQuery;
    report.receivedAt = receivedAt;
    report.day = dayAtUtc8(receivedAt);
    report.sessionId = query.queryItemValue(QStringLiteral("session_id"), QUrl::FullyDecoded);
    report.zouid = query.queryItemValue(QStringLiteral("zouid"), QUrl::FullyDecoded);
    const QString act = query.queryItemValue(QStringLiteral("act"), QUrl::FullyDecoded);
    if (act == QLatin1String("/session_data")) {
        report.kind = Kind::Session;
        if (!isSessionId(report.sessionId))
            return std::nullopt;
        return report;
    }
    // An event sent before the first session report carries an empty session id.
    if (act != QLatin1String("/event") || (!report.sessionId.isEmpty() && !isSessionId(report.sessionId)))
        return std::nullopt;
    if (!readEid(query.queryItemValue(QStringLiteral("eid"), QUrl::FullyDecoded), report))
        return std::nullopt;
    return report;
}

} // namespace zotipsd
