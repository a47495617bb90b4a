/*
 * Builds the dashboard's HTML as strings and keeps no state between calls. render groups the rows
 * by tip and gives each tip a heading, a chart and a table, while loginForm and message make
 * shorter bodies; page then wraps the body in the document frame and its style. Text is escaped
 * where it enters a fragment, because page escapes its title alone and takes the body as finished
 * HTML. formField also goes in as it stands, so callers pass it as ready markup.
 */
#include "dashboardpage.h"

#include "serverclock.h"

#include <QMap>
#include <algorithm>

namespace zotipsd {

namespace {

constexpr int kChartWidth = 600;
constexpr int kChartHeight = 120;
constexpr int kChartMargin = 10;

// Control characters have no place in a page (a NUL in it is a parse error for the browser), so
// they show as U+FFFD, whatever the store holds.
QString escaped(const QString &text)
{
    QString shown = text.toHtmlEscaped();
    // Tab and newline stay, while a carriage return counts as a control character and is replaced.
    // One character takes the place of one, so the length does not change.
    for (QChar &c : shown) {
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\t') && c != QLatin1Char('\n'))
            c = QChar::ReplacementCharacter;
    }
    return shown;
}

// body must already be HTML with its texts escaped. Both values go through one arg call, so a "%1"
// or "%2" inside them is left alone and not taken for a placeholder.
QString page(const QString &title, const QString &body)
{
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title><style>"
                          "body{font-family:sans-serif;margin:2em}table{border-collapse:collapse;margin:1em 0}"
                          "td,th{border:1px solid #ccc;padding:2px 8px;text-align:right}"
                          ".pop{stroke:#2a6fdb;fill:#2a6fdb}.click{stroke:#d9531e;fill:#d9531e}"
                          "polyline{fill:none}</style></head><body>%2</body></html>")
        .arg(escaped(title), body);
}

QString rate(qint64 clicks, qint64 pops)
{
    // Without pops there is no rate to give, so a dash stands in for a division by zero. The
    // factor 100.0 makes the division a floating-point one: 3 clicks on 8 pops show as 37.5%.
    return pops == 0 ? QStringLiteral("–") : QString::number(100.0 * clicks / pops, 'f', 1) + QLatin1Char('%');
}

// One series of the chart: a line through one point per day, oldest on the left.
QString series(const QString &name, const QList<qint64> &values, qint64 top)
{
    QString points;
    QString circles;
    // Needs at least two values, or the divisor is zero. With the 30 that chart passes, the step
    // is (600 - 20) / 29 = 20, so x runs from 10 to 590 and the margins stay free.
    const double step = double(kChartWidth - 2 * kChartMargin) / (values.size() - 1);
    for (int i = 0; i < values.size(); ++i) {
        const double x = kChartMargin + i * step;
        // SVG counts y downwards, so the value is taken off the bottom line: 0 lies at 110 and top
        // at 10. With top 8, a value of 2 lies at 110 - 2 / 8 * 100 = 85. top must not be zero.
        const double y = kChartHeight - kChartMargin - double(values.at(i)) / top * (kChartHeight - 2 * kChartMargin);
        const QString point = QStringLiteral("%1,%2").arg(x, 0, 'f', 1).arg(y, 0, 'f', 1);
        points += point + QLatin1Char(' ');
        // The circle marks the day's point, and its title element lets the browser show the figure
        // when the pointer rests on it.
        circles += QStringLiteral("<circle class=\"%1\" cx=\"%2\" cy=\"%3\" r=\"2.5\"><title>%4</title></circle>")
                       .arg(name).arg(x, 0, 'f', 1).arg(y, 0, 'f', 1).arg(values.at(i));
    }
    return QStringLiteral("<polyline class=\"%1\" points=\"%2\"/>%3").arg(name, points.trimmed(), circles);
}

QString chart(const QList<DayFigures> &days, const QString &today)
{
    // Keyed by day so that gaps in the rows can be filled below; if a day occurs twice, its last
    // row counts.
    QMap<QString, TipFigures> byDay;
    for (const DayFigures &day : days)
        byDay.insert(day.day, day.figures);
    QList<qint64> pops;
    QList<qint64> clicks;
    for (int back = DashboardPage::kChartDays - 1; back >= 0; --back) {
        // A day without a row gets a default-constructed TipFigures, so both lists hold kChartDays
        // values whatever the store has, and the two lines share their x positions.
        const TipFigures figures = byDay.value(dayBefore(today, back));
        pops.append(figures.pop);
        clicks.append(figures.click);
    }
    // At least 1, since series divides by it and a span without pops has a maximum of 0. Clicks
    // are drawn on the same scale, so the heights of the two lines can be compared.
    const qint64 top = std::max<qint64>(1, *std::max_element(pops.cbegin(), pops.cend()));
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"%1\" height=\"%2\" "
                          "viewBox=\"0 0 %1 %2\" role=\"img\"><rect width=\"%1\" height=\"%2\" fill=\"#fafafa\"/>%3%4</svg>")
        .arg(kChartWidth).arg(kChartHeight).arg(series(QStringLiteral("pop"), pops, top), series(QStringLiteral("click"), clicks, top));
}

QString table(const QList<DayFigures> &days)
{
    QString rows;
    // Walks backwards, so rows given in ascending order of day show the latest day at the top. All
    // rows given are listed, not just the days that the chart covers.
    for (auto day = days.crbegin(); day != days.crend(); ++day) {
        const TipFigures &f = day->figures;
        rows += QStringLiteral("<tr class=\"day\"><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td><td>%7</td></tr>")
                    .arg(escaped(day->day)).arg(f.pop).arg(f.click).arg(f.close).arg(f.disappear)
                    .arg(rate(f.click, f.pop)).arg(f.sessions);
    }
    return QStringLiteral("<table><tr><th>Day (UTC+8)</th><th>Pops</th><th>Clicks</th><th>Closes</th><th>Disappears</th>"
                          "<th>Click-through</th><th>Sessions</th></tr>%1</table>").arg(rows);
}

} // namespace

QByteArray DashboardPage::render(const QList<DayFigures> &rows, const QHash<QString, QString> &titles, const QString &today,
                                 const QString &formField)
{
    // The key has the form that titles uses: tag "a" and num "3" give "a_3". The map sorts the
    // tips by that key, and within a tip the rows keep the order they came in.
    QMap<QString, QList<DayFigures>> byTip;
    for (const DayFigures &row : rows)
        byTip[row.tag + QLatin1Char('_') + row.num].append(row);
    QString body = QStringLiteral("<form method=\"post\" action=\"/dashboard/logout\" class=\"signout\">%1"
                                  "<button type=\"submit\">Sign out</button></form>").arg(formField);
    body += QStringLiteral("<h1>Tips</h1><p>Figures per day at UTC+8, the chart over the last %1 days: "
                                  "<span class=\"pop\">pops</span> and <span class=\"click\">clicks</span>.</p>")
                       .arg(kChartDays);
    if (byTip.isEmpty())
        body += QStringLiteral("<p class=\"empty\">No reports yet.</p>");
    for (auto tip = byTip.cbegin(); tip != byTip.cend(); ++tip) {
        // A tip the catalogue does not know gives an empty title, and its title paragraph is then
        // left out; its figures still show under the key.
        const QString title = titles.value(tip.key());
        // One arg call fills all four places at once, so a percent sign followed by a digit in a
        // title cannot swallow the chart or the table.
        body += QStringLiteral("<section class=\"tip\"><h2 class=\"tip-name\">%1</h2>%2%3%4</section>")
                    .arg(escaped(tip.key()),
                         title.isEmpty() ? QString() : QStringLiteral("<p class=\"tip-title\">%1</p>").arg(escaped(title)),
                         chart(tip.value(), today), table(tip.value()));
    }
    return page(QStringLiteral("zotipsd dashboard"), body).toUtf8();
}

// The form posts the token under the name "token" to /dashboard/login. A failed try shows a fixed
// sentence, and what was typed is not put back into the page.
QByteArray DashboardPage::loginForm(bool failed, const QString &formField)
{
    const QString body = QStringLiteral("<h1>zotipsd</h1>%1<form method=\"post\" action=\"/dashboard/login\">%2"
                                        "<label>Admin token <input type=\"password\" name=\"token\" autocomplete=\"off\"></label> "
                                        "<button type=\"submit\">Sign in</button></form>")
                             .arg(failed ? QStringLiteral("<p class=\"error\">That token is not right.</p>") : QString(), formField);
    return page(QStringLiteral("zotipsd sign in"), body).toUtf8();
}

// text is plain text: it is escaped here, so markup in it would show as characters.
QByteArray DashboardPage::message(const QString &text)
{
    return page(QStringLiteral("zotipsd"), QStringLiteral("<h1>zotipsd</h1><p class=\"message\">%1</p>"
                                                          "<p><a href=\"/dashboard\">Dashboard</a></p>").arg(escaped(text)))
        .toUtf8();
}

} // namespace zotipsd
