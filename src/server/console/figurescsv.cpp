// SPDX-License-Identifier: Apache-2.0
#include "figurescsv.h"

#include "figureperiod.h"

#include <QHash>
#include <QRegularExpression>

namespace zotipsd {

namespace {

// Builds the CSV text for tip figures and a download name for it. The rendering groups the rows by
// tip, then writes a header and, tip by tip, lines whose texts pass through the escaping here. A
// text starting with a formula character gets an apostrophe, and that apostrophe in turn forces
// quotes: =1+1 comes out as "'=1+1".
QByteArray field(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (!bytes.isEmpty() && QByteArrayView("=+-@\t\r").contains(bytes.front()))
        bytes.prepend('\'');
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') || bytes.contains('\r') || bytes.startsWith('\''))
        return '"' + bytes.replace('"', "\"\"") + '"';
    return bytes;
}

QByteArray line(const QString &tag, const QString &num, const QString &day, const TipFigures &f)
{
    return field(tag) + ',' + field(num) + ',' + day.toLatin1() + ',' + QByteArray::number(f.pop) + ',' + QByteArray::number(f.click) + ','
           + QByteArray::number(f.close) + ',' + QByteArray::number(f.disappear) + ',' + QByteArray::number(f.sessions) + "\r\n";
}

} // namespace

QByteArray FiguresCsv::render(const QList<TipName> &tips, const QList<DayFigures> &figures, const FigurePeriod &period, bool everyDay)
{
    // Holds pointers into figures, so that list must stay unchanged until the text is built.
    QHash<TipName, QList<const DayFigures *>> byTip;
    for (const DayFigures &row : figures)
        byTip[{row.tag, row.num}].append(&row);
    const QStringList days = period.days();
    QByteArray text = "tag,num,day,pops,clicks,closes,disappears,sessions\r\n";
    for (const TipName &tip : tips) {
        const QList<const DayFigures *> rows = byTip.value(tip);
        if (!everyDay) {
            for (const DayFigures *row : rows)
                text += line(tip.first, tip.second, row->day, row->figures);
            continue;
        }
        // Rows outside the period drop out here, since only its days are looked up; a day given
        // twice keeps its last row.
        QHash<QString, TipFigures> byDay;
        for (const DayFigures *row : rows)
            byDay.insert(row->day, row->figures);
        for (const QString &day : days)
            text += line(tip.first, tip.second, day, byDay.value(day));
    }
    return text;
}

QString FiguresCsv::fileName(const QString &stem, const FigurePeriod &period)
{
    // A run of other characters becomes one '-': "a b/?c" gives "a-b-c". The cut to 60 comes
    // before the days are added, so they stay whole.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]+"));
    return QStringLiteral("%1-figures-%2-%3.csv").arg(QString(stem).replace(unsafe, QStringLiteral("-")).left(60), period.firstDay(), period.lastDay());
}

} // namespace zotipsd
