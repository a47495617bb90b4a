// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QDateTime>
#include <QTimeZone>

#include <ctime>

// Seconds since 1970 of a wall-clock time at UTC+8.
inline qint64 atUtcPlus8(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc())
               .toSecsSinceEpoch()
           - 8 * 3600;
}

// Ten hours behind UTC, eighteen behind UTC+8: a calendar value taken in local time or in UTC is
// off by a day around every UTC+8 midnight.
inline void useTimeZoneFarFromUtcPlus8()
{
    qputenv("TZ", "ZZZ+10");
    tzset();
}
