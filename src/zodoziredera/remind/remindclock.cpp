// SPDX-License-Identifier: Apache-2.0
#include "remindclock.h"

#include <QString>

#include <ctime>
#include <limits>

namespace {

// Answers what month it is, whether a text names today and whether an interval has passed, with
// the instant for each taken from one replaceable clock function. The calendar questions shift
// that instant by eight hours and break it down as if it were UTC, which keeps the machine's time
// zone out of the result. The interval check needs no calendar and works on the seconds
// themselves.
constexpr qint64 utcPlus8Offset = 8 * 3600;

qint64 systemSeconds()
{
    return static_cast<qint64>(std::time(nullptr));
}

zdr::SecondsClock g_clock = systemSeconds;

// Breaks the current instant down at UTC+8; false when it cannot.
bool nowAtUtcPlus8(std::tm &broken)
{
    const qint64 now = zdr::nowSeconds();
    // Adding the offset above this bound would overflow a signed integer, which is undefined
    // behaviour.
    if (now > std::numeric_limits<qint64>::max() - utcPlus8Offset)
        return false;
    const std::time_t shifted = static_cast<std::time_t>(now + utcPlus8Offset);
#ifdef _WIN32
    return gmtime_s(&broken, &shifted) == 0;
#else
    return gmtime_r(&shifted, &broken) != nullptr;
#endif
}

} // namespace

namespace zdr {

void setRemindClock(SecondsClock clock)
{
    g_clock = clock ? clock : systemSeconds;
}

qint64 nowSeconds()
{
    return g_clock();
}

int currentMonth()
{
    std::tm broken{};
    if (!nowAtUtcPlus8(broken))
        return 0;
    return broken.tm_mon + 1;
}

bool isDateToday(const QString &text)
{
    if (text.size() < 8)
        return false;
    const int year = text.left(4).toInt();
    const int month = text.mid(4, 2).toInt();
    const int day = text.right(2).toInt();

    std::tm today{};
    if (!nowAtUtcPlus8(today))
        return false;
    // On tm's own base: tm_year + 1900 overflows for instants far enough ahead.
    return year - 1900 == today.tm_year && month == today.tm_mon + 1 && day == today.tm_mday;
}

bool intervalElapsed(const QString &lastText, qint32 intervalDays)
{
    const quint32 last = lastText.toUInt();
    const quint32 now = static_cast<quint32>(nowSeconds());
    // Division drops the started hour: 86399 seconds give 23 hours, so a one-day interval has not
    // passed until second 86400 makes it 24.
    const quint32 hours = (now - last) / 3600u;
    return hours >= static_cast<quint32>(intervalDays) * 24u;
}

} // namespace zdr
