// SPDX-License-Identifier: Apache-2.0
#include "figureperiod.h"

#include "dashboardpage.h"
#include "serverclock.h"
#include "tipwords.h"

#include <QDate>
#include <QDateTime>
#include <QUrlQuery>

namespace zotipsd {

namespace {

// Holds a range of days and turns it into what a page needs: instants, a list of days, words, a
// link's query and a form. A period is built by last() or by fromQuery(), which checks the input
// and falls back on last(); the other methods only read it. A nonzero m_lastDays means a period
// counted back from today, and words(), query() and form() then name it by its length and not by
// its dates. Days are kept as eight digits, so comparing them as text compares them in time.
const QList<int> kChoices = {7, 30, 90};

// "2026-12-25" or "20261225" as eight digits; empty when it is neither.
QString dayOf(const QString &text)
{
    QString digits = text.trimmed();
    digits.remove(QLatin1Char('-'));
    return isDayText(digits) ? digits : QString();
}

QString dateFieldValue(const QString &day)
{
    // A date input accepts its value only in the form 2026-12-25, so the eight digits are
    // converted back.
    return QDate::fromString(day, QStringLiteral("yyyyMMdd")).toString(Qt::ISODate);
}

} // namespace

FigurePeriod FigurePeriod::last(int days, const QString &today)
{
    FigurePeriod period;
    period.m_lastDay = today;
    // Today counts as one of the days, so 7 days up to 20261225 begin on 20261219. A length that
    // is not among the choices leaves m_lastDays at 0, and the period is then named by its dates.
    period.m_firstDay = dayBefore(today, days - 1);
    period.m_lastDays = kChoices.contains(days) ? days : 0;
    return period;
}

std::optional<FigurePeriod> FigurePeriod::fromQuery(const QUrlQuery &query, const QString &today, QString *why)
{
    const QString from = query.queryItemValue(QStringLiteral("from"));
    const QString to = query.queryItemValue(QStringLiteral("to"));
    // Either date takes precedence over "days", which is then not read at all.
    if (from.isEmpty() && to.isEmpty()) {
        const int days = query.queryItemValue(QStringLiteral("days")).toInt();
        // toInt() gives 0 both for a missing number and for text that is none. Asking whether the
        // item exists tells them apart: "days=abc" is refused, while a query without it gets the
        // default.
        if (query.hasQueryItem(QStringLiteral("days")) && !kChoices.contains(days)) {
            *why = QStringLiteral("a period of 7, 30 or 90 days, or from one day to another");
            return std::nullopt;
        }
        return last(days > 0 ? days : kDefaultDays, today);
    }
    FigurePeriod period;
    period.m_firstDay = dayOf(from);
    // A missing last day means today, but a missing first day stays empty and is refused below.
    period.m_lastDay = to.isEmpty() ? today : dayOf(to);
    if (period.m_firstDay.isEmpty() || period.m_lastDay.isEmpty()) {
        *why = QStringLiteral("the first and the last day of the period are dates (YYYY-MM-DD)");
        return std::nullopt;
    }
    if (period.m_lastDay < period.m_firstDay) {
        *why = QStringLiteral("the period's last day comes before its first");
        return std::nullopt;
    }
    // This comes after the check of the order, so the count is at least 1 here. why is written
    // only on a refusal and must not be null.
    if (period.dayCount() > kMaxDays) {
        *why = QStringLiteral("a period holds at most %1 days; this one has %2").arg(kMaxDays).arg(period.dayCount());
        return std::nullopt;
    }
    return period;
}

int FigurePeriod::dayCount() const
{
    const QDate first = QDate::fromString(m_firstDay, QStringLiteral("yyyyMMdd"));
    const QDate last = QDate::fromString(m_lastDay, QStringLiteral("yyyyMMdd"));
    // Both ends belong to the period, so 1 to 24 December is 23 days apart but counts 24.
    return int(first.daysTo(last)) + 1;
}

qint64 FigurePeriod::startSeconds() const
{
    // The day begins at midnight at UTC+8: 20261225 starts at 16:00 UTC on 24 December.
    return QDateTime(QDate::fromString(m_firstDay, QStringLiteral("yyyyMMdd")), QTime(0, 0), Qt::OffsetFromUTC, 8 * 3600).toSecsSinceEpoch();
}

qint64 FigurePeriod::endSeconds() const
{
    // Midnight after the last day is already outside the period, so a time belongs to it when it
    // is at or after the start and before this end.
    return QDateTime(QDate::fromString(m_lastDay, QStringLiteral("yyyyMMdd")).addDays(1), QTime(0, 0), Qt::OffsetFromUTC, 8 * 3600)
        .toSecsSinceEpoch();
}

QStringList FigurePeriod::days() const
{
    QStringList days;
    // A negative distance makes dayBefore() step forward, so the list runs from the first day to
    // the last.
    for (int i = 0, count = dayCount(); i < count; ++i)
        days.append(dayBefore(m_firstDay, -i));
    return days;
}

QString FigurePeriod::words() const
{
    if (m_lastDays > 0)
        return QStringLiteral("the last %1 days").arg(m_lastDays);
    if (m_firstDay == m_lastDay)
        return TipWords::day(m_firstDay);
    return QStringLiteral("%1 to %2").arg(TipWords::day(m_firstDay), TipWords::day(m_lastDay));
}

QString FigurePeriod::query() const
{
    // Naming the length keeps a link moving with the calendar: opened a day later, it shows the
    // days up to that day.
    if (m_lastDays > 0)
        return QStringLiteral("days=%1").arg(m_lastDays);
    return QStringLiteral("from=%1&to=%2").arg(dateFieldValue(m_firstDay), dateFieldValue(m_lastDay));
}

QString FigurePeriod::form(const QString &action, const QString &error) const
{
    QString choices;
    for (const int days : kChoices) {
        const QString link = QStringLiteral("%1?days=%2").arg(action).arg(days);
        // The current choice has no address and so cannot be followed. A period given by dates has
        // m_lastDays at 0, which matches no choice.
        choices += days == m_lastDays ? QStringLiteral("<a class=\"on\" aria-current=\"true\">%1 days</a>").arg(days)
                                      : QStringLiteral("<a href=\"%1\">%2 days</a>").arg(DashboardPage::escaped(link)).arg(days);
    }
    // Submitting a GET form replaces the query of its address, and the links above append their
    // own "?", so action must be a path without a query. Show sends both dates, which turns a
    // period such as the last 30 days into a fixed one. On an error the first field is marked
    // invalid and points to the message by its id.
    return QStringLiteral("<form class=\"period\" method=\"get\" action=\"%1\"><span class=\"filters\">Period: %2</span> "
                          "<label for=\"from\">from</label> <input type=\"date\" id=\"from\" name=\"from\" value=\"%3\"%6> "
                          "<label for=\"to\">to</label> <input type=\"date\" id=\"to\" name=\"to\" value=\"%4\"> "
                          "<button type=\"submit\">Show</button>%5</form>")
        .arg(DashboardPage::escaped(action), choices, dateFieldValue(m_firstDay), dateFieldValue(m_lastDay),
             error.isEmpty() ? QString() : QStringLiteral(" <span class=\"field-error\" id=\"error-period\">%1</span>").arg(DashboardPage::escaped(error)),
             error.isEmpty() ? QString() : QStringLiteral(" aria-describedby=\"error-period\" aria-invalid=\"true\""));
}

} // namespace zotipsd
