// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "httpreply.h"
#include "operator.h"

#include <QByteArray>
#include <QString>

namespace zotipsd {

// The frame every page of the dashboard shares, its sign-in form and its one-line messages: HTML
// and CSS only, with every text from a client or a tip escaped, sent under a policy that lets no
// script run.
class DashboardPage
{
public:
    // The text as HTML; control characters show as U+FFFD.
    static QString escaped(const QString &text);
    // A whole page: the title, the style sheet and the body as its main part.
    static QByteArray page(const QString &title, const QString &body);
    // A page of the signed-in console: the same with the console's navigation, before the main
    // part, and a link past it. The navigation offers what the viewer's role may reach, their own
    // account and the sign-out form.
    static QByteArray page(const QString &title, const QString &body, const Operator &viewer);
    // A table that may be wider than a phone's screen, in a region of its own that scrolls sideways
    // (and takes the keyboard's focus to do so), so that the page does not.
    static QString scrolling(const QString &label, const QString &table);
    // The page as an answer, with the policy that forbids script and the cache kept out.
    static HttpReply reply(const QByteArray &html, int status = 200);

    // error: why the last sign-in was refused, empty for none; formField: the form's hidden input
    // (see FormGuard).
    static QByteArray loginForm(const QString &error, const QString &formField, const QByteArray &returnTarget);
    // A page with one line of text, and the way back to the dashboard.
    static QByteArray message(const QString &text);
};

} // namespace zotipsd
