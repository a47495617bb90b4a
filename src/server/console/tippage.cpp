// SPDX-License-Identifier: Apache-2.0
#include "tippage.h"

#include "auditpage.h"
#include "campaigncomparison.h"
#include "dashboardpage.h"
#include "figurechart.h"
#include "sessionguard.h"
#include "tipwords.h"

#include <QDate>
#include <QHash>
#include <QJsonObject>
#include <QUrl>
#include <cmath>

namespace zotipsd {

namespace {

using E = DashboardPage;

// Takes a fraction, not a number of percent: 0.1234 gives "12.3%". The interval bounds and the
// lifts are both kept as fractions and go through here.
QString percent(double fraction)
{
    return QString::number(100.0 * fraction, 'f', 1) + QLatin1Char('%');
}

// Puts both strings in as markup without escaping them, so text that comes from a tip has to be
// escaped before the call. That also lets the status row hold its own spans and line breaks.
QString fieldRow(const QString &label, const QString &value)
{
    return QStringLiteral("<tr><th>%1</th><td>%2</td></tr>").arg(label, value);
}

// Gives any plain JSON value as text, so numbers and strings read alike. A missing name, a null,
// an array and an object all end as an empty string, which fields() then shows as absent.
QString member(const QJsonObject &document, const char *name)
{
    const QJsonValue value = document.value(QLatin1String(name));
    return value.isUndefined() ? QString() : value.toVariant().toString();
}

QString statusText(const TipStatus &status)
{
    // A space in the status word would split the class attribute into two classes, so a word "a b"
    // becomes the one class status-a-b. The word is copied first because replace() changes the
    // string it is called on.
    QString text = QStringLiteral("<span class=\"status-%1\">%2</span>").arg(QString(status.word()).replace(QLatin1Char(' '), QLatin1Char('-')),
                                                                           E::escaped(status.says()));
    for (const QString &note : status.notes())
        text += QStringLiteral("<br><span class=\"note\">%1</span>").arg(E::escaped(note));
    return text;
}

// Most rows read the tip's JSON instead of its accessors, so that a field that was never set can
// be told in words and not as a bare default. Status, audience, days, priority and weight come
// ready from their own helpers.
QString fields(const TipDocument &tip, const TipStatus &status)
{
    const QJsonObject document = tip.toJson();
    // Escapes a stored value but returns the absent text as it stands, so that one must be fixed
    // wording. An empty string counts as absent too: a title of "" shows the same line as no
    // title.
    const auto text = [&document](const char *name, const QString &absent = QStringLiteral("(empty)")) {
        const QString value = member(document, name);
        return value.isEmpty() ? absent : E::escaped(value);
    };
    QString rows;
    rows += fieldRow(QStringLiteral("Status"), statusText(status));
    rows += fieldRow(QStringLiteral("Tag and number"), E::escaped(tip.propertyTag() + QLatin1Char('_') + tip.propertyTagNum()));
    rows += fieldRow(QStringLiteral("Style"), text("tipsStyle", QStringLiteral("0")));
    rows += fieldRow(QStringLiteral("Content"), text("tipsContent"));
    rows += fieldRow(QStringLiteral("Title"), text("tipsTitle", QStringLiteral("(empty: the popup shows its own)")));
    rows += fieldRow(QStringLiteral("Image address"), text("picUrl", QStringLiteral("(none)")));
    rows += fieldRow(QStringLiteral("Link"), text("linkUrl", QStringLiteral("(none)")));
    rows += fieldRow(QStringLiteral("Shown for"), text("tipsShowTimes", QStringLiteral("0")) + QStringLiteral(" s"));
    rows += fieldRow(QStringLiteral("Days between showings"), text("intervals", QStringLiteral("0")));
    rows += fieldRow(QStringLiteral("Valid day"), text("validTagDate", QStringLiteral("(the day of each answer)")));
    rows += fieldRow(QStringLiteral("Count"), text("tipsTimes", QStringLiteral("(the request's count)")));
    rows += fieldRow(QStringLiteral("Audience"), E::escaped(TipWords::audience(tip)));
    rows += fieldRow(QStringLiteral("Days (UTC+8)"), TipWords::days(tip));
    rows += fieldRow(QStringLiteral("Priority"), QString::number(tip.priority()));
    rows += fieldRow(QStringLiteral("Weight"), QString::number(tip.weight()));
    return QStringLiteral("<table class=\"fields\">%1</table>").arg(rows);
}

// formField is the hidden field render() takes from SessionGuard for the signed-in operator; every
// form built here carries it. What changes the tip at once is a POST form, while Edit and Delete
// are plain links to further pages.
QString actions(const TipPage::Content &content, const QString &formField)
{
    const TipDocument &tip = content.tip;
    // An archived tip leaves here with Restore as its one action, under the archive path; the
    // links and forms below use the paths of live tips.
    if (content.archivedAt) {
        return QStringLiteral("<div class=\"actions\"><p>This tip is in the archive since %1 (UTC+8): it is not offered, and its tag "
                              "and number stay taken. Restored, it comes back disabled.</p>"
                              "<form method=\"post\" action=\"/dashboard/archive/%2/restore\">%3<button type=\"submit\">Restore</button></form></div>")
            .arg(TipWords::instant(*content.archivedAt), QString::number(tip.id), formField);
    }
    // The one word serves twice: as the last part of the form's path, "disable", and with its
    // first letter raised as the button's label, "Disable".
    const QString toggle = tip.enabled() ? QStringLiteral("disable") : QStringLiteral("enable");
    // The first arg() puts the id in at every %1, then the second fills %2 to %4 in one pass. A
    // new marker has to keep this numbering, since a single arg() always takes the lowest number
    // left.
    return QStringLiteral("<div class=\"actions\"><a href=\"/dashboard/tips/%1/edit\">Edit</a> "
                          "<form method=\"post\" action=\"/dashboard/tips/%1/%2\">%3"
                          "<button type=\"submit\">%4</button></form> "
                          "<form method=\"post\" action=\"/dashboard/tips/%1/duplicate\">%3<button type=\"submit\">Duplicate</button></form> "
                          "<a href=\"/dashboard/tips/%1/delete\">Delete…</a></div>")
        .arg(tip.id)
        .arg(toggle, formField, toggle.at(0).toUpper() + toggle.mid(1));
}

// Newest first.
QString dayTable(const QList<DayFigures> &days, const FigurePeriod &period)
{
    // Indexes the figures by day so that the rows can follow the period and not the list: a day
    // without figures still gets its row, from a default TipFigures, and a day outside the period
    // gets none. If a day came twice, the later entry would win.
    QHash<QString, TipFigures> byDay;
    for (const DayFigures &day : days)
        byDay.insert(day.day, day.figures);
    QString rows;
    const QStringList periodDays = period.days();
    // Walks the period backwards, which gives newest first as long as days() runs from the oldest
    // day to the newest.
    for (auto day = periodDays.crbegin(); day != periodDays.crend(); ++day) {
        const TipFigures f = byDay.value(*day);
        rows += QStringLiteral("<tr class=\"day\"><td>%1</td><td class=\"n\">%2</td><td class=\"n\">%3</td><td class=\"n\">%4</td>"
                               "<td class=\"n\">%5</td><td class=\"n\">%6</td><td class=\"n\">%7</td></tr>")
                    .arg(TipWords::day(*day)).arg(f.pop).arg(f.click).arg(f.close).arg(f.disappear)
                    .arg(TipWords::clickThrough(f.click, f.pop)).arg(f.sessions);
    }
    return E::scrolling(QStringLiteral("Figures per day"), QStringLiteral("<table class=\"days\"><thead><tr><th scope=\"col\">Day (UTC+8)</th><th scope=\"col\" class=\"n\">Pops</th>"
                          "<th scope=\"col\" class=\"n\">Clicks</th><th scope=\"col\" class=\"n\">Closes</th>"
                          "<th scope=\"col\" class=\"n\">Disappears</th><th scope=\"col\" class=\"n\">Click-through</th>"
                          "<th scope=\"col\" class=\"n\">Sessions</th></tr></thead><tbody>%1</tbody></table>").arg(rows));
}

// The sign is written apart from the size, so that a gain carries a plus and a loss a real minus
// sign: 0.05 gives "+5.0%", -0.05 gives "−5.0%", and zero counts as a gain, "+0.0%".
QString signedPercent(double fraction)
{
    return (fraction >= 0 ? QStringLiteral("+") : QStringLiteral("−")) + percent(std::abs(fraction));
}

QString roleText(const CampaignComparison::Row &row)
{
    // NotCompared leaves the switch for the return below, the one place that uses row.why. A role
    // added to the enum without a case here would also read as "not compared".
    switch (row.role) {
    case CampaignComparison::Role::Control:
        return QStringLiteral("control");
    case CampaignComparison::Role::Variant:
        return QStringLiteral("variant");
    case CampaignComparison::Role::NotCompared:
        break;
    }
    return QStringLiteral("not compared: ") + E::escaped(row.why);
}

// Returns two cells in each case, for the last two columns of the head in campaign(); a branch
// with one cell more or less would shift the table.
QString liftCells(const CampaignComparison::Row &row)
{
    if (row.role != CampaignComparison::Role::Variant)
        return QStringLiteral("<td class=\"n\">–</td><td>–</td>");
    // A variant has no lift until both it and the control were shown in some session, so this must
    // be tested before row.lift is dereferenced below.
    if (!row.lift)
        return QStringLiteral("<td class=\"n\">–</td><td>not yet shown in a session, it and the control</td>");
    const CampaignComparison::Lift &lift = *row.lift;
    // lift.shown decides whether a difference is claimed at all; the sign of the lift only picks
    // the wording. A large lift with shown false still reads "no difference shown".
    const QString verdict = lift.shown ? (lift.lift > 0 ? QStringLiteral("<strong>clicked more than the control</strong>")
                                                        : QStringLiteral("<strong>clicked less than the control</strong>"))
                                       : QStringLiteral("no difference shown");
    // A lift of 0.12 between -0.03 and 0.27 with p 0.0421 gives "+12.0%", "−3.0% to +27.0%" and "p
    // = 0.042". The p value keeps two significant digits, so a very small one turns to exponent
    // form, as 1.2e-05.
    return QStringLiteral("<td class=\"n\">%1<br>%2 to %3</td><td>%4 (p = %5)</td>")
        .arg(signedPercent(lift.lift), signedPercent(lift.low), signedPercent(lift.high), verdict, QString::number(lift.p, 'g', 2));
}

// Empty for a tip without changes; otherwise it starts with its own line break, as it is appended
// inside the row's first cell, after the title.
QString changesText(const CampaignComparison::Row &row)
{
    QStringList changes;
    for (const TipChange &change : row.changes)
        changes.append(QStringLiteral("%1 %2").arg(change.change, TipWords::instant(change.at)));
    return changes.isEmpty() ? QString()
                             : QStringLiteral("<br><span class=\"changed\">changed in the period: %1</span>").arg(changes.join(QStringLiteral(", ")));
}

QString campaign(const TipPage::Content &content)
{
    const CampaignComparison &comparison = content.campaign;
    QString rows;
    // Adds up the sessions of each tip, so a session that saw two of the campaign's tips counts
    // twice here but once in comparison.campaignSessions. The text below gives both numbers and
    // says why they differ.
    qint64 sumOfSessions = 0;
    for (const CampaignComparison::Row &row : comparison.rows) {
        const TipFigures &f = row.figures;
        const SessionFigures &s = row.sessions;
        sumOfSessions += s.shown;
        // With no session shown this is the whole range from 0 to 1; the cell then prints a dash
        // instead of "0.0% – 100.0%".
        const TipPage::Interval interval = TipPage::clickThroughInterval(s.clicked, s.shown);
        const QString name = row.tip.propertyTag() + QLatin1Char('_') + row.tip.propertyTagNum();
        // Markers are matched by number, not by place, so %12 and %13 stand early in the row but
        // take the last two arguments. %11 stands for two whole cells, from liftCells(), which
        // makes nine in all, as in the head.
        rows += QStringLiteral("<tr class=\"variant%1%12\"><td><a href=\"/dashboard/tips/%2\">%3</a><br>%4%13</td><td>%5</td><td class=\"n\">%6</td>"
                               "<td class=\"n\">%7</td><td class=\"n\">%8</td><td class=\"n\">%9</td><td class=\"n\">%10</td>%11</tr>")
                    // In one pass: a title that holds "%5" stays as it is.
                    .arg(row.tip.id == content.tip.id ? QStringLiteral(" this") : QString(), QString::number(row.tip.id), E::escaped(name),
                         E::escaped(row.tip.title()), roleText(row), QString::number(row.tip.weight()),
                         QStringLiteral("%1<br>%2").arg(f.pop).arg(f.click), TipWords::clickThrough(f.click, f.pop),
                         QStringLiteral("%1 of %2").arg(s.clicked).arg(s.shown),
                         s.shown == 0 ? QStringLiteral("–")
                                      : TipWords::clickThrough(s.clicked, s.shown) + QStringLiteral("<br>") + percent(interval.low)
                                            + QStringLiteral(" – ") + percent(interval.high),
                         liftCells(row), row.role == CampaignComparison::Role::NotCompared ? QStringLiteral(" other") : QString(),
                         changesText(row));
    }
    const QString head = QStringLiteral(
        "<thead><tr><th scope=\"col\">Tip</th><th scope=\"col\">In the comparison</th><th scope=\"col\" class=\"n\">Weight</th>"
        "<th scope=\"col\" class=\"n\">Pops<br>clicks</th><th scope=\"col\" class=\"n\">Click-through</th>"
        "<th scope=\"col\" class=\"n\">Sessions that clicked</th><th scope=\"col\" class=\"n\">Session rate<br>95 % interval</th>"
        "<th scope=\"col\" class=\"n\">Lift over the control</th><th scope=\"col\">Verdict</th></tr></thead>");
    // The table and the CSV link go in with the last arg() call because they may hold percent
    // signs: a tag "a b" is encoded as a%20b, and a later arg() would take %20 for a marker. %6 is
    // the table and %7 the link, though the link stands first in the text.
    return QStringLiteral("<p>Campaign %1 is the tips of its tag. Those of this tip's priority and audience are its variants: each "
                          "user is shown one of them, drawn by weight and kept for that user. The variants offered in %2 are compared "
                          "against the control, the one of the lowest number. %3</p>"
                          "<p class=\"campaign-sessions\">The campaign's tips were seen in %4 sessions in this period, each counted once "
                          "(%5 sessions were shown its tips one by one, as a session may see several). %7</p>"
                          "%6")
        .arg(E::escaped(comparison.tag), E::escaped(content.period.words()), E::escaped(CampaignComparison::testWords()))
        .arg(comparison.campaignSessions).arg(sumOfSessions)
        .arg(E::scrolling(QStringLiteral("The campaign's tips compared"), QStringLiteral("<table class=\"variants\">%1<tbody>%2</tbody></table>").arg(head, rows)),
             QStringLiteral("<a href=\"/dashboard/figures.csv?tag=%1&amp;%2\">The campaign's figures as CSV</a>")
                 .arg(QString::fromLatin1(QUrl::toPercentEncoding(comparison.tag)), E::escaped(content.period.query())));
}

// Retention takes a day's sessions with its raw reports, so the distinct sessions are those of the
// days still kept, which the sentence names; the counts stay for every day.
QString keptSessions(const TipFigures &total)
{
    // An empty first day means that no day with sessions is left, so it is tested before either
    // date is parsed.
    if (total.sessionsFirstDay.isEmpty())
        return QStringLiteral("No session that saw this tip is kept.");
    // Both ends count, hence the one added: 20240301 to 20240303 is two days apart but covers
    // three. The same day at both ends gives 1, which picks the wording for a single day.
    const qint64 days = QDate::fromString(total.sessionsFirstDay, QStringLiteral("yyyyMMdd"))
                            .daysTo(QDate::fromString(total.sessionsLastDay, QStringLiteral("yyyyMMdd"))) + 1;
    const QString over = days == 1 ? QStringLiteral("on %1, the one day whose sessions are kept").arg(TipWords::day(total.sessionsFirstDay))
                                   : QStringLiteral("over the %1 days from %2 to %3 whose sessions are kept")
                                         .arg(days)
                                         .arg(TipWords::day(total.sessionsFirstDay), TipWords::day(total.sessionsLastDay));
    return QStringLiteral("Sessions that saw this tip, each counted once, %1: %2.").arg(over).arg(total.sessions);
}

} // namespace

// The picture travels inside the page as a data address, so showing it takes no second request.
// Base64 has no quotes or angle brackets and needs no escaping in the attribute.
QString TipPage::previewImage(const QByteArray &png)
{
    if (png.isEmpty())
        return QStringLiteral("<p class=\"preview-none\">The module shows no popup for this tip (style 1 needs a content).</p>");
    return QStringLiteral("<div class=\"preview-frame\"><img class=\"preview\" width=\"270\" height=\"55\" "
                          "alt=\"the popup as users see it\" src=\"data:image/png;base64,%1\"></div>").arg(QString::fromLatin1(png.toBase64()));
}

// render() also builds on this path: the period form gets it, and the CSV link adds figures.csv to
// it, so tip 7 in the archive has its download under /dashboard/archive/7.
QString TipPage::address(qint64 id, bool archived)
{
    return QStringLiteral("/dashboard/%1/%2").arg(archived ? QStringLiteral("archive") : QStringLiteral("tips")).arg(id);
}

// Only lays out what Content already holds: it looks nothing up, so whoever fills Content must
// have taken days, marks, periodSessions and campaign for the same period. Text that may come from
// a tip or a request is escaped as it is added to the body.
QByteArray TipPage::render(const Content &content, const Operator &viewer)
{
    const TipDocument &tip = content.tip;
    const QString name = tip.propertyTag() + QLatin1Char('_') + tip.propertyTagNum();
    const QString address = TipPage::address(tip.id, content.archivedAt.has_value());
    QString body = QStringLiteral("<h1>Tip %1: %2%3</h1>").arg(tip.id).arg(E::escaped(name), content.archivedAt ? QStringLiteral(" (archived)") : QString());
    if (!content.notice.isEmpty())
        body += QStringLiteral("<p class=\"notice\">%1</p>").arg(E::escaped(content.notice));
    // Figures are kept under the tag and number, so tips that share both cannot be told apart in
    // them; the warning stands above the figures it concerns.
    if (!content.sharingName.isEmpty()) {
        QStringList ids;
        for (const qint64 id : content.sharingName)
            ids.append(QString::number(id));
        body += QStringLiteral("<p class=\"error shared-name\">Tip %1 has the same tag and number, so the figures below are theirs "
                               "together. Give all but one of them another number.</p>").arg(ids.join(QStringLiteral(", ")));
    }
    if (const QString tooLarge = tip.sizeError(); !tooLarge.isEmpty())
        body += QStringLiteral("<p class=\"error\">This tip is too large to be saved: %1. It is served as it is; make it smaller to "
                               "save it again.</p>").arg(E::escaped(tooLarge));
    if (!content.pictureError.isEmpty())
        body += QStringLiteral("<p class=\"error\">The picture of this tip is refused: %1. It is still served; store a picture that "
                               "passes and point the tip at it.</p>").arg(E::escaped(content.pictureError));
    // Compares roles by their order in the enum, so a role added there must be placed by its rank:
    // whatever comes from Editor upwards gets the action buttons.
    if (viewer.role >= Role::Editor)
        body += actions(content, SessionGuard::hiddenField(viewer));
    body += QStringLiteral("<h2>The popup</h2>") + previewImage(content.previewPng);
    body += QStringLiteral("<h2>Fields</h2>") + fields(tip, content.status);
    body += QStringLiteral("<h2>Figures of %1</h2>").arg(E::escaped(content.period.words()));
    body += content.period.form(address, content.periodError);
    body += QStringLiteral("<p>Days at UTC+8. <span class=\"key-pop\">Pops</span> and <span class=\"key-click\">clicks</span> per day, "
                           "each on its own scale; point at a day for its figures. <a href=\"%1/figures.csv?%2\">Download as CSV</a></p>")
                .arg(address, E::escaped(content.period.query()));
    // The chart gets the period's full list of days beside the figures, since a day without
    // reports may be missing from content.days.
    body += FigureChart::render(content.days, content.period.days(), content.marks);
    // Pops and clicks may be added over the days, but sessions may not: one that saw the tip on
    // two days would count twice. The sentence below therefore takes its sessions from
    // content.periodSessions and not from this sum.
    TipFigures period;
    for (const DayFigures &day : content.days)
        period.addCounts(day.figures);
    // Each arg() fills the lowest marker left, so the calls have to stay in the order of the
    // numbers, and no inserted text may hold a percent sign followed by a digit.
    body += QStringLiteral("<p class=\"sessions\">In this period: pops %1, clicks %2, click-through %3, seen in %4 sessions, each counted "
                           "once. %5 Over all days: pops %6, clicks %7, click-through %8.</p>")
                .arg(period.pop).arg(period.click).arg(TipWords::clickThrough(period.click, period.pop)).arg(content.periodSessions)
                .arg(keptSessions(content.total)).arg(content.total.pop).arg(content.total.click)
                .arg(TipWords::clickThrough(content.total.click, content.total.pop));
    body += dayTable(content.days, content.period);
    body += QStringLiteral("<h2>Campaign and variants</h2>") + campaign(content);
    // The limit is only words here; render() hands over the whole list, so the history must be cut
    // to kHistoryShown when Content is filled.
    body += QStringLiteral("<h2>History</h2><p>Its latest %1 changes, newest first.</p>").arg(kHistoryShown) + E::scrolling(QStringLiteral("History"), AuditPage::table(content.history));
    return E::page(QStringLiteral("zotipsd tip %1").arg(tip.id), body, viewer);
}

// Works for any share of n trials; campaign() passes sessions, not pops. Unlike a plain margin
// around the share, it stays useful for small counts: 0 of 10 gives about 0 to 0.278, not a width
// of zero.
TipPage::Interval TipPage::clickThroughInterval(qint64 clicks, qint64 pops)
{
    // Without a trial nothing is known of the share, so the answer is the full range; it also
    // keeps the divisions by n below from dividing by zero.
    if (pops <= 0)
        return {0, 1};
    // The standard normal quantile for a two-sided 95 % interval; the "95 % interval" in the
    // campaign's table head has to change with it.
    constexpr double z = 1.959963984540054;
    const double n = double(pops);
    // Capped at 1 because more clicks than trials would make p * (1 - p) negative: 3 of 2 would
    // leave a negative number under the root and NaN for both bounds.
    const double p = std::min(1.0, double(clicks) / n);
    const double denominator = 1 + z * z / n;
    // The centre is drawn from the share towards one half, less so as n grows. For 5 of 100 it is
    // about 0.0666 instead of 0.05, and with a half width of 0.0451 the interval is 0.0215 to
    // 0.1118, shown as 2.2% – 11.2%.
    const double centre = (p + z * z / (2 * n)) / denominator;
    const double half = z * std::sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / denominator;
    // With no clicks the centre equals the half width, and with all clicked their sum is 1, so
    // rounding could carry a bound just past the range; the limits hold it within 0 and 1.
    return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}


} // namespace zotipsd
