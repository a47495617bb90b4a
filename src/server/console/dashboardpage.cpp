// SPDX-License-Identifier: Apache-2.0
#include "dashboardpage.h"

#include "sessionguard.h"

namespace zotipsd {

namespace {

// Images only as data: the popup previews are drawn by the server into the page itself.
const QByteArray kSecurityPolicy = QByteArrayLiteral("default-src 'none'; style-src 'unsafe-inline'; img-src data:; "
                                                     "form-action 'self'; frame-ancestors 'none'");

// The adjacent literals join into one string that both page() overloads place in a style element
// unescaped, so it must never hold a closing style tag. The card layout at the end names cells by
// position: nth-child(3) is labelled Status and nth-child(10) Click-through, so a column added to
// or moved in the tips table needs these rules renumbered too.
const QLatin1String kStyle(
    "body{font-family:sans-serif;margin:1.5em 2em;color:#222}a{color:#1a56b8}"
    "table{border-collapse:collapse;margin:1em 0}td,th{border:1px solid #ccc;padding:3px 8px;text-align:left;vertical-align:top}"
    "td.n,th.n{text-align:right}nav a,nav form,.actions a,.actions form{margin-right:1.2em}nav form,.actions form{display:inline}"
    // The link past the navigation shows when the keyboard reaches it.
    ".skip{position:absolute;left:-10000px;top:auto}.skip:focus{position:static}"
    // The navigation's links wrap on a narrow screen: an admin's are more than a phone's width.
    "nav{display:flex;flex-wrap:wrap;row-gap:.4em}form.inline{display:inline;margin-right:.4em}nav a.me{font-weight:bold}.hint{color:#555}"
    ".filters a{margin-right:.8em}.filters a.on{font-weight:bold;text-decoration:none;color:#222}"
    ".status-live{color:#16803c;font-weight:bold}.status-scheduled{color:#8a5a00}.status-ended{color:#666}.status-disabled{color:#b3261e}"
    "form.tip label{display:block;margin:.6em 0 .1em;font-weight:bold}form.tip .hint{color:#555;font-size:90%;margin:.1em 0}"
    "form.tip input[type=text],form.tip input[type=number]{width:22em}form.tip fieldset{margin:1em 0;border:1px solid #ccc}"
    ".error{color:#b3261e;font-weight:bold}.shared-name{color:#b3261e}.field-error{color:#b3261e;margin-left:.6em}"
    // The popup over the colour of the channel window it shows over.
    ".preview-frame{display:inline-block;background:#efefef;padding:14px;border:1px solid #ccc;margin:.5em 0}img.preview{display:block}"
    ".line{fill:none;stroke-width:2}.pop{stroke:#2a6fdb}.click{stroke:#b8420f}"
    "circle.pop{fill:#2a6fdb;stroke:none}circle.click{fill:#b8420f;stroke:none}"
    ".axis{stroke:#444;stroke-width:1}.grid{stroke:#ddd;stroke-width:1}.chart text{font-size:11px;fill:#333}.chart text.click-count{fill:#b8420f}"
    "img.thumbnail{display:block;max-width:96px;max-height:96px}tr.other td{background:#f2f2f2}.changed{color:#5a4387;font-size:90%}"
    ".mark{stroke:#6b4fa0;stroke-width:1.5;stroke-dasharray:4 3}form.period{margin:.5em 0}form.period input{margin-right:.6em}"
    ".key-pop{color:#2a6fdb;font-weight:bold}.key-click{color:#b8420f;font-weight:bold}"
    // A table too wide for a phone scrolls inside its region; the page itself never sideways.
    ".wide{overflow-x:auto;max-width:100%}svg.chart{max-width:100%;height:auto}img.preview{max-width:100%;height:auto}"
    "@media (max-width:600px){body{margin:.6em}h1,h2,p,table.fields td,table.tips td{overflow-wrap:anywhere}"
    "form.tip input[type=text],form.tip input[type=number],form.tip select{width:100%;box-sizing:border-box}"
    // The list as cards: a tip's cells one under another, each named as its column is.
    "table.tips,table.tips tbody,table.tips tr,table.tips td,table.tips th{display:block}"
    "table.tips thead tr{display:flex;flex-wrap:wrap;gap:.2em .8em}table.tips thead th{border:none;padding:0}"
    "table.tips tr.tip{border:1px solid #ccc;margin:.6em 0;padding:.3em 0}table.tips td{border:none;padding:1px 8px;text-align:left}"
    "table.tips td:nth-child(n+3)::before{font-weight:bold}"
    "table.tips td:nth-child(3)::before{content:'Status: '}table.tips td:nth-child(4)::before{content:'Priority: '}"
    "table.tips td:nth-child(5)::before{content:'Weight: '}table.tips td:nth-child(6)::before{content:'Audience: '}"
    "table.tips td:nth-child(7)::before{content:'Days: '}table.tips td:nth-child(8)::before{content:'Pops today: '}"
    "table.tips td:nth-child(9)::before{content:'Clicks today: '}table.tips td:nth-child(10)::before{content:'Click-through: '}"
    "table.tips td:first-child::before{content:'Tip '}table.tips tr.campaign th{border:none;padding:.6em 0 0}}");

} // namespace

// Control characters have no place in a page (a NUL in it is a parse error for the browser), so
// they show as U+FFFD, whatever the store holds.
QString DashboardPage::escaped(const QString &text)
{
    // The escape covers angle brackets, the ampersand and the double quote, but not the single
    // quote, so a result used in an attribute has to stand between double quotes, as it does
    // throughout this class.
    QString shown = text.toHtmlEscaped();
    for (QChar &c : shown) {
        // The control category includes the carriage return, so a line ending of CR and LF shows
        // as U+FFFD followed by the newline. Each character is replaced one for one, and tab and
        // newline stay because they are valid in HTML text.
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\t') && c != QLatin1Char('\n'))
            c = QChar::ReplacementCharacter;
    }
    return shown;
}

// Only the title is escaped here. The body goes in as it is, so callers must pass finished HTML
// with its texts already escaped.
QByteArray DashboardPage::page(const QString &title, const QString &body)
{
    // All three values go through one arg() call, which fills the placeholders in a single pass.
    // Chained calls would search the inserted text as well, and a "%1" typed into a tip, or
    // brought in by the body in some other way, would be taken for a placeholder.
    return QStringLiteral("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>%1</title><style>%2</style></head>"
                          "<body><main id=\"main\">%3</main></body></html>")
        .arg(escaped(title), kStyle, body)
        .toUtf8();
}

QByteArray DashboardPage::page(const QString &title, const QString &body, const Operator &viewer)
{
    // The links are gathered in display order, with those for higher roles added between the
    // common ones. The >= comparisons rely on the values of Role rising with the rights they give.
    // This choice decides only what the navigation shows; it refuses no request.
    QString links = QStringLiteral("<a href=\"/dashboard\">Tips</a>");
    if (viewer.role >= Role::Editor)
        links += QStringLiteral("<a href=\"/dashboard/tips/new\">New tip</a>");
    links += QStringLiteral("<a href=\"/dashboard/images\">Images</a><a href=\"/dashboard/archive\">Archive</a>");
    if (viewer.role >= Role::Admin)
        links += QStringLiteral("<a href=\"/dashboard/accounts\">Accounts</a><a href=\"/dashboard/audit\">Audit</a>");
    links += QStringLiteral("<a class=\"me\" href=\"/dashboard/account\">%1 (%2)</a>").arg(escaped(viewer.name), roleName(viewer.role));
    // Signing out is a form and not a link because it changes state: a link would send a GET,
    // which browsers may fetch ahead of time. The hidden field built for this viewer is posted
    // with it. The skip link stands before the header so that it is the first stop of the Tab key.
    const QString navigation = QStringLiteral(
        "<a class=\"skip\" href=\"#main\">Skip to the content</a><header><nav aria-label=\"Console\">%1"
        "<form method=\"post\" action=\"/dashboard/logout\">%2<button type=\"submit\">Sign out</button></form></nav></header>")
        .arg(links, SessionGuard::hiddenField(viewer));
    // The tabindex of -1 lets the main part take the focus when the skip link leads to it, without
    // making it a stop of its own in the Tab order. The other overload has no navigation to skip
    // and so does without it.
    return QStringLiteral("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>%1</title><style>%2</style></head>"
                          "<body>%3<main id=\"main\" tabindex=\"-1\">%4</main></body></html>")
        .arg(escaped(title), kStyle, navigation, body)
        .toUtf8();
}

QString DashboardPage::scrolling(const QString &label, const QString &table)
{
    // The label is plain text and is escaped here, while the table must be finished HTML. The
    // label gives the focusable region a name that a screen reader can announce, and the class
    // ties it to the overflow rule in kStyle.
    return QStringLiteral("<div class=\"wide\" role=\"region\" aria-label=\"%1\" tabindex=\"0\">%2</div>").arg(escaped(label), table);
}

HttpReply DashboardPage::reply(const QByteArray &html, int status)
{
    // page() yields bare bytes, so the policy and the cache header reach the browser only for
    // pages sent through here. The policy has to allow inline styles because kStyle is part of the
    // page; a separate style sheet or an image loaded by address would be blocked.
    return {status, QByteArrayLiteral("text/html; charset=utf-8"), html,
            {{QByteArrayLiteral("Content-Security-Policy"), kSecurityPolicy}, {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store")}}, {}};
}

QByteArray DashboardPage::loginForm(const QString &error, const QString &formField, const QByteArray &returnTarget)
{
    // Latin-1 turns each byte into one character, so the conversion cannot fail on odd input, and
    // the escape keeps a quote in the target from ending the attribute.
    const QString next = QStringLiteral("<input type=\"hidden\" name=\"next\" value=\"%1\">").arg(escaped(QString::fromLatin1(returnTarget)));
    // The error is plain text and is escaped, but formField goes in as finished markup. No
    // paragraph appears when the error is empty. The form takes no earlier input, so after a
    // refusal the name has to be entered again.
    const QString body = QStringLiteral("<h1>zotipsd</h1>%1<form class=\"sign-in\" method=\"post\" action=\"/dashboard/login\">%2%3"
                                        "<p><label>Name <input type=\"text\" name=\"name\" autocomplete=\"username\" autocapitalize=\"none\"></label></p>"
                                        "<p><label>Password <input type=\"password\" name=\"password\" autocomplete=\"current-password\"></label></p>"
                                        "<p><label>Code <input type=\"text\" name=\"code\" inputmode=\"numeric\" autocomplete=\"one-time-code\"></label> "
                                        "for an account with a second factor: its authenticator's six digits, or a recovery code</p>"
                                        "<p><button type=\"submit\">Sign in</button></p></form>"
                                        "<p class=\"hint\">With the admin token file's token: the name <code>token</code> and the token as the password.</p>")
                             .arg(error.isEmpty() ? QString() : QStringLiteral("<p class=\"error\">%1</p>").arg(escaped(error)), formField, next);
    // Nobody is signed in yet, so this takes the overload without a viewer, which has no
    // navigation.
    return page(QStringLiteral("zotipsd sign in"), body);
}

QByteArray DashboardPage::message(const QString &text)
{
    // This too uses the page without navigation, since no viewer is passed in; the link in the
    // body is the way on from here.
    return page(QStringLiteral("zotipsd"), QStringLiteral("<h1>zotipsd</h1><p class=\"message\">%1</p>"
                                                          "<p><a href=\"/dashboard\">Dashboard</a></p>").arg(escaped(text)));
}

} // namespace zotipsd
