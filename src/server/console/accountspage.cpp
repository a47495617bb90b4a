// SPDX-License-Identifier: Apache-2.0
#include "accountspage.h"

#include "dashboardpage.h"
#include "sessionguard.h"

#include <QDateTime>
#include <QTimeZone>

namespace zotipsd {

namespace {

using E = DashboardPage;

// The account table's Since column, to the minute and at UTC whatever the server's own time zone
// is; 0 gives 1970-01-01 00:00.
QString utcDay(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// One small form posting to the account's action, its button labelled.
QString action(const Account &account, const QString &verb, const QString &fields, const QString &label, const QString &formField)
{
    // The five texts go in by one arg call, so a percent sign and digit inside one of them is not
    // taken for a place to fill. fields and formField are markup already and go in as they are.
    return QStringLiteral("<form class=\"inline\" method=\"post\" action=\"/dashboard/accounts/%1/%2\">%3%4<button type=\"submit\">%5</button></form>")
        .arg(account.name, verb, formField, fields, label);
}

// One account's row, built from the small forms of action(). Each form carries the admin's
// formField, because ConsoleGate refuses a post without the session's form token.
QString accountRow(const Account &account, int sessions, const QString &formField)
{
    // Only the change away from the present state is offered: an enabled account gets Disable, a
    // disabled one Enable.
    const QString state = account.enabled ? action(account, QStringLiteral("disable"), {}, QStringLiteral("Disable"), formField)
                                          : action(account, QStringLiteral("enable"), {}, QStringLiteral("Enable"), formField);
    // %1 and %3 are filled twice. For an enabled account with 2 sessions, the third cell has the
    // class "enabled" and reads "enabled" beside a Disable button, and the fourth reads 2 beside
    // End sessions.
    return QStringLiteral("<tr class=\"account\" id=\"account-%1\"><td>%1</td><td>%2</td><td class=\"%3\">%3 %4</td><td class=\"n\">%5 %6</td>"
                          "<td>%7</td><td>%8 %9</td></tr>")
        .arg(account.name,
             action(account, QStringLiteral("role"), QStringLiteral("<select name=\"role\">%1</select> ").arg(AccountsPage::roleChoice(account.role)),
                    QStringLiteral("Give role"), formField),
             account.enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"), state, QString::number(sessions),
             action(account, QStringLiteral("end-sessions"), {}, QStringLiteral("End sessions"), formField), utcDay(account.createdAt),
             action(account, QStringLiteral("reset"),
                    QStringLiteral("<input type=\"password\" name=\"password\" autocomplete=\"new-password\" aria-label=\"new password for %1\"> ")
                        .arg(account.name),
                    QStringLiteral("Set password"), formField),
             action(account, QStringLiteral("delete"), QStringLiteral("<label><input type=\"checkbox\" name=\"sure\" value=\"yes\"> sure</label> "),
                    QStringLiteral("Delete"), formField));
}

} // namespace

// Gives the option elements alone; the caller puts the select around them. The options have no
// value attribute, so a browser posts the role's name as it is shown.
QString AccountsPage::roleChoice(Role chosen)
{
    QString options;
    // A role missing from this list cannot be chosen, and an account that has it would show the
    // first option instead of its own.
    for (const Role role : {Role::Viewer, Role::Editor, Role::Admin})
        options += QStringLiteral("<option%1>%2</option>").arg(role == chosen ? QStringLiteral(" selected") : QString(), roleName(role));
    return options;
}

QByteArray AccountsPage::render(const Content &content, const Operator &admin)
{
    // Made once and put in every form of the page, as the token belongs to the admin's session and
    // not to a form.
    const QString formField = SessionGuard::hiddenField(admin);
    QString body = QStringLiteral("<h1>Accounts</h1>");
    if (!content.notice.isEmpty())
        body += QStringLiteral("<p class=\"notice\">%1</p>").arg(E::escaped(content.notice));
    if (!content.error.isEmpty())
        body += QStringLiteral("<p class=\"error\">%1</p>").arg(E::escaped(content.error));
    body += QStringLiteral("<p>Viewers read tips and figures; editors also change tips and images; admins also manage accounts and read "
                           "the <a href=\"/dashboard/audit\">audit</a>. Disabling an account, a new role and a new password end its "
                           "sessions on every server.</p>");
    if (content.accounts.isEmpty()) {
        body += QStringLiteral("<p class=\"empty\">No accounts yet.</p>");
    } else {
        body += QStringLiteral("<table class=\"accounts\"><tr><th>Name</th><th>Role</th><th>State</th><th class=\"n\">Sessions</th>"
                               "<th>Since (UTC)</th><th>Password, deletion</th></tr>");
        // value() gives 0 for an account that has no entry in openSessions, so accounts without
        // sessions need none.
        for (const Account &account : content.accounts)
            body += accountRow(account, content.openSessions.value(account.id), formField);
        body += QStringLiteral("</table>");
    }
    // Key 0 stands for the admin token's sessions, so they are told here and not in a row of the
    // table.
    body += QStringLiteral("<p>The admin token file's token signs in as <code>token</code>, an admin; it has %1 open sessions, "
                           "which a new token ends.</p>").arg(content.openSessions.value(0));
    // The role choice starts at Viewer, the least role, so an account gets more only when the
    // admin picks it.
    body += QStringLiteral("<h2>Add an account</h2><form class=\"add-account\" method=\"post\" action=\"/dashboard/accounts\">%1"
                           "<p><label>Name <input type=\"text\" name=\"name\" autocapitalize=\"none\"></label> "
                           "<label>Role <select name=\"role\">%2</select></label></p>"
                           "<p><label>Password <input type=\"password\" name=\"password\" autocomplete=\"new-password\"></label> "
                           "<button type=\"submit\">Add account</button></p></form>")
                .arg(formField, roleChoice(Role::Viewer));
    return E::page(QStringLiteral("zotipsd accounts"), body, admin);
}

} // namespace zotipsd
