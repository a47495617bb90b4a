// SPDX-License-Identifier: Apache-2.0
#include "tipwords.h"

#include "tipdocument.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QVariant>

namespace zotipsd {

namespace {

// Each value goes through QVariant's conversion to a string, so T must be a type QVariant can
// convert, as qint64 is: 3 and 7 become "3, 7". An empty list gives an empty string, so audience()
// tests for one first and says "any" instead.
template<typename T>
QString listed(const QList<T> &values)
{
    QStringList texts;
    for (const T &value : values)
        texts.append(QVariant::fromValue(value).toString());
    return texts.join(QStringLiteral(", "));
}

} // namespace

QString TipWords::audience(const TipDocument &tip)
{
    return audience(static_cast<int>(tip.users()), tip.templateTypes(), tip.channelTypes(), tip.sonChannelTypes(), tip.maxTipsTimes());
}

QString TipWords::audience(int users, const QList<qint64> &templateTypes, const QList<qint64> &channelTypes,
                           const QStringList &sonChannelTypes, const std::optional<int> &maxTipsTimes)
{
    // The position in this list is the value of users, so the order must stay. value() gives an
    // empty string for a number outside the list instead of asserting.
    static const QStringList kUsers = {QStringLiteral("all users"), QStringLiteral("new users only"), QStringLiteral("existing users only")};
    QStringList parts{kUsers.value(users)};
    parts.append(templateTypes.isEmpty() ? QStringLiteral("any template") : QStringLiteral("templates %1").arg(listed(templateTypes)));
    parts.append(channelTypes.isEmpty() ? QStringLiteral("any channel type") : QStringLiteral("channel types %1").arg(listed(channelTypes)));
    parts.append(sonChannelTypes.isEmpty() ? QStringLiteral("any sub-channel type")
                                           : QStringLiteral("sub-channel types %1").arg(sonChannelTypes.join(QStringLiteral(", "))));
    // The test is whether a limit is present, so a limit of 0 is still said. Users 1 with
    // templates 3 and 7 and a limit of 2 reads "new users only; templates 3, 7; any channel type;
    // any sub-channel type; while its count is at most 2".
    if (maxTipsTimes)
        parts.append(QStringLiteral("while its count is at most %1").arg(*maxTipsTimes));
    return parts.join(QStringLiteral("; "));
}

QString TipWords::days(const TipDocument &tip)
{
    // An empty day means that end is open. Both ends are tested together first, or a tip without
    // days would read as "from" with no date after it.
    if (tip.firstDay().isEmpty() && tip.lastDay().isEmpty())
        return QStringLiteral("every day");
    if (tip.lastDay().isEmpty())
        return QStringLiteral("from %1 on").arg(day(tip.firstDay()));
    if (tip.firstDay().isEmpty())
        return QStringLiteral("until %1").arg(day(tip.lastDay()));
    return QStringLiteral("%1 to %2").arg(day(tip.firstDay()), day(tip.lastDay()));
}

QString TipWords::day(const QString &day)
{
    // Text that is no calendar day makes an invalid QDate, whose toString() is empty.
    return QDate::fromString(day, QStringLiteral("yyyyMMdd")).toString(QStringLiteral("d MMM yyyy"));
}

QString TipWords::instant(qint64 secondsSinceEpoch)
{
    // The offset is fixed, so the server's own time zone has no effect: 0 reads as "1 Jan 1970
    // 08:00".
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::OffsetFromUTC, 8 * 3600)
        .toString(QStringLiteral("d MMM yyyy HH:mm"));
}

QString TipWords::clickThrough(qint64 clicks, qint64 pops)
{
    // 100.0 makes the division a floating one: 1 click in 3 pops is "33.3%", where whole numbers
    // would lose the fraction.
    return pops == 0 ? QStringLiteral("–") : QString::number(100.0 * clicks / pops, 'f', 1) + QLatin1Char('%');
}

} // namespace zotipsd
