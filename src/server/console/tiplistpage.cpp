// SPDX-License-Identifier: Apache-2.0
#include "tiplistpage.h"

#include "dashboardpage.h"
#include "tipstatus.h"
#include "tipwords.h"

#include <QUrl>

#include <QHash>
#include <algorithm>

namespace zotipsd {

namespace {

using E = DashboardPage;

struct Row
{
    const TipDocument *tip;
    TipStatus status;
    TipFigures today;
    QList<qint64> sharingName; // the other tips of the same tag and number

    double clickThrough() const { return today.pop == 0 ? -1 : double(today.click) / today.pop; }
};

QString link(const QString &sort, const QString &status)
{
    QString query = QStringLiteral("?sort=") + sort;
    if (!status.isEmpty())
        query += QStringLiteral("&amp;status=") + QString::fromLatin1(QUrl::toPercentEncoding(status));
    return QStringLiteral("/dashboard") + query;
}

// Figures largest first, the rest in their natural order; the id breaks ties.
void sortRows(QList<Row> &rows, const QString &sort)
{
    const auto key = [&sort](const Row &row) -> double {
        if (sort == QLatin1String("priority")) return -row.tip->priority();
        if (sort == QLatin1String("weight")) return -row.tip->weight();
        if (sort == QLatin1String("pops")) return -double(row.today.pop);
        if (sort == QLatin1String("clicks")) return -double(row.today.click);
        if (sort == QLatin1String("ctr")) return -row.clickThrough();
        if (sort == QLatin1String("status")) return double(row.status.state);
        return 0;
    };
    std::stable_sort(rows.begin(), rows.end(), [&key](const Row &a, const Row &b) {
        const double ka = key(a);
        const double kb = key(b);
        return ka != kb ? ka < kb : a.tip->id < b.tip->id;
    });
}

QString header(const QString &label, const QString &sort, const TipListPage::View &view, bool numeric)
{
    const QString cell = view.sort == sort ? QStringLiteral("%1 ▾").arg(label)
                                           : QStringLiteral("<a href=\"%1\">%2</a>").arg(link(sort, view.status), label);
    return QStringLiteral("<th%1>%2</th>").arg(numeric ? QStringLiteral(" class=\"n\"") : QString(), cell);
}

QString filters(const TipListPage::View &view)
{
    QString bar = QStringLiteral("<p class=\"filters\">Show: ");
    for (const QString &status : QStringList{QString()} + TipStatus::words()) {
        const QString label = status.isEmpty() ? QStringLiteral("all") : status;
        bar += view.status == status ? QStringLiteral("<a class=\"on\">%1</a>").arg(label)
                                     : QStringLiteral("<a href=\"%1\">%2</a>").arg(link(view.sort, status), label);
    }
    return bar + QStringLiteral("</p>");
}

QString sharedNameNote(const QList<qint64> &others)
{
    if (others.isEmpty())
        return {};
    QStringList ids;
    for (const qint64 id : others)
        ids.append(QString::number(id));
    return QStringLiteral(" <span class=\"shared-name\">the tag and number of tip %1 too</span>").arg(ids.join(QStringLiteral(", ")));
}

QString statusCell(const TipStatus &status)
{
    QString cell = QStringLiteral("<td class=\"status status-%1\">%2").arg(QString(status.word()).replace(QLatin1Char(' '), QLatin1Char('-')),
                                                                        E::escaped(status.says()));
    for (const QString &note : status.notes())
        cell += QStringLiteral("<br><span class=\"note\">%1</span>").arg(E::escaped(note));
    return cell + QStringLiteral("</td>");
}

QString tipRow(const Row &row)
{
    const TipDocument &tip = *row.tip;
    const QString name = tip.propertyTag() + QLatin1Char('_') + tip.propertyTagNum();
    return QStringLiteral("<tr class=\"tip\"><td class=\"n\">%1</td><td><a href=\"/dashboard/tips/%1\">%2</a>%11<br>%3</td>"
                          "%4<td class=\"n\">%5</td><td class=\"n\">%6</td><td>%7</td><td>%8</td>"
                          "<td class=\"n\">%9</td><td class=\"n\">%10</td><td class=\"n\">%12</td></tr>")
        // In one pass: a tip's text that holds "%5" stays as it is.
        .arg(QString::number(tip.id), E::escaped(name), E::escaped(tip.title()), statusCell(row.status), QString::number(tip.priority()),
             QString::number(tip.weight()), E::escaped(TipWords::audience(tip)), TipWords::days(tip), QString::number(row.today.pop),
             QString::number(row.today.click), sharedNameNote(row.sharingName), TipWords::clickThrough(row.today.click, row.today.pop));
}

} // namespace

QByteArray TipListPage::render(const QList<TipDocument> &tips, const QList<DayFigures> &today, const QString &day, const View &view,
                               const QString &formField)
{
    QHash<QString, TipFigures> figures;
    for (const DayFigures &row : today)
        figures.insert(row.tag + QLatin1Char('\n') + row.num, row.figures);
    QHash<QByteArray, QList<qint64>> byName;
    for (const TipDocument &tip : tips)
        byName[tip.identity()].append(tip.id);
    const QList<TipStatus> statuses = TipStatus::of(tips, day);
    QList<Row> rows;
    for (qsizetype i = 0; i < tips.size(); ++i) {
        const TipDocument &tip = tips.at(i);
        if (!view.status.isEmpty() && view.status != statuses.at(i).word())
            continue;
        QList<qint64> sharing = byName.value(tip.identity());
        sharing.removeOne(tip.id);
        rows.append({&tip, statuses.at(i), figures.value(tip.propertyTag() + QLatin1Char('\n') + tip.propertyTagNum()), sharing});
    }
    sortRows(rows, view.sort);
    QString body = QStringLiteral("<h1>Tips</h1>");
    if (!view.notice.isEmpty())
        body += QStringLiteral("<p class=\"notice\">%1</p>").arg(E::escaped(view.notice));
    body += QStringLiteral("<p>Today is %1 at UTC+8, the day the module counts by; the figures are today's.</p>").arg(TipWords::day(day));
    body += filters(view);
    if (rows.isEmpty()) {
        body += QStringLiteral("<p class=\"empty\">No tips%1.</p>").arg(view.status.isEmpty() ? QString() : QStringLiteral(" ") + view.status);
        return E::page(QStringLiteral("zotipsd tips"), body, formField);
    }
    body += QStringLiteral("<table class=\"tips\"><tr>") + header(QStringLiteral("Id"), QStringLiteral("id"), view, true)
            + QStringLiteral("<th>Tip and title</th>") + header(QStringLiteral("Status"), QStringLiteral("status"), view, false)
            + header(QStringLiteral("Priority"), QStringLiteral("priority"), view, true)
            + header(QStringLiteral("Weight"), QStringLiteral("weight"), view, true)
            + QStringLiteral("<th>Audience</th><th>Days (UTC+8)</th>") + header(QStringLiteral("Pops today"), QStringLiteral("pops"), view, true)
            + header(QStringLiteral("Clicks today"), QStringLiteral("clicks"), view, true)
            + header(QStringLiteral("Click-through"), QStringLiteral("ctr"), view, true) + QStringLiteral("</tr>");
    for (const Row &row : rows)
        body += tipRow(row);
    body += QStringLiteral("</table>");
    return E::page(QStringLiteral("zotipsd tips"), body, formField);
}

} // namespace zotipsd
