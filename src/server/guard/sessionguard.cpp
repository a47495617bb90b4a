// SPDX-License-Identifier: Apache-2.0
#include "sessionguard.h"

#include "adminauth.h"
#include "browserrequest.h"
#include "formguard.h"
#include "tipstore.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <sodium.h>

namespace zotipsd {

namespace {

// 32 random bytes in base64url without padding.
constexpr int kIdLength = 43;

// 256 bits at six to a character need 43 characters once the padding is dropped, so kIdLength must
// change together with the byte count.
QByteArray newId()
{
    QByteArray bytes(32, '\0');
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

// A plain, unsalted SHA-256 is enough here, since an id of 256 random bits cannot be found by
// guessing.
QByteArray SessionGuard::idHash(const QByteArray &id)
{
    return QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex();
}

// An HMAC keyed with the id: the token can be worked out again on any server without being stored,
// and a page that shows it does not reveal the id.
QByteArray SessionGuard::formToken(const QByteArray &id)
{
    return QMessageAuthenticationCode::hash("zotipsd form", id, QCryptographicHash::Sha256).toHex();
}

std::optional<std::optional<Operator>> SessionGuard::signedIn(TipStore &store, const BrowserRequest &request, const AdminAuth &auth,
                                                              qint64 now)
{
    const QByteArray id = request.cookieNamed(kCookieName);
    // A cookie that is missing or of another length names no session, and is answered without
    // asking the store.
    if (id.size() != kIdLength)
        return std::optional<Operator>();
    const std::optional<Session> session = store.operators().session(idHash(id), now);
    if (!session)
        return std::nullopt;
    // An empty idHash is the store's answer for no such session. Account 0 is bound to the admin
    // token's fingerprint, so its sessions end when that token changes.
    if (session->idHash.isEmpty() || (session->accountId == 0 && session->tokenFingerprint != auth.fingerprint()))
        return std::optional<Operator>();
    // The operator gets the id itself, not its hash, because the form token is made from it.
    return std::optional<Operator>(Operator{session->accountId, session->name, session->role, id});
}

QByteArray SessionGuard::open(TipStore &store, Operator &signingIn, const BrowserRequest &request, const AdminAuth &auth, qint64 now)
{
    const QByteArray previous = request.cookieNamed(kCookieName);
    // The old session is ended first; if that fails, no new one is made, and the browser is not
    // left with two.
    if (previous.size() == kIdLength && !store.operators().endSession(idHash(previous)))
        return {};
    // The id is always new, never one the browser sent, and is put in the caller's operator so
    // that hiddenField works for it at once.
    signingIn.sessionId = newId();
    Session session;
    session.idHash = idHash(signingIn.sessionId);
    session.accountId = signingIn.accountId;
    session.expiresAt = now + kSessionSeconds;
    session.tokenFingerprint = signingIn.accountId == 0 ? auth.fingerprint() : QByteArray();
    if (!store.operators().addSession(session, now))
        return {};
    // Max-Age is the row's own lifetime, 43200 seconds, so cookie and session run out together.
    return QByteArray(kCookieName) + '=' + signingIn.sessionId + "; Max-Age=" + QByteArray::number(kSessionSeconds) + cookieAttributes(request);
}

bool SessionGuard::close(TipStore &store, const BrowserRequest &request)
{
    const QByteArray id = request.cookieNamed(kCookieName);
    // Without a cookie of the right length there is nothing to end, which counts as success.
    return id.size() != kIdLength || store.operators().endSession(idHash(id));
}

QByteArray SessionGuard::clearedCookieHeader(const BrowserRequest &request)
{
    // The same name and path as when it was set, or the browser would keep the old cookie beside
    // this one.
    return QByteArray(kCookieName) + "=; Max-Age=0" + cookieAttributes(request);
}

// Behind a proxy that says the browser came by https, the cookie is never sent over plain HTTP.
QByteArray SessionGuard::cookieAttributes(const BrowserRequest &request)
{
    return QByteArrayLiteral("; Path=/; HttpOnly; SameSite=Strict") + (request.viaHttps ? QByteArrayLiteral("; Secure") : QByteArray());
}

QString SessionGuard::hiddenField(const Operator &signedIn)
{
    return FormGuard::hiddenFieldOf(formToken(signedIn.sessionId));
}

// An empty session id is refused first: the token made from it would be one that anyone can
// compute.
bool SessionGuard::carriesFormToken(const Operator &signedIn, const BrowserRequest &request)
{
    return !signedIn.sessionId.isEmpty()
           && AdminAuth::equalInConstantTime(request.form.value(FormGuard::kFieldName), formToken(signedIn.sessionId));
}

} // namespace zotipsd
