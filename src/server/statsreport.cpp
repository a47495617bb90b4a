#include "statsreport.h"

#include "serverclock.h"
#include "tipdocument.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace zotipsd {

namespace {

// A field as the module sends it: its percent-decoded bytes valid UTF-8, without a control
// character (C0, DEL, or C1, which UTF-8 writes as 0xC2 0x80-0x9F). Decoding alone would put U+FFFD
// in place of bad bytes, and a NUL would pass.
bool isCleanField(const QString &encoded)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(encoded.toLatin1());
    if (!bytes.isValidUtf8())
        return false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes.at(i));
        if (byte < 0x20 || byte == 0x7f || (byte == 0xc2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes.at(i + 1)) < 0xa0))
            return false;
    }
    return true;
}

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
        QStringLiteral("^(pop|click|close|disappear)/channel_tips/(.*)_([^_/]*)/(-?[0-9]{1,10})\\z"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = form.match(eid);
    if (!match.hasMatch())
        return false;
    bool fits = false;
    report.tipsTimes = match.captured(4).toInt(&fits);
    report.action = match.captured(1);
    report.tag = match.captured(2);
    report.num = match.captured(3);
    return fits && report.tag.toUtf8().size() <= TipDocument::kMaxTagBytes && report.num.toUtf8().size() <= TipDocument::kMaxTagNumBytes;
}

} // namespace

std::optional<StatsReport> StatsReport::fromQuery(const QUrlQuery &query, const QString &rawQuery, qint64 receivedAt)
{
    const QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyEncoded);
    if (!std::all_of(items.cbegin(), items.cend(), [](const auto &item) { return isCleanField(item.first) && isCleanField(item.second); }))
        return std::nullopt;
    StatsReport report;
    report.query = rawQuery;
    report.receivedAt = receivedAt;
    report.day = dayAtUtc8(receivedAt);
    report.sessionId = query.queryItemValue(QStringLiteral("session_id"), QUrl::FullyDecoded);
    report.zouid = query.queryItemValue(QStringLiteral("zouid"), QUrl::FullyDecoded);
    if (report.zouid.toUtf8().size() > kMaxZouidBytes)
        return std::nullopt;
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
    const QString eid = query.queryItemValue(QStringLiteral("eid"), QUrl::FullyDecoded);
    if (eid.toUtf8().size() > kMaxEidBytes || !readEid(eid, report))
        return std::nullopt;
    return report;
}

} // namespace zotipsd
