// SPDX-License-Identifier: Apache-2.0
#include "tippage.h"

#include "dashboardpage.h"
#include "figurechart.h"
#include "tipwords.h"

#include <QHash>
#include <QJsonObject>
#include <cmath>

namespace zotipsd {

namespace {

using E = DashboardPage;

QString percent(double fraction)
{
    return QString::number(100.0 * fraction, 'f', 1) + QLatin1Char('%');
}

QString fieldRow(const QString &label, const QString &value)
{
    return QStringLiteral("<tr><th>%1</th><td>%2</td></tr>").arg(label, value);
}

QString member(const QJsonObject &document, const char *name)
{
    const QJsonValue value = document.value(QLatin1String(name));
    return value.isUndefined() ? QString() : value.toVariant().toString();
}

QString statusText(const TipStatus &status)
{
    QString text = QStringLiteral("<span class=\"status-%1\">%2</span>").arg(QString(status.word()).replace(QLatin1Char(' '), QLatin1Char('-')),
                                                                           E::escaped(status.says()));
    for (const QString &note : status.notes())
        text += QStringLiteral("<br><span class=\"note\">%1</span>").arg(E::escaped(note));
    return text;
}

QString fields(const TipDocument &tip, const TipStatus &status)
{
    const QJsonObject document = tip.toJson();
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

QString actions(const TipPage::Content &content, const QString &formField)
{
    const TipDocument &tip = content.tip;
    if (content.archivedAt) {
        return QStringLiteral("<div class=\"actions\"><p>This tip is in the archive since %1 (UTC+8): it is not offered, and its tag "
                              "and number stay taken. Restored, it comes back disabled.</p>"
                              "<form method=\"post\" action=\"/dashboard/archive/%2/restore\">%3<button type=\"submit\">Restore</button></form></div>")
            .arg(TipWords::instant(*content.archivedAt), QString::number(tip.id), formField);
    }
    const QString toggle = tip.enabled() ? QStringLiteral("disable") : QStringLiteral("enable");
    return QStringLiteral("<div class=\"actions\"><a href=\"/dashboard/tips/%1/edit\">Edit</a> "
                          "<form method=\"post\" action=\"/dashboard/tips/%1/%2\">%3"
                          "<button type=\"submit\">%4</button></form> "
                          "<a href=\"/dashboard/tips/%1/delete\">Delete…</a></div>")
        .arg(tip.id)
        .arg(toggle, formField, toggle.at(0).toUpper() + toggle.mid(1));
}

// Newest first.
QString dayTable(const QList<DayFigures> &days, const FigurePeriod &period)
{
    QHash<QString, TipFigures> byDay;
    for (const DayFigures &day : days)
        byDay.insert(day.day, day.figures);
    QString rows;
    const QStringList periodDays = period.days();
    for (auto day = periodDays.crbegin(); day != periodDays.crend(); ++day) {
        const TipFigures f = byDay.value(*day);
        rows += QStringLiteral("<tr class=\"day\"><td>%1</td><td class=\"n\">%2</td><td class=\"n\">%3</td><td class=\"n\">%4</td>"
                               "<td class=\"n\">%5</td><td class=\"n\">%6</td><td class=\"n\">%7</td></tr>")
                    .arg(TipWords::day(*day)).arg(f.pop).arg(f.click).arg(f.close).arg(f.disappear)
                    .arg(TipWords::clickThrough(f.click, f.pop)).arg(f.sessions);
    }
    return QStringLiteral("<table class=\"days\"><thead><tr><th scope=\"col\">Day (UTC+8)</th><th scope=\"col\" class=\"n\">Pops</th>"
                          "<th scope=\"col\" class=\"n\">Clicks</th><th scope=\"col\" class=\"n\">Closes</th>"
                          "<th scope=\"col\" class=\"n\">Disappears</th><th scope=\"col\" class=\"n\">Click-through</th>"
                          "<th scope=\"col\" class=\"n\">Sessions</th></tr></thead><tbody>%1</tbody></table>").arg(rows);
}

QString variants(const TipPage::Content &content)
{
    if (content.variants.size() < 2)
        return QStringLiteral("<p>No other tip has this priority and audience, so this tip has no variants.</p>");
    QString rows;
    for (const TipPage::Variant &variant : content.variants) {
        const TipFigures &f = variant.figures;
        const TipPage::Interval interval = TipPage::clickThroughInterval(f.click, f.pop);
        const QString name = variant.tip.propertyTag() + QLatin1Char('_') + variant.tip.propertyTagNum();
        rows += QStringLiteral("<tr class=\"variant%1\"><td><a href=\"/dashboard/tips/%2\">%3</a><br>%4</td><td class=\"n\">%5</td>"
                               "<td class=\"n\">%6</td><td class=\"n\">%7</td><td class=\"n\">%8</td><td class=\"n\">%9</td></tr>")
                    // In one pass: a title that holds "%5" stays as it is.
                    .arg(variant.tip.id == content.tip.id ? QStringLiteral(" this") : QString(), QString::number(variant.tip.id),
                         E::escaped(name), E::escaped(variant.tip.title()), QString::number(variant.tip.weight()), QString::number(f.pop),
                         QString::number(f.click), TipWords::clickThrough(f.click, f.pop),
                         f.pop == 0 ? QStringLiteral("–") : percent(interval.low) + QStringLiteral(" – ") + percent(interval.high));
    }
    return QStringLiteral("<p>Tips of the same priority and audience are variants: each user is shown one of them, chosen by "
                          "weight and kept for that user. Their figures of %2; where two intervals do not overlap, "
                          "one variant is clicked more often than the other.</p><table class=\"variants\"><tr><th>Variant</th><th class=\"n\">Weight</th>"
                          "<th class=\"n\">Pops</th><th class=\"n\">Clicks</th><th class=\"n\">Click-through</th>"
                          "<th class=\"n\">95 % interval</th></tr>%1</table>").arg(rows, E::escaped(content.period.words()));
}

} // namespace

QString TipPage::previewImage(const QByteArray &png)
{
    if (png.isEmpty())
        return QStringLiteral("<p class=\"preview-none\">The module shows no popup for this tip (style 1 needs a content).</p>");
    return QStringLiteral("<div class=\"preview-frame\"><img class=\"preview\" width=\"270\" height=\"55\" "
                          "alt=\"the popup as users see it\" src=\"data:image/png;base64,%1\"></div>").arg(QString::fromLatin1(png.toBase64()));
}

QString TipPage::address(qint64 id, bool archived)
{
    return QStringLiteral("/dashboard/%1/%2").arg(archived ? QStringLiteral("archive") : QStringLiteral("tips")).arg(id);
}

QByteArray TipPage::render(const Content &content, const QString &formField)
{
    const TipDocument &tip = content.tip;
    const QString name = tip.propertyTag() + QLatin1Char('_') + tip.propertyTagNum();
    const QString address = TipPage::address(tip.id, content.archivedAt.has_value());
    QString body = QStringLiteral("<h1>Tip %1: %2%3</h1>").arg(tip.id).arg(E::escaped(name), content.archivedAt ? QStringLiteral(" (archived)") : QString());
    if (!content.notice.isEmpty())
        body += QStringLiteral("<p class=\"notice\">%1</p>").arg(E::escaped(content.notice));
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
    body += actions(content, formField);
    body += QStringLiteral("<h2>The popup</h2>") + previewImage(content.previewPng);
    body += QStringLiteral("<h2>Fields</h2>") + fields(tip, content.status);
    body += QStringLiteral("<h2>Figures of %1</h2>").arg(E::escaped(content.period.words()));
    body += content.period.form(address, content.periodError);
    body += QStringLiteral("<p>Days at UTC+8. <span class=\"key-pop\">Pops</span> and <span class=\"key-click\">clicks</span> per day, "
                           "each on its own scale; point at a day for its figures. <a href=\"%1/figures.csv?%2\">Download as CSV</a></p>")
                .arg(address, E::escaped(content.period.query()));
    body += FigureChart::render(content.days, content.period.days(), content.marks);
    TipFigures period;
    for (const DayFigures &day : content.days) {
        period.pop += day.figures.pop;
        period.click += day.figures.click;
    }
    body += QStringLiteral("<p class=\"sessions\">In this period: pops %1, clicks %2, click-through %3, seen in %4 sessions, each counted "
                           "once. Over the reports kept: %5 sessions (pops %6, clicks %7, click-through %8).</p>")
                .arg(period.pop).arg(period.click).arg(TipWords::clickThrough(period.click, period.pop)).arg(content.periodSessions)
                .arg(content.total.sessions).arg(content.total.pop).arg(content.total.click)
                .arg(TipWords::clickThrough(content.total.click, content.total.pop));
    body += dayTable(content.days, content.period);
    body += QStringLiteral("<h2>Variants</h2>") + variants(content);
    return E::page(QStringLiteral("zotipsd tip %1").arg(tip.id), body, formField);
}

TipPage::Interval TipPage::clickThroughInterval(qint64 clicks, qint64 pops)
{
    if (pops <= 0)
        return {0, 1};
    constexpr double z = 1.959963984540054;
    const double n = double(pops);
    const double p = std::min(1.0, double(clicks) / n);
    const double denominator = 1 + z * z / n;
    const double centre = (p + z * z / (2 * n)) / denominator;
    const double half = z * std::sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / denominator;
    return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

bool TipPage::areVariants(const TipDocument &a, const TipDocument &b)
{
    return a.priority() == b.priority() && a.users() == b.users() && a.templateTypes() == b.templateTypes()
           && a.channelTypes() == b.channelTypes() && a.sonChannelTypes() == b.sonChannelTypes();
}

} // namespace zotipsd
