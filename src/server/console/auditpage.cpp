// SPDX-License-Identifier: Apache-2.0
#include "auditpage.h"

#include "dashboardpage.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>

namespace zotipsd {

namespace {

using E = DashboardPage;

// Counted in QString's 16-bit units, before escaping and without the ellipsis.
constexpr int kLongestValue = 160;

// Text for one side of a change. Strings go in without quotes, objects and arrays as compact JSON,
// numbers and booleans through QVariant.
QString valueText(const QJsonValue &value)
{
    // QJsonObject::value gives Undefined for a missing member, so a member that was added reads "–
    // → value" and a removed one "value → –".
    if (value.isUndefined())
        return QStringLiteral("–");
    QString text = value.isString() ? value.toString()
                   : value.isObject() ? QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact))
                   : value.isArray() ? QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact))
                                      : value.toVariant().toString();
    // Cut before escaping, as a cut afterwards could split an entity such as &amp; in two. A text
    // of 200 shows its first 160 and the ellipsis.
    if (text.size() > kLongestValue)
        text = text.left(kLongestValue) + QStringLiteral("…");
    return E::escaped(text);
}

// The members that differ between before and after, each with its two values.
QString changes(const AuditEntry &entry)
{
    // Empty or unreadable bytes parse to an empty object, so an entry with no before lists the
    // members of after as added.
    const QJsonObject before = QJsonDocument::fromJson(entry.before).object();
    const QJsonObject after = QJsonDocument::fromJson(entry.after).object();
    // The keys of both sides, so that added and removed members are found too. A member on both
    // sides comes twice until removeDuplicates.
    QStringList keys = before.keys() + after.keys();
    keys.removeDuplicates();
    keys.sort();
    QString list;
    for (const QString &key : keys) {
        // A missing member is Undefined, which is not equal to null, so a change from absent to
        // null is listed.
        if (before.value(key) == after.value(key))
            continue;
        list += QStringLiteral("<li><code>%1</code>: %2 → %3</li>").arg(E::escaped(key), valueText(before.value(key)), valueText(after.value(key)));
    }
    return list.isEmpty() ? QString() : QStringLiteral("<ul class=\"changes\">%1</ul>").arg(list);
}

// Links a subject that is exactly "tip:" and digits: "tip:12" leads to /dashboard/tips/12. Other
// subjects stay plain text.
QString subjectCell(const QString &subject)
{
    static const QRegularExpression tip(QStringLiteral("^tip:([0-9]+)$"));
    const QRegularExpressionMatch match = tip.match(subject);
    if (match.hasMatch())
        return QStringLiteral("<a href=\"/dashboard/tips/%1\">%2</a>").arg(match.captured(1), E::escaped(subject));
    return E::escaped(subject);
}

// A GET form, so the filter stands in the address. It has no field for before, so a new filter
// starts at the newest entries again.
QString filterForm(const AuditPage::View &view)
{
    QString whats = QStringLiteral("<option value=\"\">anything</option>");
    // When view.what is none of the choices, no option is marked and the browser shows the first,
    // "anything".
    for (const QString &what : AuditPage::whatChoices())
        whats += QStringLiteral("<option%1>%2</option>").arg(view.what == what ? QStringLiteral(" selected") : QString(), what);
    return QStringLiteral("<form class=\"audit-filter\" method=\"get\" action=\"/dashboard/audit\">"
                          "<label>Who <input type=\"text\" name=\"who\" value=\"%1\"></label> "
                          "<label>What <select name=\"what\">%2</select></label> "
                          "<label>From <input type=\"date\" name=\"from\" value=\"%3\"></label> "
                          "<label>To <input type=\"date\" name=\"to\" value=\"%4\"></label> (days at UTC+8) "
                          "<button type=\"submit\">Show</button></form>")
        .arg(E::escaped(view.who), whats, E::escaped(view.firstDay), E::escaped(view.lastDay));
}

} // namespace

const QStringList &AuditPage::whatChoices()
{
    static const QStringList choices = {QStringLiteral("tip"),     QStringLiteral("image"), QStringLiteral("account"),
                                        QStringLiteral("session"), QStringLiteral("token")};
    return choices;
}

// Keeps the order in which the entries come; newest first is up to the caller.
QString AuditPage::table(const QList<AuditEntry> &entries)
{
    if (entries.isEmpty())
        return QStringLiteral("<p class=\"empty\">No entries.</p>");
    QString rows;
    for (const AuditEntry &entry : entries) {
        const QDateTime utc = QDateTime::fromMSecsSinceEpoch(entry.atMs, Qt::UTC);
        // The UTC+8 column is the UTC time moved by 28,800 seconds and printed without a zone:
        // 20:30:00 shows as 04:30:00 of the next day.
        rows += QStringLiteral("<tr class=\"entry\" id=\"entry-%1\"><td class=\"n\">%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td>"
                               "<td>%7</td></tr>")
                    .arg(QString::number(entry.id), utc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                         utc.addSecs(8 * 3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), E::escaped(entry.who), E::escaped(entry.what),
                         subjectCell(entry.subject), changes(entry));
    }
    return QStringLiteral("<table class=\"audit\"><tr><th class=\"n\">#</th><th>When (UTC)</th><th>When (UTC+8)</th><th>Who</th><th>What</th>"
                          "<th>About</th><th>Fields before → after</th></tr>%1</table>").arg(rows);
}

QByteArray AuditPage::render(const View &view, const Operator &admin)
{
    QString body = QStringLiteral("<h1>Audit</h1>");
    body += QStringLiteral("<p>Every change to a tip, an image or an account, from the console, the API and the command line, and every "
                           "sign-in; kept in a chain of hashes that <code>zotipsd audit --verify</code> checks.</p>");
    body += filterForm(view) + E::scrolling(QStringLiteral("Audit entries"), table(view.entries));
    if (view.olderThan > 0) {
        QUrlQuery next;
        // The link to older entries carries the filter on, or the next page would show entries the
        // filter left out. Empty filters are left out of the address.
        for (const auto &[key, value] : {std::pair{"who", view.who}, std::pair{"what", view.what}, std::pair{"from", view.firstDay},
                                         std::pair{"to", view.lastDay}}) {
            if (!value.isEmpty())
                next.addQueryItem(QLatin1String(key), value);
        }
        next.addQueryItem(QStringLiteral("before"), QString::number(view.olderThan));
        // Encoded for the address first, then escaped for the attribute, which turns the & between
        // the items into &amp;.
        body += QStringLiteral("<p><a class=\"older\" href=\"/dashboard/audit?%1\">Older entries</a></p>")
                    .arg(E::escaped(next.toString(QUrl::FullyEncoded)));
    }
    return E::page(QStringLiteral("zotipsd audit"), body, admin);
}

} // namespace zotipsd
