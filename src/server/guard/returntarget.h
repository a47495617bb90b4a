// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>

namespace zotipsd {

struct BrowserRequest;

// Where a sign-in returns to: the dashboard page a signed-out browser asked for, carried by the
// sign-in page's address and form. Only a path of this server's dashboard is taken, so that a
// link made elsewhere cannot send an operator who signs in on to another site.
class ReturnTarget
{
public:
    static constexpr qsizetype kMaxLength = 2048;

    // The path and query when they are a dashboard page's: "/dashboard", or below it, in printable
    // ASCII, with no "//", no '\', and no dot segment, written or percent-encoded; else empty.
    static QByteArray checked(const QByteArray &target);
    // The sign-in page that returns to the page the browser asked for.
    static QString signInAddress(const BrowserRequest &request);
    // The target a sign-in page or its form carries, checked; "/dashboard" when there is none.
    static QByteArray of(const BrowserRequest &signInRequest);
};

} // namespace zotipsd
