// SPDX-License-Identifier: Apache-2.0
#include "figurechart.h"

#include "dashboardpage.h"

#include <QDate>
#include <QHash>
#include <algorithm>

namespace zotipsd {

namespace {

// Draws daily counts as one SVG string, in which pops and clicks share the horizontal axis but
// each have a vertical scale of their own. render() adds the figures up by day, lines them up with
// the list of days, has both scales chosen and then joins the pieces the helpers return. The
// helpers place everything through xOf and yOf, so grid, dates, marks and points agree. A day's
// index in the list is its position in every series, which is why values and days must have the
// same length and order.
constexpr double kPlotWidth = FigureChart::kWidth - FigureChart::kLeft - FigureChart::kRight;
// The plot comes to 548 by 174 units. Both sizes are doubles so that the divisions in xOf and yOf
// keep their fractions.
constexpr double kPlotHeight = FigureChart::kHeight - FigureChart::kTop - FigureChart::kBottom;
constexpr int kMinSteps = 4;
constexpr int kMaxSteps = 6;
// Dates along the bottom: at most this many, so that they never run into each other.
constexpr int kMaxDayLabels = 8;

QString number(double value)
{
    // QString::number ignores the locale and writes a point as the decimal sign, as SVG needs; a
    // decimal comma would split a coordinate in two.
    return QString::number(value, 'f', 1);
}

double xOf(int index, int dayCount)
{
    // The first day sits on the left edge and the last on the right: of 30 days, index 0 lies at
    // 56 and index 29 at 604. A single day goes to the middle, at 330, which also avoids a
    // division by zero.
    return FigureChart::kLeft + (dayCount > 1 ? index * kPlotWidth / (dayCount - 1) : kPlotWidth / 2);
}

double yOf(qint64 value, qint64 top)
{
    // SVG counts y downwards, so the value's share is taken off the bottom edge at 204. A value of
    // 50 under a top of 200 lies at 204 - 43.5 = 160.5. The top must be above zero, which scaleFor
    // ensures.
    return FigureChart::kTop + kPlotHeight - double(value) / top * kPlotHeight;
}

QString shortDay(const QString &day)
{
    return QDate::fromString(day, QStringLiteral("yyyyMMdd")).toString(QStringLiteral("d MMM"));
}

// The name doubles as the CSS class that gives line and dots their colour, so it must match a
// class in the page's style sheet. The top is that of this series' own scale.
QString series(const QString &name, const QString &unit, const QList<qint64> &values, const QStringList &days, qint64 top)
{
    QString points;
    QString dots;
    for (int i = 0; i < values.size(); ++i) {
        const QString x = number(xOf(i, int(values.size())));
        const QString y = number(yOf(values.at(i), top));
        points += x + QLatin1Char(',') + y + QLatin1Char(' ');
        // In a period of one day the line has a single point and draws nothing, so the dot is what
        // shows the figure. Its title element is the tooltip.
        dots += QStringLiteral("<circle class=\"%1\" cx=\"%2\" cy=\"%3\" r=\"3\"><title>%4: %5 %6</title></circle>")
                    .arg(name, x, y, shortDay(days.at(i))).arg(values.at(i)).arg(unit);
    }
    return QStringLiteral("<polyline class=\"line %1\" fill=\"none\" points=\"%2\"/>%3").arg(name, points.trimmed(), dots);
}

// The grid and the pops' counts on the left, the clicks' counts in their colour on the right; both
// scales have as many steps, so that their grid lines are one.
QString countAxes(const FigureChart::Scale &pops, const FigureChart::Scale &clicks, int steps)
{
    QString axis;
    const int right = FigureChart::kWidth - FigureChart::kRight;
    for (int tick = 0; tick <= steps; ++tick) {
        // Both scales put their counts at the same heights because they have equally many steps.
        // With 4 steps the lines lie at 204, 160.5, 117, 73.5 and 30, the first being the axis
        // itself.
        const QString y = number(FigureChart::kTop + kPlotHeight - kPlotHeight * tick / steps);
        axis += QStringLiteral("<line class=\"%1\" x1=\"%2\" y1=\"%3\" x2=\"%4\" y2=\"%3\"/>"
                               "<text class=\"count\" x=\"%5\" y=\"%3\" text-anchor=\"end\" dominant-baseline=\"middle\">%6</text>"
                               "<text class=\"click-count\" x=\"%7\" y=\"%3\" dominant-baseline=\"middle\">%8</text>")
                    .arg(tick == 0 ? QStringLiteral("axis") : QStringLiteral("grid"))
                    .arg(FigureChart::kLeft).arg(y).arg(right).arg(FigureChart::kLeft - 6).arg(pops.step * tick)
                    .arg(right + 6).arg(clicks.step * tick);
    }
    return axis + QStringLiteral("<line class=\"axis\" x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\"/><line class=\"axis\" x1=\"%4\" y1=\"%2\" x2=\"%4\" y2=\"%3\"/>")
                      .arg(FigureChart::kLeft).arg(FigureChart::kTop).arg(FigureChart::kTop + kPlotHeight).arg(right);
}

// A date under every few days, counted back from the last, so that the last day is always named.
QString dayAxis(const QStringList &days)
{
    QString axis;
    const double bottom = FigureChart::kTop + kPlotHeight;
    // The division rounds up to keep within the limit: 30 days give 37 / 8 = 4, so indices 29, 25
    // and so on down to 1 are named, eight dates in all.
    const int every = std::max(1, int((days.size() + kMaxDayLabels - 1) / kMaxDayLabels));
    for (int i = int(days.size()) - 1; i >= 0; i -= every) {
        const QString x = number(xOf(i, int(days.size())));
        axis += QStringLiteral("<line class=\"axis\" x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\"/>"
                               "<text class=\"day\" x=\"%1\" y=\"%4\" text-anchor=\"middle\">%5</text>")
                    .arg(x, number(bottom), number(bottom + 4), number(bottom + 18), shortDay(days.at(i)));
    }
    return axis;
}

QString markLines(const QList<FigureChart::Mark> &marks, const QStringList &days)
{
    QString lines;
    for (const FigureChart::Mark &mark : marks) {
        const qsizetype index = days.indexOf(mark.day);
        // A mark on a day outside the period has no place on the axis and is left out.
        if (index < 0)
            continue;
        const QString x = number(xOf(int(index), int(days.size())));
        lines += QStringLiteral("<line class=\"mark\" x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\"><title>%4: %5</title></line>")
                     .arg(x, number(FigureChart::kTop), number(FigureChart::kTop + kPlotHeight), shortDay(mark.day),
                          DashboardPage::escaped(mark.text));
    }
    return lines;
}

QString legend(bool marked)
{
    const int x = FigureChart::kLeft;
    QString legend = QStringLiteral("<g class=\"legend\"><line class=\"line pop\" x1=\"%1\" y1=\"12\" x2=\"%2\" y2=\"12\"/>"
                                    "<text x=\"%3\" y=\"16\">pops (left scale)</text><line class=\"line click\" x1=\"%4\" y1=\"12\" x2=\"%5\" y2=\"12\"/>"
                                    "<text x=\"%6\" y=\"16\">clicks (right scale)</text>")
                         .arg(x).arg(x + 20).arg(x + 26).arg(x + 150).arg(x + 170).arg(x + 176);
    // The key for changes appears only when a mark is drawn. The legend fits into the 30 units
    // above the plot, so its heights depend on kTop.
    if (marked)
        legend += QStringLiteral("<line class=\"mark\" x1=\"%1\" y1=\"6\" x2=\"%1\" y2=\"18\"/><text x=\"%2\" y=\"16\">a change</text>")
                      .arg(x + 320).arg(x + 326);
    return legend + QStringLiteral("</g>");
}

} // namespace

FigureChart::Scale FigureChart::scaleFor(qint64 largest, int steps)
{
    // The candidates rise in size, so the first that fits is the smallest. For a largest count of
    // 130 in 6 steps, 20 reaches only 120 and 25 reaches 150, so the step is 25 and the top 150. A
    // largest count of 0 gives step 1, so the top is never zero as long as steps is positive.
    for (qint64 magnitude = 1;; magnitude *= 10) {
        for (const qint64 tenths : {10, 20, 25, 50}) {
            // In whole numbers 25 * 1 / 10 would be 2, the step just tried, so 2.5 starts at the
            // next power of ten.
            if (tenths == 25 && magnitude < 10)
                continue;
            const qint64 step = tenths * magnitude / 10;
            if (step * steps >= largest)
                return {step, step * steps};
        }
    }
}

QPair<FigureChart::Scale, FigureChart::Scale> FigureChart::scalesFor(qint64 largestPops, qint64 largestClicks)
{
    // The share of the axis left empty above the largest count, from 0 for a full axis to 1 for no
    // counts.
    const auto room = [](qint64 largest, const Scale &scale) { return double(scale.top - largest) / double(scale.top); };
    QPair<Scale, Scale> best;
    // Two shares add up to at most 2, so starting from 3 means the first candidate is always taken
    // and best is always set.
    double bestRoom = 3;
    for (int steps = kMinSteps; steps <= kMaxSteps; ++steps) {
        const Scale pops = scaleFor(largestPops, steps);
        const Scale clicks = scaleFor(largestClicks, steps);
        const double left = room(largestPops, pops) + room(largestClicks, clicks);
        // For 130 pops and 9 clicks, 4 steps leave 0.90, 5 leave 0.58 and 6 leave 0.38, so tops of
        // 150 and 12 win. The strict comparison keeps the fewer steps on a tie.
        if (left < bestRoom) {
            best = {pops, clicks};
            bestRoom = left;
        }
    }
    return best;
}

QString FigureChart::render(const QList<DayFigures> &figures, const QStringList &days, const QList<Mark> &marks)
{
    // Several entries for one day are added together. value() below returns default figures for a
    // day without an entry and leaves the hash unchanged.
    QHash<QString, TipFigures> byDay;
    for (const DayFigures &day : figures)
        byDay[day.day].addCounts(day.figures);
    QList<qint64> pops;
    QList<qint64> clicks;
    for (const QString &day : days) {
        pops.append(byDay.value(day).pop);
        clicks.append(byDay.value(day).click);
    }
    // The largest elements are dereferenced at once, so days must hold at least one day.
    const auto [popScale, clickScale] = scalesFor(*std::max_element(pops.cbegin(), pops.cend()), *std::max_element(clicks.cbegin(), clicks.cend()));
    // The top is an exact multiple of the step, and both scales have the same number of steps, so
    // the pops' scale alone gives the count.
    const qint64 steps = popScale.top / popScale.step;
    const bool marked = std::any_of(marks.cbegin(), marks.cend(), [&days](const Mark &mark) { return days.contains(mark.day); });
    // SVG paints in document order, so the series come last and lie over the grid and the marks,
    // clicks over pops. The sizes are filled in first and the pieces together in one final call,
    // so a percent sign in a mark's text is not read as a placeholder.
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\" "
                          "role=\"img\" aria-label=\"pops and clicks per day\"><rect width=\"%1\" height=\"%2\" fill=\"#ffffff\"/>"
                          "<rect class=\"plot\" x=\"%3\" y=\"%4\" width=\"%5\" height=\"%6\" fill=\"#fbfbfb\"/>%7%8%9%10%11%12</svg>")
        .arg(kWidth).arg(kHeight).arg(kLeft).arg(kTop).arg(kPlotWidth).arg(kPlotHeight)
        .arg(countAxes(popScale, clickScale, int(steps)), dayAxis(days), legend(marked), markLines(marks, days),
             series(QStringLiteral("pop"), QStringLiteral("pops"), pops, days, popScale.top),
             series(QStringLiteral("click"), QStringLiteral("clicks"), clicks, days, clickScale.top));
}

} // namespace zotipsd
