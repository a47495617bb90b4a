// SPDX-License-Identifier: Apache-2.0
#include "tipwords.h"

#include "tipdocument.h"

#include <QDate>
#include <QStringList>
#include <QVariant>

namespace zotipsd {

namespace {

template<typename T>
QString listed(const QList<T> &values)
{
    QStringList texts;
    for (const T &value : values)
        texts.append(QVariant::fromValue(value).toString());
    return texts.join(QStringLiteral(", "));
}

} // namespace

QString TipWords::status(const TipDocument &tip, const QString &today)
{
    if (!tip.enabled())
        return QStringLiteral("disabled");
    if (!tip.firstDay().isEmpty() && today < tip.firstDay())
        return QStringLiteral("scheduled");
    if (!tip.lastDay().isEmpty() && today > tip.lastDay())
        return QStringLiteral("ended");
    return QStringLiteral("live");
}

QString TipWords::audience(const TipDocument &tip)
{
    QStringList parts;
    switch (tip.users()) {
    case TipDocument::Users::All: parts.append(QStringLiteral("all users")); break;
    case TipDocument::Users::New: parts.append(QStringLiteral("new users only")); break;
    case TipDocument::Users::Existing: parts.append(QStringLiteral("existing users only")); break;
    }
    parts.append(tip.templateTypes().isEmpty() ? QStringLiteral("any template")
                                               : QStringLiteral("templates %1").arg(listed(tip.templateTypes())));
    parts.append(tip.channelTypes().isEmpty() ? QStringLiteral("any channel type")
                                              : QStringLiteral("channel types %1").arg(listed(tip.channelTypes())));
    parts.append(tip.sonChannelTypes().isEmpty() ? QStringLiteral("any sub-channel type")
                                                 : QStringLiteral("sub-channel types %1").arg(tip.sonChannelTypes().join(QStringLiteral(", "))));
    if (tip.maxTipsTimes())
        parts.append(QStringLiteral("while its count is at most %1").arg(*tip.maxTipsTimes()));
    return parts.join(QStringLiteral("; "));
}

QString TipWords::days(const TipDocument &tip)
{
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
    return QDate::fromString(day, QStringLiteral("yyyyMMdd")).toString(QStringLiteral("d MMM yyyy"));
}

QString TipWords::clickThrough(qint64 clicks, qint64 pops)
{
    return pops == 0 ? QStringLiteral("–") : QString::number(100.0 * clicks / pops, 'f', 1) + QLatin1Char('%');
}

} // namespace zotipsd
