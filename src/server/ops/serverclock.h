// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QtGlobal>

namespace zotipsd {

// The module counts days at UTC+8 whatever the machine's zone; the server counts them the same way.
QString dayAtUtc8(qint64 secondsSinceEpoch);
QString todayAtUtc8();
qint64 nowSeconds();
// Eight digits that name a real calendar day.
bool isDayText(const QString &text);
// The day `days` before `day` (both eight digits).
QString dayBefore(const QString &day, int days);
// The second the day (eight digits) begins at UTC+8.
qint64 startOfDayAtUtc8(const QString &day);

} // namespace zotipsd
