// SPDX-License-Identifier: Apache-2.0
#include "tiplistpage.h"

#include "dashboardpage.h"
#include "tipstatus.h"
#include "tipwords.h"

#include <QHash>
#include <QLocale>
#include <QUrl>
#include <functional>
#include <algorithm>

namespace zotipsd {

namespace {

using E = DashboardPage;

struct Row
{
    // Points into the list given to render() and is not owned, so rows must not outlive that list
    // or see it change.
    const TipDocument *tip;
    TipStatus status;
    TipFigures today;
    QList<qint64> sharingName; // the other tips of the same tag and number

    // Without pops there is no rate to divide out, and -1 sets such a tip apart from one that
    // popped without a click, which has 0. Sorted by click-through, 12 clicks of 48 pops (0.25)
    // come first, then 0, then the tips without pops.
    double clickThrough() const { return today.pop == 0 ? -1 : double(today.click) / today.pop; }
};

// Groups the digits the English way whatever the server's locale: 1234 is shown as "1,234".
QString counted(qint64 number)
{
    return QLocale(QLocale::English).toString(number);
}

// The list's address with the view's choices, some of them changed; as HTML.
QString link(TipListPage::View view, const std::function<void(TipListPage::View &)> &change)
{
    // The view was passed by value, so the change is made to a copy and the page being drawn keeps
    // its own choices.
    change(view);
    QStringList items;
    const auto add = [&items](const char *key, const QString &value) {
        // Encoded so that a search holding "&" or "#" stays one value and does not cut the address
        // short.
        items.append(QLatin1String(key) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    // Choices at their default are left out, so the plain list is just "/dashboard", and sorting
    // by pops on page 2 gives "/dashboard?sort=pops&page=2" before the escaping. The notice is not
    // carried over, so following a link drops it.
    if (view.sort != QLatin1String("id"))
        add("sort", view.sort);
    if (!view.status.isEmpty())
        add("status", view.status);
    if (!view.search.isEmpty())
        add("q", view.search);
    if (view.byCampaign)
        add("group", QStringLiteral("campaign"));
    if (view.page > 1)
        add("page", QString::number(view.page));
    return E::escaped(QStringLiteral("/dashboard") + (items.isEmpty() ? QString() : QLatin1Char('?') + items.join(QLatin1Char('&'))));
}

// Figures largest first, the rest in their natural order; by campaign, the tag before all; the id
// breaks ties.
void sortRows(QList<Row> &rows, const TipListPage::View &view)
{
    const QString &sort = view.sort;
    // Smaller keys come first, so figures are negated to put the largest on top: 30 pops give -30
    // and stand before 5 pops with -5. A status sorts by its place in the State enum. "id", and a
    // sort this does not know, gives 0 for all rows and leaves the order to the ids.
    const auto key = [&sort](const Row &row) -> double {
        if (sort == QLatin1String("priority")) return -row.tip->priority();
        if (sort == QLatin1String("weight")) return -row.tip->weight();
        if (sort == QLatin1String("pops")) return -double(row.today.pop);
        if (sort == QLatin1String("clicks")) return -double(row.today.click);
        if (sort == QLatin1String("ctr")) return -row.clickThrough();
        if (sort == QLatin1String("status")) return double(row.status.state);
        return 0;
    };
    // Grouped by campaign, the tag is compared first whatever the sort. That puts the tips of one
    // tag next to each other, which render() needs in order to open one heading per campaign.
    std::stable_sort(rows.begin(), rows.end(), [&key, &view](const Row &a, const Row &b) {
        if (view.byCampaign && a.tip->propertyTag() != b.tip->propertyTag())
            return a.tip->propertyTag() < b.tip->propertyTag();
        const double ka = key(a);
        const double kb = key(b);
        return ka != kb ? ka < kb : a.tip->id < b.tip->id;
    });
}

QString header(const QString &label, const QString &sort, const TipListPage::View &view, bool numeric)
{
    // The column sorted by is plain text with a mark, the others are links. A link goes back to
    // page 1, since a page number means nothing in another order.
    const QString cell = view.sort == sort
                             ? QStringLiteral("%1 ▾").arg(label)
                             : QStringLiteral("<a href=\"%1\">%2</a>").arg(link(view, [&sort](auto &v) { v.sort = sort; v.page = 1; }), label);
    // The direction told to screen readers has to match the keys in sortRows(): id and status
    // rise, the rest fall. One arg() call fills everything, because the link in the cell may hold
    // codes such as "%20", which a second call would take for a place to fill.
    return QStringLiteral("<th scope=\"col\"%1%3>%2</th>")
        .arg(numeric ? QStringLiteral(" class=\"n\"") : QString(), cell,
             view.sort == sort ? QStringLiteral(" aria-sort=\"%1\"").arg(sort == QLatin1String("id") || sort == QLatin1String("status")
                                                                            ? QStringLiteral("ascending") : QStringLiteral("descending"))
                               : QString());
}

// The search, the status filters and the grouping.
QString controls(const TipListPage::View &view)
{
    // A form sent with GET replaces the query of its address with its own fields, so the other
    // choices must travel as hidden inputs or a search would reset them. The page is left out on
    // purpose of that: a new search starts at page 1.
    QString hidden;
    if (view.sort != QLatin1String("id"))
        hidden += QStringLiteral("<input type=\"hidden\" name=\"sort\" value=\"%1\">").arg(E::escaped(view.sort));
    if (!view.status.isEmpty())
        hidden += QStringLiteral("<input type=\"hidden\" name=\"status\" value=\"%1\">").arg(E::escaped(view.status));
    if (view.byCampaign)
        hidden += QStringLiteral("<input type=\"hidden\" name=\"group\" value=\"campaign\">");
    QString html = QStringLiteral("<form class=\"search\" method=\"get\" action=\"/dashboard\" role=\"search\"><label for=\"q\">Search "
                                  "tags, numbers and texts</label> <input type=\"search\" id=\"q\" name=\"q\" value=\"%1\">%2 "
                                  "<button type=\"submit\">Search</button></form>")
                       .arg(E::escaped(view.search), hidden);
    html += QStringLiteral("<p class=\"filters\">Show: ");
    // The empty status comes first and stands for no filter, shown as "all". The one in use is
    // drawn without an address.
    for (const QString &status : QStringList{QString()} + TipStatus::words()) {
        const QString label = status.isEmpty() ? QStringLiteral("all") : status;
        html += view.status == status ? QStringLiteral("<a class=\"on\" aria-current=\"true\">%1</a>").arg(label)
                                      : QStringLiteral("<a href=\"%1\">%2</a>").arg(link(view, [&status](auto &v) { v.status = status; v.page = 1; }), label);
    }
    html += QStringLiteral(" · ");
    html += view.byCampaign ? QStringLiteral("<a href=\"%1\">One list</a>").arg(link(view, [](auto &v) { v.byCampaign = false; v.page = 1; }))
                            : QStringLiteral("<a href=\"%1\">By campaign</a>").arg(link(view, [](auto &v) { v.byCampaign = true; v.page = 1; }));
    return html + QStringLiteral("</p>");
}

QString pageLinks(const TipListPage::View &view, int pages)
{
    // Expects view.page to lie within 1 and pages already, which render() sees to before it calls
    // this.
    if (pages <= 1)
        return {};
    const auto to = [&view](int page, const QString &label) {
        return page == view.page ? QStringLiteral("<a class=\"on\" aria-current=\"page\">%1</a>").arg(label)
                                 : QStringLiteral("<a href=\"%1\">%2</a>").arg(link(view, [page](auto &v) { v.page = page; }), label);
    };
    QString html = QStringLiteral("<nav class=\"pages\" aria-label=\"Pages\">");
    if (view.page > 1)
        html += QStringLiteral("<a href=\"%1\" rel=\"prev\">Previous</a>").arg(link(view, [](auto &v) { --v.page; }));
    // The first, the last and the few around this one.
    int shown = 0;
    for (int page = 1; page <= pages; ++page) {
        if (page == 1 || page == pages || std::abs(page - view.page) <= 2) {
            // shown is the last page number written, 0 before the first, and a step of more than
            // one gets the dots. On page 10 of 20 this gives 1 … 8 9 10 11 12 … 20.
            if (shown && page > shown + 1)
                html += QStringLiteral("<span>…</span>");
            html += to(page, QString::number(page));
            shown = page;
        }
    }
    if (view.page < pages)
        html += QStringLiteral("<a href=\"%1\" rel=\"next\">Next</a>").arg(link(view, [](auto &v) { ++v.page; }));
    return html + QStringLiteral("</nav>");
}

// Tips with the same tag and number also show the same figures, because render() looks the figures
// up by those two. The note tells the reader which other tips they are shared with.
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
    // Blanks in the status word become hyphens for the class name, since a blank there would make
    // two classes of it. The replacement is made on a copy.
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
    // A tip past its size bound still gets its row, with a mark behind the title, so that it can
    // be found and opened.
    const QString title = E::escaped(tip.title()) + (tip.sizeError().isEmpty() ? QString() : QStringLiteral(" <span class=\"error\">too large</span>"));
    return QStringLiteral("<tr class=\"tip\"><td class=\"n\">%1</td><td><a href=\"/dashboard/tips/%1\">%2</a>%11<br>%3</td>"
                          "%4<td class=\"n\">%5</td><td class=\"n\">%6</td><td>%7</td><td>%8</td>"
                          "<td class=\"n\">%9</td><td class=\"n\">%10</td><td class=\"n\">%12</td></tr>")
        // In one pass: a tip's text that holds "%5" stays as it is.
        .arg(QString::number(tip.id), E::escaped(name), title, statusCell(row.status), QString::number(tip.priority()),
             QString::number(tip.weight()), E::escaped(TipWords::audience(tip)), TipWords::days(tip), QString::number(row.today.pop),
             QString::number(row.today.click), sharedNameNote(row.sharingName), TipWords::clickThrough(row.today.click, row.today.pop));
}

// The sort names given here must be the ones sortRows() knows, since a name it does not know sorts
// by id. There are ten columns, which tipRow() has to fill in the same order and campaignHeading()
// spans.
QString tableHead(const TipListPage::View &view)
{
    return QStringLiteral("<thead><tr>") + header(QStringLiteral("Id"), QStringLiteral("id"), view, true)
           + QStringLiteral("<th scope=\"col\">Tip and title</th>") + header(QStringLiteral("Status"), QStringLiteral("status"), view, false)
           + header(QStringLiteral("Priority"), QStringLiteral("priority"), view, true)
           + header(QStringLiteral("Weight"), QStringLiteral("weight"), view, true)
           + QStringLiteral("<th scope=\"col\">Audience</th><th scope=\"col\">Days (UTC+8)</th>")
           + header(QStringLiteral("Pops today"), QStringLiteral("pops"), view, true)
           + header(QStringLiteral("Clicks today"), QStringLiteral("clicks"), view, true)
           + header(QStringLiteral("Click-through"), QStringLiteral("ctr"), view, true) + QStringLiteral("</tr></thead>");
}

// The campaign's line above its tips: its name, and how many of its tips are live of how many.
QString campaignHeading(const QString &tag, const QHash<QString, QPair<int, int>> &campaigns, bool continued)
{
    // The counts come from render() and cover the tips found on all pages, not just those on this
    // one. The table body opened here is left open for the tips that follow; render() closes it.
    const QPair<int, int> live = campaigns.value(tag);
    return QStringLiteral("<tbody class=\"campaign\"><tr class=\"campaign\"><th colspan=\"10\" scope=\"rowgroup\">Campaign %1%2 "
                          "<span class=\"note\">%3 of %4 live</span></th></tr>")
        .arg(E::escaped(tag), continued ? QStringLiteral(" (continued)") : QString(), QString::number(live.first), QString::number(live.second));
}

} // namespace

bool TipListPage::matches(const TipDocument &tip, const QString &search)
{
    const QString text = search.trimmed();
    if (text.isEmpty())
        return true;
    // A number finds the tip with that id, but the search goes on as text for the others: "42"
    // finds tip 42 and also a tip whose tag, number, title or content holds "42".
    bool isNumber = false;
    const qint64 id = text.toLongLong(&isNumber);
    if (isNumber && id == tip.id)
        return true;
    // Tag and number are joined as the list shows them, so a name copied from there, such as
    // "spring_3", finds its tip.
    return (tip.propertyTag() + QLatin1Char('_') + tip.propertyTagNum()).contains(text, Qt::CaseInsensitive)
           || tip.title().contains(text, Qt::CaseInsensitive) || tip.content().contains(text, Qt::CaseInsensitive);
}

// Looks up figures, shared names and statuses for the whole list first, then filters, sorts, and
// cuts out one page. The order matters: the page count and the campaigns' counts need the filtered
// rows, and the page's bounds need the page count.
QByteArray TipListPage::render(const QList<TipDocument> &tips, const QList<DayFigures> &today, const QString &day, const View &asked,
                               const Operator &viewer)
{
    QHash<QString, TipFigures> figures;
    // The line break between tag and number keeps pairs apart that would otherwise run together,
    // such as "a" with "bc" and "ab" with "c". The lookup further down has to build its key the
    // same way.
    for (const DayFigures &row : today)
        figures.insert(row.tag + QLatin1Char('\n') + row.num, row.figures);
    // Collected from all tips before any filter, so the note on a row also names tips that the
    // present view hides.
    QHash<QByteArray, QList<qint64>> byName;
    for (const TipDocument &tip : tips)
        byName[tip.identity()].append(tip.id);
    // Read below by the same index as tips, so the two lists must have the same order and length.
    const QList<TipStatus> statuses = TipStatus::of(tips, day);
    QList<Row> rows;
    QHash<QString, QPair<int, int>> campaigns; // live tips and all tips per tag, of those found
    for (qsizetype i = 0; i < tips.size(); ++i) {
        const TipDocument &tip = tips.at(i);
        if ((!asked.status.isEmpty() && asked.status != statuses.at(i).word()) || !matches(tip, asked.search))
            continue;
        QList<qint64> sharing = byName.value(tip.identity());
        // The tip itself is in the list under its name and is taken out, so a tip with a name of
        // its own ends up with an empty list and gets no note.
        sharing.removeOne(tip.id);
        rows.append({&tip, statuses.at(i), figures.value(tip.propertyTag() + QLatin1Char('\n') + tip.propertyTagNum()), sharing});
        // The first tip of a tag creates its pair as 0 and 0. Only tips that passed the filters
        // get this far, so under a status filter "of" counts the tips found, not all that bear the
        // tag.
        QPair<int, int> &campaign = campaigns[tip.propertyTag()];
        campaign.first += statuses.at(i).state == TipStatus::State::Live;
        ++campaign.second;
    }
    sortRows(rows, asked);
    // Rounds up: if a page held 50 rows, 101 rows would give (101 + 49) / 50 = 3 pages. At least
    // 1, so that the clamp below has a valid range when nothing was found.
    const int pages = std::max(1, int((rows.size() + kPageSize - 1) / kPageSize));
    View view = asked;
    // The asked page may lie past the end, for instance when tips have gone since the link was
    // drawn; the nearest page is shown instead. From here on the code uses view, so the links
    // agree with what is shown.
    view.page = std::clamp(asked.page, 1, pages);

    QString body = QStringLiteral("<h1>Tips</h1>");
    if (!view.notice.isEmpty())
        body += QStringLiteral("<p class=\"notice\" role=\"status\">%1</p>").arg(E::escaped(view.notice));
    body += QStringLiteral("<p>Today is %1 at UTC+8, the day the module counts by; the figures are today's. "
                           "<a href=\"/dashboard/figures.csv\">Every tip's figures of the last 30 days as CSV</a></p>").arg(TipWords::day(day));
    body += controls(view);
    // The controls are already in the body at this point, so a filter or search that finds nothing
    // can still be changed.
    if (rows.isEmpty()) {
        body += QStringLiteral("<p class=\"empty\">No tips%1%2.</p>")
                    .arg(view.status.isEmpty() ? QString() : QStringLiteral(" ") + view.status,
                         view.search.isEmpty() ? QString() : QStringLiteral(" match \"%1\"").arg(E::escaped(view.search)));
        return E::page(QStringLiteral("zotipsd tips"), body, viewer);
    }
    // first counts from 0 and last is one past the end. With 50 rows to a page, page 2 of 120 rows
    // has first 50 and last 100, written as 51–100 in the line below.
    const qsizetype first = qsizetype(view.page - 1) * kPageSize;
    const qsizetype last = std::min(rows.size(), first + kPageSize);
    body += QStringLiteral("<p class=\"count\">Tips %1–%2 of %3%4.</p>")
                .arg(counted(first + 1), counted(last), counted(rows.size()),
                     view.search.isEmpty() ? QString() : QStringLiteral(" that match \"%1\"").arg(E::escaped(view.search)));
    body += QStringLiteral("<table class=\"tips\">") + tableHead(view);
    QString campaign;
    if (!view.byCampaign)
        body += QStringLiteral("<tbody>");
    for (qsizetype i = first; i < last; ++i) {
        const Row &row = rows.at(i);
        // A heading is due at the page's first row and wherever the tag changes. The test for the
        // first row is needed by itself, since campaign starts empty and a tip with an empty tag
        // would otherwise get no heading and no table body.
        if (view.byCampaign && (i == first || row.tip->propertyTag() != campaign)) {
            if (i != first)
                body += QStringLiteral("</tbody>");
            campaign = row.tip->propertyTag();
            // Compares with the row before, which for the page's first row is on the previous
            // page: the same tag there means that the campaign began earlier. Within a page the
            // row before has another tag whenever a heading is drawn.
            body += campaignHeading(campaign, campaigns, i > 0 && rows.at(i - 1).tip->propertyTag() == campaign);
        }
        body += tipRow(row);
    }
    // Closes the last body in both views: the single one opened before the loop, or the one of the
    // last campaign.
    body += QStringLiteral("</tbody></table>");
    body += pageLinks(view, pages);
    return E::page(QStringLiteral("zotipsd tips"), body, viewer);
}

} // namespace zotipsd
