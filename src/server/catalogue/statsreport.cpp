// SPDX-License-Identifier: Apache-2.0
#include "statsreport.h"

#include "serverclock.h"
#include "tipdocument.h"

#include <algorithm>

namespace zotipsd {

namespace {

// A field as the module sends it, percent-decoded: valid UTF-8 without a control character (C0,
// DEL, or C1, which UTF-8 writes as 0xC2 0x80-0x9F). Decoding to text would put U+FFFD in place
// of bad bytes, and a NUL would pass.
bool isCleanField(const QByteArray &bytes)
{
    if (!bytes.isValidUtf8())
        return false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes.at(i));
        if (byte < 0x20 || byte == 0x7f || (byte == 0xc2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes.at(i + 1)) < 0xa0))
            return false;
    }
    return true;
}

bool isSessionId(const QByteArray &text)
{
    return text.size() == 32 && std::all_of(text.cbegin(), text.cend(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isCount(const QByteArray &text)
{
    const qsizetype digits = text.size() - (text.startsWith('-') ? 1 : 0);
    return digits >= 1 && digits <= 10 && std::all_of(text.cend() - digits, text.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<action>/channel_tips/<tag>_<num>/<tipsTimes>": the tag may hold any character, so the number is
// after its last underscore and the count after the last slash; the number holds neither.
bool readEid(const QByteArray &eid, StatsReport &report)
{
    static const QByteArray kChannelTips = QByteArrayLiteral("/channel_tips/");
    const qsizetype actionEnd = eid.indexOf('/');
    const QByteArray action = eid.left(actionEnd);
    if (action != "pop" && action != "click" && action != "close" && action != "disappear")
        return false;
    const qsizetype tipStart = actionEnd + kChannelTips.size();
    const qsizetype countStart = eid.lastIndexOf('/') + 1;
    if (eid.mid(actionEnd, kChannelTips.size()) != kChannelTips || countStart <= tipStart)
        return false;
    const QByteArray tip = eid.mid(tipStart, countStart - 1 - tipStart);
    const qsizetype underscore = tip.lastIndexOf('_');
    const QByteArray count = eid.mid(countStart);
    // No tip has an empty tag or number, so no report about one comes from the module.
    if (underscore <= 0 || underscore == tip.size() - 1 || tip.indexOf('/', underscore) >= 0 || !isCount(count))
        return false;
    bool fits = false;
    report.tipsTimes = count.toInt(&fits);
    report.action = QString::fromLatin1(action);
    report.tag = QString::fromUtf8(tip.left(underscore));
    report.num = QString::fromUtf8(tip.mid(underscore + 1));
    return fits && underscore <= TipDocument::kMaxTagBytes && tip.size() - underscore - 1 <= TipDocument::kMaxTagNumBytes;
}

// Reports come in thousands a second, days change once a day.
QString dayOf(qint64 receivedAt)
{
    thread_local qint64 lastSecond = -1;
    thread_local QString lastDay;
    if (receivedAt != lastSecond) {
        lastDay = dayAtUtc8(receivedAt);
        lastSecond = receivedAt;
    }
    return lastDay;
}

} // namespace

// The raw query is read in one pass over its bytes: a report is the most frequent request, and
// reading it through QUrlQuery and UTF-16 text took a fifth of its CPU on the server's thread.
std::optional<StatsReport> StatsReport::fromQuery(const QByteArray &rawQuery, qint64 receivedAt)
{
    // The query is kept as it came, as text: its raw bytes must be UTF-8 too, not only its fields
    // once percent-decoded ("%C3" after a raw 0xC3 is one only after decoding).
    if (!rawQuery.isValidUtf8())
        return std::nullopt;
    // Of each field the first, as a query's reader takes it.
    std::optional<QByteArray> sessionId, zouid, act, eid;
    for (const QByteArray &item : rawQuery.split('&')) {
        if (item.isEmpty())
            continue;
        const qsizetype equals = item.indexOf('=');
        const QByteArray key = QByteArray::fromPercentEncoding(equals < 0 ? item : item.left(equals));
        const QByteArray value = equals < 0 ? QByteArray() : QByteArray::fromPercentEncoding(item.mid(equals + 1));
        if (!isCleanField(key) || !isCleanField(value))
            return std::nullopt;
        for (auto [name, field] : {std::pair{"session_id", &sessionId}, {"zouid", &zouid}, {"act", &act}, {"eid", &eid}}) {
            if (key == name && !*field)
                *field = value;
        }
    }
    StatsReport report;
    report.query = QString::fromUtf8(rawQuery);
    report.receivedAt = receivedAt;
    report.day = dayOf(receivedAt);
    report.sessionId = QString::fromLatin1(sessionId.value_or(QByteArray()));
    if (zouid.value_or(QByteArray()).size() > kMaxZouidBytes)
        return std::nullopt;
    report.zouid = QString::fromUtf8(zouid.value_or(QByteArray()));
    const QByteArray sessionBytes = sessionId.value_or(QByteArray());
    if (act == QByteArray("/session_data")) {
        report.kind = Kind::Session;
        if (!isSessionId(sessionBytes))
            return std::nullopt;
        return report;
    }
    // An event sent before the first session report carries an empty session id.
    if (act != QByteArray("/event") || (!sessionBytes.isEmpty() && !isSessionId(sessionBytes)))
        return std::nullopt;
    if (!eid || eid->size() > kMaxEidBytes || !readEid(*eid, report))
        return std::nullopt;
    return report;
}

} // namespace zotipsd
