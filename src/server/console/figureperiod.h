// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QtGlobal>
#include <QStringList>
#include <optional>

class QUrlQuery;

namespace zotipsd {

// The days whose figures a page or a CSV shows: the last 7, 30 or 90 up to today, or any days from
// one to another (at most kMaxDays), all at UTC+8.
class FigurePeriod
{
public:
    static constexpr int kDefaultDays = 30;
    static constexpr int kMaxDays = 366;

    // The last `days` days up to today.
    static FigurePeriod last(int days, const QString &today);
    // From "days=7|30|90", or "from" and "to" (YYYY-MM-DD or eight digits); the last 30 days when the
    // query names none, and nothing with the reason when what it names cannot be shown.
    static std::optional<FigurePeriod> fromQuery(const QUrlQuery &query, const QString &today, QString *why);

    QString firstDay() const { return m_firstDay; }
    QString lastDay() const { return m_lastDay; }
    int dayCount() const;
    // The period's first instant and the one after its last (seconds since 1970).
    qint64 startSeconds() const;
    qint64 endSeconds() const;
    // Every day of the period, oldest first.
    QStringList days() const;
    // "the last 30 days", "1 Dec 2026 to 24 Dec 2026".
    QString words() const;
    // The query that names the period, to put into links ("days=30" or "from=…&to=…").
    QString query() const;
    // The period's choice as a form that loads `action` again with another period.
    QString form(const QString &action, const QString &error = {}) const;

private:
    QString m_firstDay;
    QString m_lastDay;
    int m_lastDays = 0; // 7, 30 or 90 when it is the last days up to today
};

} // namespace zotipsd
