// SPDX-License-Identifier: Apache-2.0
#include "figurechart.h"

#include "dashboardpage.h"
#include "serverclock.h"

#include <QDate>
#include <QHash>
#include <algorithm>

namespace zotipsd {

namespace {

constexpr double kPlotWidth = FigureChart::kWidth - FigureChart::kLeft - FigureChart::kRight;
constexpr double kPlotHeight = FigureChart::kHeight - FigureChart::kTop - FigureChart::kBottom;
constexpr int kCountTicks = 4;

QString number(double value)
{
    return QString::number(value, 'f', 1);
}

double xOf(int index, int dayCount)
{
    return FigureChart::kLeft + (dayCount > 1 ? index * kPlotWidth / (dayCount - 1) : kPlotWidth / 2);
}

double yOf(qint64 value, qint64 top)
{
    return FigureChart::kTop + kPlotHeight - double(value) / top * kPlotHeight;
}

QString shortDay(const QString &day)
{
    return QDate::fromString(day, QStringLiteral("yyyyMMdd")).toString(QStringLiteral("d MMM"));
}

QString series(const QString &name, const QString &unit, const QList<qint64> &values, const QStringList &days, qint64 top)
{
    QString points;
    QString dots;
    for (int i = 0; i < values.size(); ++i) {
        const QString x = number(xOf(i, int(values.size())));
        const QString y = number(yOf(values.at(i), top));
        points += x + QLatin1Char(',') + y + QLatin1Char(' ');
        dots += QStringLiteral("<circle class=\"%1\" cx=\"%2\" cy=\"%3\" r=\"3\"><title>%4: %5 %6</title></circle>")
                    .arg(name, x, y, shortDay(days.at(i))).arg(values.at(i)).arg(unit);
    }
    return QStringLiteral("<polyline class=\"line %1\" fill=\"none\" points=\"%2\"/>%3").arg(name, points.trimmed(), dots);
}

QString countAxis(qint64 top)
{
    QString axis;
    for (int tick = 0; tick <= kCountTicks; ++tick) {
        const qint64 value = top * tick / kCountTicks;
        const QString y = number(yOf(value, top));
        axis += QStringLiteral("<line class=\"%1\" x1=\"%2\" y1=\"%3\" x2=\"%4\" y2=\"%3\"/>"
                               "<text class=\"count\" x=\"%5\" y=\"%3\" text-anchor=\"end\" dominant-baseline=\"middle\">%6</text>")
                    .arg(tick == 0 ? QStringLiteral("axis") : QStringLiteral("grid"))
                    .arg(FigureChart::kLeft).arg(y).arg(FigureChart::kWidth - FigureChart::kRight).arg(FigureChart::kLeft - 6).arg(value);
    }
    return axis + QStringLiteral("<line class=\"axis\" x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\"/>")
                      .arg(FigureChart::kLeft).arg(FigureChart::kTop).arg(FigureChart::kTop + kPlotHeight);
}

// A date under every seventh day, counted back from the last, so that today is always named.
QString dayAxis(const QStringList &days)
{
    QString axis;
    const double bottom = FigureChart::kTop + kPlotHeight;
    for (int i = int(days.size()) - 1; i >= 0; i -= 7) {
        const QString x = number(xOf(i, int(days.size())));
        axis += QStringLiteral("<line class=\"axis\" x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\"/>"
                               "<text class=\"day\" x=\"%1\" y=\"%4\" text-anchor=\"middle\">%5</text>")
                    .arg(x, number(bottom), number(bottom + 4), number(bottom + 18), shortDay(days.at(i)));
    }
    return axis;
}

QString legend()
{
    const int x = FigureChart::kLeft;
    return QStringLiteral("<g class=\"legend\"><line class=\"line pop\" x1=\"%1\" y1=\"12\" x2=\"%2\" y2=\"12\"/>"
                          "<text x=\"%3\" y=\"16\">pops</text><line class=\"line click\" x1=\"%4\" y1=\"12\" x2=\"%5\" y2=\"12\"/>"
                          "<text x=\"%6\" y=\"16\">clicks</text></g>")
        .arg(x).arg(x + 20).arg(x + 26).arg(x + 80).arg(x + 100).arg(x + 106);
}

} // namespace

qint64 FigureChart::axisTop(qint64 largest)
{
    if (largest <= kCountTicks)
        return kCountTicks;
    // 1, 2 or 5 times a power of ten per tick.
    qint64 magnitude = 1;
    while (magnitude * 10 * kCountTicks < largest)
        magnitude *= 10;
    for (const qint64 step : {1, 2, 5, 10}) {
        if (step * magnitude * kCountTicks >= largest)
            return step * magnitude * kCountTicks;
    }
    return largest;
}

QString FigureChart::render(const QList<DayFigures> &days, const QString &firstDay, int dayCount)
{
    QHash<QString, TipFigures> byDay;
    for (const DayFigures &day : days)
        byDay.insert(day.day, day.figures);
    QStringList names;
    QList<qint64> pops;
    QList<qint64> clicks;
    for (int i = 0; i < dayCount; ++i) {
        const QString day = dayBefore(firstDay, -i);
        names.append(day);
        pops.append(byDay.value(day).pop);
        clicks.append(byDay.value(day).click);
    }
    const qint64 largest = std::max(*std::max_element(pops.cbegin(), pops.cend()), *std::max_element(clicks.cbegin(), clicks.cend()));
    const qint64 top = axisTop(largest);
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\" "
                          "role=\"img\" aria-label=\"pops and clicks per day\"><rect width=\"%1\" height=\"%2\" fill=\"#ffffff\"/>"
                          "<rect class=\"plot\" x=\"%3\" y=\"%4\" width=\"%5\" height=\"%6\" fill=\"#fbfbfb\"/>%7%8%9%10%11</svg>")
        .arg(kWidth).arg(kHeight).arg(kLeft).arg(kTop).arg(kPlotWidth).arg(kPlotHeight)
        .arg(countAxis(top), dayAxis(names), legend(), series(QStringLiteral("pop"), QStringLiteral("pops"), pops, names, top),
             series(QStringLiteral("click"), QStringLiteral("clicks"), clicks, names, top));
}

} // namespace zotipsd
