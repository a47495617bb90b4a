// SPDX-License-Identifier: Apache-2.0
#include "accountpage.h"

#include "accountadmin.h"
#include "dashboardpage.h"
#include "sessionguard.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTimeZone>

namespace zotipsd {

using E = DashboardPage;

namespace {

// Builds the section from two independent facts: whether the account holds a secret now, and
// whether this very answer has just made one. Right after a set-up both hold, so the page says
// "On" and shows the new secret and codes as well.
QString secondFactorSection(const AccountPage::Content &content, const QString &formField)
{
    const bool on = !content.account.totpSecret.isEmpty();
    QString section = QStringLiteral("<h2>Second factor</h2><p>%1</p>")
                          .arg(on ? QStringLiteral("On: signing in takes a code of your authenticator app, or a recovery code.")
                                  : QStringLiteral("Off: signing in takes your password alone."));
    // Filled by the route that has just set up a second factor and empty on other views, so a
    // reload of the account page by GET no longer shows the secret.
    const QJsonObject &made = content.newSecondFactor;
    if (!made.isEmpty()) {
        QString codes;
        for (const QJsonValue &code : made.value(QStringLiteral("recoveryCodes")).toArray())
            codes += QStringLiteral("<li><code>%1</code></li>").arg(E::escaped(code.toString()));
        // The three values go into one arg() call, which fills the places in a single pass, so a
        // "%1" inside a value is not filled in turn. The codes are markup by now, each escaped in
        // the loop above; escaping them again would show their tags as text.
        section += QStringLiteral("<div class=\"notice new-second-factor\"><p>Shown here this once. Give your authenticator app the secret "
                                  "<code class=\"totp-secret\">%1</code> or the address <code class=\"totp-address\">%2</code>, and keep these "
                                  "recovery codes where you keep passwords; each signs in once.</p><ol class=\"recovery-codes\">%3</ol></div>")
                       .arg(E::escaped(made.value(QStringLiteral("secret")).toString()), E::escaped(made.value(QStringLiteral("address")).toString()),
                            codes);
    }
    // Both forms get this field, because each is posted alone and the route verifies the current
    // password for setting up and for turning off.
    const QString current = QStringLiteral("<label>Current password <input type=\"password\" name=\"current\" autocomplete=\"current-password\"></label> ");
    // The hidden field is finished markup from SessionGuard and goes in unescaped. Every form on
    // this page has to carry it.
    section += QStringLiteral("<form method=\"post\" action=\"/dashboard/account/second-factor\">%1<p>%2<button type=\"submit\">%3</button></p></form>")
                   .arg(formField, current, on ? QStringLiteral("Set up a new one, in place of this one and its codes") : QStringLiteral("Set one up"));
    if (on)
        section += QStringLiteral("<form method=\"post\" action=\"/dashboard/account/second-factor/off\">%1<p>%2<button type=\"submit\">"
                                  "Turn it off</button></p></form>").arg(formField, current);
    return section;
}

QString tokensSection(const AccountPage::Content &content, const QString &formField)
{
    QString section = QStringLiteral("<h2>API tokens</h2><p>A token lets a program use the JSON API as you, with your role, sent as "
                                     "\"Authorization: Bearer\" and the token.</p>");
    // The text of a token is on the page just when the request that made it is answered. The table
    // below shows an id, a label and a time, from which the token cannot be read again.
    if (!content.newToken.isEmpty())
        section += QStringLiteral("<p class=\"notice\">Your new token, shown here this once: <code class=\"new-token\">%1</code></p>")
                       .arg(E::escaped(QString::fromLatin1(content.newToken)));
    if (content.tokens.isEmpty()) {
        section += QStringLiteral("<p class=\"empty\">You have no tokens.</p>");
    } else {
        section += QStringLiteral("<table class=\"tokens\"><tr><th>Id</th><th>Label</th><th>Made (UTC)</th><th></th></tr>");
        // The id is filled in first and takes both places marked %1: token 12 gets the cell "12"
        // and the path ending "tokens/12/revoke". The label comes in the later call, so a "%1"
        // that an operator typed in it stays as typed.
        for (const ApiToken &token : content.tokens)
            section += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td><form method=\"post\" action=\"/dashboard/account/tokens/%1/revoke\">"
                                      "%4<button type=\"submit\">Revoke</button></form></td></tr>")
                           .arg(token.id)
                           .arg(E::escaped(token.label), QDateTime::fromSecsSinceEpoch(token.createdAt, QTimeZone::utc()).toString(Qt::ISODate),
                                formField);
        section += QStringLiteral("</table>");
    }
    // The maxlength limits typing in a browser. A posted form can still carry a longer label,
    // which reaches AccountAdmin::addToken as it came.
    section += QStringLiteral("<form class=\"new-token\" method=\"post\" action=\"/dashboard/account/tokens\">%1"
                              "<p><label>What it is for <input type=\"text\" name=\"label\" maxlength=\"%2\"></label> "
                              "<button type=\"submit\">Make a token</button></p></form>")
                   .arg(formField)
                   .arg(AccountAdmin::kMaxTokenLabel);
    return section;
}

} // namespace

// Puts the page together from content that the route has already read; nothing is fetched here.
// Notices and errors are expected as plain text and escaped here, so markup passed in them would
// show as text.
QByteArray AccountPage::render(const Content &content, const Operator &viewer)
{
    const QString formField = SessionGuard::hiddenField(viewer);
    QString body = QStringLiteral("<h1>Your account: %1</h1>").arg(E::escaped(viewer.name));
    if (!content.notice.isEmpty())
        body += QStringLiteral("<p class=\"notice\">%1</p>").arg(E::escaped(content.notice));
    if (!content.error.isEmpty())
        body += QStringLiteral("<p class=\"error\">%1</p>").arg(E::escaped(content.error));
    body += QStringLiteral("<p>Role: %1.</p>").arg(roleName(viewer.role));
    // The admin token has no account row, so the page ends here. The password, second factor and
    // token forms are left out because their routes answer an operator without an account with
    // 422.
    if (content.account.id == 0) {
        body += QStringLiteral("<p>Signed in with the admin token file's token, which has no account of its own: an admin adds accounts "
                               "on the <a href=\"/dashboard/accounts\">accounts</a> page.</p>");
        return E::page(QStringLiteral("zotipsd account"), body, viewer);
    }
    // The new password is asked for twice under two names, "password" and "again", which
    // changeOwnPassword compares before it hashes anything. Renaming a field here means renaming
    // it there.
    body += QStringLiteral("<h2>Password</h2><form class=\"password\" method=\"post\" action=\"/dashboard/account/password\">%1"
                           "<p><label>Current password <input type=\"password\" name=\"current\" autocomplete=\"current-password\"></label></p>"
                           "<p><label>New password <input type=\"password\" name=\"password\" autocomplete=\"new-password\"></label></p>"
                           "<p><label>The same again <input type=\"password\" name=\"again\" autocomplete=\"new-password\"></label></p>"
                           "<p><button type=\"submit\">Change password</button> It ends your sessions in other browsers.</p></form>")
                .arg(formField);
    // One hidden field serves all the forms, since it depends on the viewer and not on the action.
    body += secondFactorSection(content, formField) + tokensSection(content, formField);
    return E::page(QStringLiteral("zotipsd account"), body, viewer);
}

} // namespace zotipsd
