// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "operator.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

namespace zotipsd {

class AdminAuth;
class TipStore;
struct BrowserRequest;

// Dashboard sessions: rows of the store that every server shares, each under the hash of a
// random 256-bit id that only the browser's cookie holds. Every request reads its session again,
// so one that was ended, or whose account was disabled, deleted or given another role, stops at
// its next request on any server. The forms of a session's pages carry a token made from its id,
// which a page elsewhere cannot know.
class SessionGuard
{
public:
    static constexpr qint64 kSessionSeconds = 12 * 3600;
    static constexpr const char *kCookieName = "zotipsd_session";

    // The operator of the session the browser's cookie names, as the store holds it now; none when
    // there is none. Nothing inside when the store failed.
    static std::optional<std::optional<Operator>> signedIn(TipStore &store, const BrowserRequest &request, const AdminAuth &auth,
                                                           qint64 now);
    // A new session for the operator, ending the one the browser had; the Set-Cookie header,
    // empty when the store failed. The cookie is Secure when the browser came by https.
    static QByteArray open(TipStore &store, Operator &signingIn, const BrowserRequest &request, const AdminAuth &auth, qint64 now);
    // The browser's own session ended; false when the store failed.
    static bool close(TipStore &store, const BrowserRequest &request);
    static QByteArray clearedCookieHeader(const BrowserRequest &request);

    // The hidden input that every form of the operator's pages carries.
    static QString hiddenField(const Operator &signedIn);
    // The post's form token is the one of the operator's session.
    static bool carriesFormToken(const Operator &signedIn, const BrowserRequest &request);

private:
    static QByteArray idHash(const QByteArray &id);
    static QByteArray formToken(const QByteArray &id);
    static QByteArray cookieAttributes(const BrowserRequest &request);
};

} // namespace zotipsd
