// SPDX-License-Identifier: Apache-2.0
#include "serverclock.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

namespace zotipsd {

namespace {
// Seconds that UTC+8 runs ahead of UTC, added before a day is read off and taken away again when a
// day is turned into a second.
constexpr qint64 kUtc8Offset = 8 * 3600;
const QString kDayFormat = QStringLiteral("yyyyMMdd");
} // namespace

QString dayAtUtc8(qint64 secondsSinceEpoch)
{
    // Shifts the time and reads the date in UTC, so the machine's zone plays no part: second
    // 57600, 16:00 UTC on 1 January 1970, becomes 86400 and gives "19700102".
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch + kUtc8Offset, QTimeZone::utc()).date().toString(kDayFormat);
}

// Asked for on every tips request: the text is made once a day on each thread that asks.
QString todayAtUtc8()
{
    // No present time gives day -1, so a thread's first call makes the text.
    thread_local qint64 day = -1;
    thread_local QString text;
    const qint64 now = nowSeconds();
    if ((now + kUtc8Offset) / 86400 != day) {
        day = (now + kUtc8Offset) / 86400;
        text = dayAtUtc8(now);
    }
    return text;
}

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

bool isDayText(const QString &text)
{
    // A date such as "20230229" has the right length but fails here.
    return text.size() == 8 && QDate::fromString(text, kDayFormat).isValid();
}

qint64 startOfDayAtUtc8(const QString &day)
{
    // "19700102" is 86400 as a UTC midnight, less 28800 gives 57600.
    return QDateTime(QDate::fromString(day, kDayFormat), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch() - kUtc8Offset;
}

QString dayBefore(const QString &day, int days)
{
    return QDate::fromString(day, kDayFormat).addDays(-days).toString(kDayFormat);
}

} // namespace zotipsd
