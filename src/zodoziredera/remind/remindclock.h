// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QtGlobal>

class QString;

namespace zdr {

// Seconds since 1970-01-01 00:00 UTC.
using SecondsClock = qint64 (*)();

// Puts clock in place of the system clock for the remind policy; nullptr restores the system clock.
// Only tests call it: the module itself always runs on the system clock.
void setRemindClock(SecondsClock clock);

qint64 nowSeconds();

// The calendar of the remind policy is a fixed UTC+8, whatever the machine's time zone.
// 1 to 12; 0 when the current instant cannot be broken down.
int currentMonth();

// Whether text names today: year in its first 4 characters, month in characters 5 and 6, day in its
// last 2. Fewer than 8 characters never do.
bool isDateToday(const QString &text);

// Whether intervalDays days, counted in whole hours, have passed since the instant in lastText. The
// arithmetic is 32-bit unsigned with wrap-around, so an instant in the future counts as elapsed.
bool intervalElapsed(const QString &lastText, qint32 intervalDays);

} // namespace zdr
