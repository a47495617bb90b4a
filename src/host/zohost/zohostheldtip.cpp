// SPDX-License-Identifier: Apache-2.0
#include "zohostheldtip.h"

#include "zohosteventprinter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QXmlStreamReader>

namespace {

// The component's wait between a join and its tips request.
constexpr qint64 kJoinDelayMs = 10000;
// The component reads no larger history.
constexpr qint64 kMaxHistoryBytes = 1024 * 1024;
// The remind rule counts calendar days at UTC+8, whatever the machine's zone.
constexpr std::int64_t kRuleZoneSeconds = 8 * 3600;

// One user's entry in the remind history. The texts stay as the file has them and are turned into
// numbers only where the rule needs them; interval counts days.
struct HistoryItem
{
    QString propertyTag;
    QString validTagDate;
    QString lastTickCount;
    QString month;
    std::uint32_t interval = 0;
};

// The component's reading of the host's uid text: leading blanks, a sign, digits up to the first
// other character, a minus counted modulo 2^64; 0 without digits, the largest value past 64 bits.
std::uint64_t uidOf(QStringView text)
{
    text = text.trimmed();
    const bool negative = text.startsWith(u'-');
    // Only one sign is taken off, so "+-5" has no leading digits and gives 0.
    if (negative || text.startsWith(u'+'))
        text = text.mid(1);
    std::uint64_t value = 0;
    for (qsizetype i = 0; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
        const std::uint64_t digit = text.at(i).unicode() - u'0';
        // Tested before multiplying, so value never wraps. With value at 1844674407370955161 a
        // digit 5 still fits and gives exactly the 64-bit maximum, while a 6 returns that maximum
        // at once, whatever the sign.
        if (value > (UINT64_MAX - digit) / 10)
            return UINT64_MAX;
        value = value * 10 + digit;
    }
    // Unsigned subtraction wraps, so "-1" becomes 18446744073709551615.
    return negative ? 0 - value : value;
}

QDate ruleDate(std::int64_t seconds)
{
    // Shifting the seconds and then reading them as UTC gives the calendar day at UTC+8: 57600,
    // which is 16:00 UTC on 1 January 1970, gives 2 January.
    return QDateTime::fromSecsSinceEpoch(seconds + kRuleZoneSeconds, Qt::UTC).date();
}

QString ruleTime(std::int64_t seconds)
{
    // Here the seconds are not shifted, because the offset is part of the date-time; the text
    // shows the local time with its "+08:00".
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::OffsetFromUTC, int(kRuleZoneSeconds)).toString(Qt::ISODate);
}

bool isDateToday(const QString &text, std::int64_t now)
{
    if (text.size() < 8)
        return false;
    const QDate today = ruleDate(now);
    // Year, month and day are the first four, the next two and the last two characters: "20240305"
    // is 5 March 2024. A part that is no number reads as 0, which no month or day equals.
    return text.left(4).toInt() == today.year() && text.mid(4, 2).toInt() == today.month()
           && text.right(2).toInt() == today.day();
}

// The items of the history by user id, read as the component reads them; none from a file it would
// not read.
QHash<std::uint64_t, HistoryItem> readHistory(const QString &path)
{
    QHash<std::uint64_t, HistoryItem> items;
    QFile file(path);
    // A missing file has size 0 and then fails to open, so it ends here like one that is too
    // large: no items.
    if (file.size() > kMaxHistoryBytes || !file.open(QIODevice::ReadOnly))
        return items;
    QXmlStreamReader xml(&file);
    if (!xml.readNextStartElement() || xml.name() != u"remind")
        return items;
    while (xml.readNextStartElement()) {
        const QXmlStreamAttributes attributes = xml.attributes();
        HistoryItem item;
        item.propertyTag = attributes.value(QLatin1String("propertyTag")).toString();
        item.validTagDate = attributes.value(QLatin1String("validTagDate")).toString();
        item.lastTickCount = attributes.value(QLatin1String("lastTickCount")).toString();
        item.month = attributes.value(QLatin1String("month")).toString();
        // The history's numbers are read whole, as the component reads them: otherwise 0.
        item.interval = attributes.value(QLatin1String("interval")).toUInt();
        // A later element with the same uid replaces the earlier one, and a missing or unreadable
        // uid counts as user 0.
        items.insert(attributes.value(QLatin1String("uid")).toULongLong(), item);
        // Moves to the end of this element; without it the next readNextStartElement would step
        // into its children instead of on to its sibling.
        xml.skipCurrentElement();
    }
    // An XML error anywhere throws away the items read before it too.
    return xml.hasError() ? QHash<std::uint64_t, HistoryItem>() : items;
}

} // namespace

void ZohostHeldTip::joined()
{
    m_sinceJoin.start();
    m_tipsRequested = false;
}

void ZohostHeldTip::getStarted(const QString &url)
{
    if (url.contains(QLatin1String("/tipsConf/getTipsInfo.do")))
        m_tipsRequested = true;
}

std::optional<ZohostHeldTip::Verdict> ZohostHeldTip::verdict(const QString &historyPath, std::uint64_t uid, std::int64_t now)
{
    const QHash<std::uint64_t, HistoryItem> items = readHistory(historyPath);
    const auto item = items.constFind(uid);
    // The tip is held only on its own day: the month attribute and the full date must both match
    // today at UTC+8.
    if (item == items.constEnd() || item->month.toUInt() != uint(ruleDate(now).month())
        || !isDateToday(item->validTagDate, now))
        return std::nullopt;
    // Whole hours since the serving, in 32 bits with wrap-around, as the component counts them.
    const std::uint32_t last = item->lastTickCount.toUInt();
    // The unsigned difference stays right when the 32-bit clock wraps: 10 after 4294967290 is 16
    // seconds, so 0 whole hours.
    const std::uint32_t hours = (std::uint32_t(now) - last) / 3600;
    const std::uint32_t intervalHours = item->interval * 24;
    // An interval of 0 days ends here always, as no hour count is below 0.
    if (hours >= intervalHours)
        return std::nullopt;
    Verdict verdict;
    verdict.historyPath = historyPath;
    verdict.tip = item->propertyTag;
    // Going back from the 64-bit now by the 32-bit difference gives a full time, although the
    // history keeps only 32 bits.
    verdict.shownAt = now - std::int64_t(std::uint32_t(now) - last);
    verdict.intervalDays = item->interval;
    verdict.tipFrom = verdict.shownAt + std::int64_t(intervalHours) * 3600;
    // The next midnight at UTC+8: the day after is taken as UTC midnight and moved back 8 hours.
    // For now = 57600 the rule day is 2 January 1970, so this is 172800 - 28800 = 144000.
    const std::int64_t nextRuleDay = QDateTime(ruleDate(now).addDays(1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch() - kRuleZoneSeconds;
    verdict.requestFrom = std::min(verdict.tipFrom, nextRuleDay);
    return verdict;
}

void ZohostHeldTip::report(ZohostEventPrinter &printer, const QString &businessFolder, const std::optional<QString> &uid) const
{
    // The timer's validity is tested before elapsed, which has no defined result on a timer never
    // started.
    if (m_tipsRequested || !m_sinceJoin.isValid() || m_sinceJoin.elapsed() < kJoinDelayMs)
        return;
    // Without a uid, or with an empty one, the user is 0; the number picks both the file, such as
    // doziredera/0.xml, and the entry inside it.
    const std::uint64_t user = uid && !uid->isEmpty() ? uidOf(*uid) : 0;
    const QString path = QDir(businessFolder).filePath(QStringLiteral("doziredera/%1.xml").arg(user));
    const std::optional<Verdict> held = verdict(path, user, QDateTime::currentSecsSinceEpoch());
    if (!held)
        return;
    printer.print(QStringLiteral("tip_held_back"),
                  {{QStringLiteral("history"), held->historyPath},
                   {QStringLiteral("tip"), held->tip},
                   {QStringLiteral("shown_at"), ruleTime(held->shownAt)},
                   {QStringLiteral("interval_days"), qint64(held->intervalDays)},
                   {QStringLiteral("request_from"), ruleTime(held->requestFrom)},
                   {QStringLiteral("tip_from"), ruleTime(held->tipFrom)}},
                  QStringLiteral("no tips request: the remind history %1 holds tip %2 back (shown %3, interval %4 d); "
                                 "the tips server is asked again from %5, the same tip may come again from %6")
                      .arg(held->historyPath, held->tip, ruleTime(held->shownAt))
                      .arg(held->intervalDays)
                      .arg(ruleTime(held->requestFrom), ruleTime(held->tipFrom)));
}
