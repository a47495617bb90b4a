// SPDX-License-Identifier: Apache-2.0
#include "tipsserver.h"

#include "accountadmin.h"
#include "apitokens.h"
#include "auditlog.h"
#include "dashboardpage.h"
#include "figureperiod.h"
#include "picturecheck.h"
#include "formguard.h"
#include "serverclock.h"
#include "statsreport.h"
#include "storeworker.h"
#include "tipadmin.h"
#include "tipdocument.h"
#include "tiprequest.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

namespace zotipsd {

namespace {

using Answer = HttpServer::Answer;

// The module's requests are a few hundred bytes; anything far longer is not one of them.
constexpr qsizetype kMaxModuleUrl = 8 * 1024;
// A tip document as sent, blanks and all; its bound as stored is checked once it is read.
constexpr qsizetype kMaxTipDocument = 2 * TipDocument::kMaxDocumentBytes;
constexpr qsizetype kMaxForm = 16 * 1024;
// A GET's body means nothing here; one this small is read and dropped.
constexpr qsizetype kIgnoredBody = 16 * 1024;

// The audit's filters as the API takes them: who, what (its start), subject, since and until (days
// at UTC+8, both included), before (an id) and limit (at most 1000, newest first).
std::optional<AuditFilter> auditFilterOf(const QUrlQuery &query)
{
    // A key that is absent gives an empty string, so a filter left out and one sent empty are read
    // alike. When a key is repeated, its first value counts.
    const auto item = [&query](const char *key) { return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };
    AuditFilter filter;
    filter.who = item("who");
    filter.what = item("what");
    filter.subject = item("subject");
    // Days that cannot be read end the reading here; the audit route turns the empty result into a
    // 400.
    if (!AuditLog::boundToDays(filter, item("since"), item("until")))
        return std::nullopt;
    // Starts true so that a query without before and limit passes; the conversions below set it to
    // false when their text is not a number.
    bool isNumber = true;
    if (!item("before").isEmpty())
        filter.beforeId = item("before").toLongLong(&isNumber);
    // Read only while isNumber still holds, since a good limit would otherwise set it back to true
    // and hide a bad before. The clamp brings 5000 down to 1000 and 0 up to 1; text that is no
    // number would become 1 too, but isNumber then discards the whole filter.
    if (isNumber && !item("limit").isEmpty())
        filter.limit = std::clamp(item("limit").toInt(&isNumber), 1, 1000);
    return isNumber ? std::optional<AuditFilter>(filter) : std::nullopt;
}

// The one added is the question mark between path and query. "/tipsConf/getTipsInfo.do" has 24
// characters, so its query may have 8167: 24 + 8167 + 1 is 8192, just within the bound.
bool isOverlong(const HttpRequest &request)
{
    return request.path.size() + request.rawQuery.size() + 1 > kMaxModuleUrl;
}

// What the module takes as "no tip" without showing or logging anything: status 200, no data.
const QByteArray kNoTipAnswer = QByteArrayLiteral("{\"status\":\"200\",\"message\":\"no tip\"}");
// One year (31536000 s), and no asking again meanwhile. This holds because an image's name
// contains its content's hash: changed bytes would come under another name.
const QByteArray kImageCaching = QByteArrayLiteral("public, max-age=31536000, immutable");

HttpReply json(const QByteArray &body, int status = 200)
{
    return {status, QByteArrayLiteral("application/json"), body, {}, {}};
}

// A JSON document holds an array or an object at its top, so the two are told apart here; a body
// that is neither goes out as an empty object.
HttpReply answer(const TipAdmin::Answer &result)
{
    const QJsonDocument document = result.body.isArray() ? QJsonDocument(result.body.toArray())
                                                         : QJsonDocument(result.body.toObject());
    return json(document.toJson(QJsonDocument::Compact), result.status);
}

// The same answer for a missing, a malformed and an unknown token, so the caller does not learn
// which it was. HTTP wants WWW-Authenticate with a 401.
HttpReply unauthorized()
{
    return json(QByteArrayLiteral("{\"error\":\"a valid admin token is needed\"}"), 401).withHeader("WWW-Authenticate", "Bearer");
}

// An answer that waited on the store for its whole deadline: 503, in each route's own form.
const qint64 kDeadlineSeconds = std::chrono::duration_cast<std::chrono::seconds>(StoreWorker::kAnswerDeadline).count();

// The number comes from the same constant as Retry-After, so the text and the header agree when
// the deadline is changed.
QString storeTooSlow()
{
    return QStringLiteral("the database did not answer within %1 s; try again").arg(kDeadlineSeconds);
}

HttpReply retryLater(HttpReply reply)
{
    return reply.withHeader("Retry-After", QByteArray::number(kDeadlineSeconds));
}

HttpReply tooManyAttempts(qint64 seconds)
{
    return json(QByteArrayLiteral("{\"error\":\"too many failed attempts from this address; try again later\"}"), 429)
        .withHeader("Retry-After", QByteArray::number(seconds));
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Works from the catalogue in memory, without queueing work on the store's thread. A query that
// cannot be read and one that no tip fits get the same answer, which the module takes quietly.
QByteArray tipAnswer(const StoreWorker &store, const HttpRequest &request)
{
    const std::optional<TipRequest> tipRequest = TipRequest::fromQuery(request.query());
    if (!tipRequest)
        return kNoTipAnswer;
    // Read once, so that the tip is chosen and its answer written for the same day even when
    // midnight passes in between.
    const QString today = todayAtUtc8();
    // The shared pointer must live until the answer is built: tip points into this catalogue, and
    // the store may put another in its place meanwhile.
    const std::shared_ptr<const TipCatalogue> catalogue = store.catalogue();
    const TipDocument *tip = catalogue->choose(*tipRequest, today);
    if (!tip)
        return kNoTipAnswer;
    return tip->answer(today, tipRequest->tipsTimes);
}

// The name must already have passed TipAdmin::isStoredImageName, as the 16 characters before the
// dot are taken unchecked. For "cat-0123456789abcdef.png" the dot is at 20, so the hash is read
// from 4 on. The quotes are part of an ETag.
QByteArray etagOf(const QString &storedName)
{
    // The name's hash part is the content's: "<stem>-<16 hex>.<ext>".
    const qsizetype dot = storedName.lastIndexOf(QLatin1Char('.'));
    return '"' + storedName.mid(dot - 16, 16).toLatin1() + '"';
}

// If-None-Match may list several tags, separated by commas. A weak one (W/) counts as equal, since
// for a GET only the content matters. Without the header the one candidate is empty and matches
// nothing.
bool matchesEtag(const QByteArray &ifNoneMatch, const QByteArray &etag)
{
    for (const QByteArray &candidate : ifNoneMatch.split(',')) {
        const QByteArray trimmed = candidate.trimmed();
        if (trimmed == "*" || trimmed == etag || trimmed == "W/" + etag)
            return true;
    }
    return false;
}

// inUse travels with the reply and keeps the shared copy alive while it is being sent; that is how
// imageInMemory can still find it through its weak pointer. Images in the cache need no such
// owner, so it stays empty for them.
HttpReply imageReply(const QByteArray &etag, const StoredImage &image, const QByteArray &ifNoneMatch,
                     std::shared_ptr<const StoredImage> inUse = {})
{
    // A 304 carries no bytes, hence no inUse, but repeats the ETag and the caching so that the
    // client's copy stays fresh.
    if (matchesEtag(ifNoneMatch, etag))
        return HttpReply{304, {}, {}, {{"ETag", etag}, {"Cache-Control", kImageCaching}}, {}};
    return HttpReply{200, image.contentType, image.bytes, {{"ETag", etag}, {"Cache-Control", kImageCaching}}, std::move(inUse)};
}

} // namespace

TipsServer::TipsServer(StoreWorker &store, AdminAuth auth, QObject *parent)
    : TipsServer(store, std::move(auth), PasswordHasher::Parameters{}, parent)
{
}

// The routes are all in place before listen can be called. The check of the stored pictures starts
// last, once the pool it runs on has its size.
TipsServer::TipsServer(StoreWorker &store, AdminAuth auth, PasswordHasher::Parameters passwords, QObject *parent)
    : QObject(parent), m_store(store), m_auth(std::make_shared<const AdminAuth>(std::move(auth))), m_hasher(passwords)
{
    m_hasher.prepare();
    addModuleRoutes();
    addImageRoute();
    addAdminRoutes();
    addDashboardRoutes();
    // On the main address /readyz and /metrics ask for a token; listenForOperations adds the same
    // routes without one.
    addOperationsRoutes(m_http, true);
    m_http.setMetrics(&m_store.metrics());
    // The check of the stored pictures is a single task that holds one thread until it ends; the
    // second leaves room for uploaded pictures meanwhile.
    m_checks.setMaxThreadCount(2);
    checkStoredPictures();
}

// The tasks in m_checks use this object and its members, so they must have ended before any member
// goes. The flag comes first: without it the wait would last until every stored picture was
// checked.
TipsServer::~TipsServer()
{
    m_stopping = true;
    m_checks.waitForDone();
    m_delayed.finish();
}

// Every stored image checked once, one after the other off the store's thread, so that the
// console finds each checked and a stored picture that would now be refused is logged.
void TipsServer::checkStoredPictures()
{
    m_checks.start([this] {
        // Waits on this pool thread for the store's result. When the names cannot be read the list
        // is empty and the task ends without checking anything.
        const QStringList names = m_store.run<QStringList>([](TipStore &store) { return store.imageNames().value_or(QStringList()); }).result();
        for (const QString &name : names) {
            // Looked at before each image, so that the destructor waits for the image in hand at
            // most.
            if (m_stopping)
                return;
            // Each image is fetched by its own piece of work, so only one image's bytes are held
            // here at a time and other work can have its turn in between. Empty bytes mean that
            // the image has gone since the names were listed or that the store failed; both are
            // passed over.
            const QByteArray bytes = m_store.run<QByteArray>([name](TipStore &store) {
                const std::optional<StoredImage> image = store.image(name);
                return image ? image->bytes : QByteArray();
            }).result();
            if (bytes.isEmpty())
                continue;
            const PictureCheck::Result checked = PictureCheck::check(bytes);
            if (!checked.error.isEmpty())
                qWarning().noquote() << QStringLiteral("zotipsd: the stored image %1 is refused as a picture: %2; it is still served")
                                            .arg(name, checked.error);
            // Kept whether the picture was accepted or refused, since the result carries its
            // error.
            m_pictures.keep(name, checked);
        }
    });
}

// Returns the port in use, or 0 on failure with the reason in m_listenError. The port is asked of
// the server rather than taken from the argument.
quint16 TipsServer::listen(const QHostAddress &address, quint16 port, const Limits &limits)
{
    if (!m_http.listen(address, port, limits)) {
        m_listenError = m_http.error();
        return 0;
    }
    // An address given through setPublicUrl beforehand stays; otherwise it is made from the
    // address listened on, which needs the port and so waits until listening has succeeded.
    if (m_publicUrl.isEmpty()) {
        // A URL needs brackets around an IPv6 address, or its colons would run into the port's:
        // ::1 with port 8080 becomes [::1]:8080.
        const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QStringLiteral("[%1]").arg(address.toString()) : address.toString();
        m_publicUrl = QStringLiteral("http://%1:%2").arg(host).arg(m_http.port());
    }
    return m_http.port();
}

// A second server with its own limits, and no token asked, so the address it is given decides who
// can read it. Returns 0 on failure, like listen.
quint16 TipsServer::listenForOperations(const QHostAddress &address, quint16 port)
{
    m_operations = std::make_unique<HttpServer>();
    addOperationsRoutes(*m_operations, false);
    m_operations->setMetrics(&m_store.metrics());
    // Monitoring keeps a few connections; the main address's limits are for the module's clients.
    Limits limits;
    limits.maxConnections = 64;
    // The same as the total, so one monitoring host may use all the connections.
    limits.maxConnectionsPerAddress = 64;
    if (!m_operations->listen(address, port, limits)) {
        // The server's error text speaks of the main address's option; here the option that set
        // this address is named instead.
        m_listenError = m_operations->error().replace(QLatin1String("--listen"), QLatin1String("--metrics-listen"));
        return 0;
    }
    return m_operations->port();
}

// One closing slash is dropped, so that a path beginning with a slash can be appended; the address
// that listen makes up has none either.
void TipsServer::setPublicUrl(const QString &url)
{
    m_publicUrl = url.endsWith(QLatin1Char('/')) ? url.chopped(1) : url;
}

// The new object is complete before the lock is taken, and only the pointer is swapped under it. A
// request that already holds the former one finishes with it; the next call of auth() gets the new
// one.
void TipsServer::setAuth(AdminAuth auth)
{
    auto next = std::make_shared<const AdminAuth>(std::move(auth));
    std::lock_guard lock(m_authMutex);
    m_auth = std::move(next);
}

// The lock covers only the copying of the pointer. The object behind it is const, so callers read
// it without a lock.
std::shared_ptr<const AdminAuth> TipsServer::auth() const
{
    std::lock_guard lock(m_authMutex);
    return m_auth;
}

void TipsServer::addModuleRoutes()
{
    m_http.route("GET", "/tipsConf/getTipsInfo.do", kIgnoredBody, [this](HttpRequest &request) -> Answer {
        if (isOverlong(request))
            return textReply(414, QByteArrayLiteral("request too long\n"));
        return json(tipAnswer(m_store, request));
    });

    m_http.route("GET", "/data.do", kIgnoredBody, [this](HttpRequest &request) -> Answer {
        if (isOverlong(request))
            return textReply(414, QByteArrayLiteral("request too long\n"));
        // The time is taken as the report arrives, not when the store gets to it, so waiting in
        // the queue does not shift it.
        std::optional<StatsReport> report = StatsReport::fromQuery(request.rawQuery, nowSeconds());
        if (!report) {
            ++m_malformedReports;
            return textReply(400, QByteArrayLiteral("malformed report\n"));
        }
        // The answer waits until the store has said whether the report was kept, so "ok" is not
        // sent for one that was lost. The lambda is mutable and moves the report out, so it can
        // run only once.
        return HttpServer::Later([this, report = std::move(*report)](const HttpServer::Respond &respond) mutable {
            m_store.addReport(std::move(report), [respond](bool kept) {
                respond(kept ? textReply(200, QByteArrayLiteral("ok\n")) : textReply(503, QByteArrayLiteral("not kept, try again\n")));
            });
        });
    });
}

void TipsServer::addImageRoute()
{
    m_http.route("GET", "/img/", kIgnoredBody, [this](HttpRequest &request) -> Answer {
        // The route matches everything under "/img/", and what follows those five characters is
        // the name. The check below has to come before imageAnswer, whose etagOf counts back from
        // the dot.
        const QString name = QString::fromLatin1(request.path.mid(5));
        if (!TipAdmin::isStoredImageName(name))
            return textReply(404, QByteArrayLiteral("no such image\n"));
        return imageAnswer(request, name);
    });
}

// An image's name holds its content's hash, so what is under a name never changes: it is read
// from the store once and served from memory afterwards. Past the cache, the bytes read are held
// once for all the answers sending them at the same time, so that clients that ask for a large
// image and do not read it hold no copy each: the memory for images is the cache's 64 MiB and at
// most one copy of each image being sent.
HttpServer::Answer TipsServer::imageAnswer(const HttpRequest &request, const QString &name)
{
    const QByteArray etag = etagOf(name);
    const QByteArray ifNoneMatch = request.header("If-None-Match");
    // Tried first on the caller's thread, so an image in memory is answered even while the store
    // is busy or down.
    if (std::optional<HttpReply> inMemory = imageInMemory(name, etag, ifNoneMatch))
        return std::move(*inMemory);
    // Everything needed is copied into the work, because the request may be gone when it runs.
    return onStore([this, name, etag, ifNoneMatch](TipStore &store) {
        // Another answer may have read it while this one waited its turn.
        if (std::optional<HttpReply> inMemory = imageInMemory(name, etag, ifNoneMatch))
            return std::move(*inMemory);
        const std::optional<StoredImage> image = store.image(name);
        // No value means that the store failed, which is worth another try (503); a value with
        // empty bytes means that there is no image of this name (404).
        if (!image)
            return textReply(503, QByteArrayLiteral("the database is not available\n"));
        if (image->bytes.isEmpty())
            return textReply(404, QByteArrayLiteral("no such image\n"));
        return keepImage(name, *image, etag, ifNoneMatch);
    }, retryLater(textReply(503, storeTooSlow().toUtf8() + '\n')));
}

// Looks in the cache, then among the images being sent. The reply is built under the lock because
// another thread's insert or forgetImage could make the iterator invalid.
std::optional<HttpReply> TipsServer::imageInMemory(const QString &name, const QByteArray &etag, const QByteArray &ifNoneMatch)
{
    std::lock_guard lock(m_imagesMutex);
    const auto cached = m_images.constFind(name);
    if (cached != m_images.cend())
        return imageReply(etag, *cached, ifNoneMatch);
    // A name not in the map gives an empty weak pointer, whose lock() is null just like that of an
    // image no longer being sent. The strong pointer goes into the reply, so the copy lasts for
    // this answer as well.
    if (std::shared_ptr<const StoredImage> sent = m_imagesSent.value(name).lock())
        return imageReply(etag, *sent, ifNoneMatch, sent);
    return std::nullopt;
}

// Nothing is pushed out to make room: an image that does not fit is shared only while it is sent,
// and a smaller one may still enter later. With 60 MiB of the 64 in use, 5 MiB stay out and 3 MiB
// go in. The caller must have looked in memory within the same work on the store's thread, or a
// name inserted twice would have its bytes counted twice.
HttpReply TipsServer::keepImage(const QString &name, const StoredImage &image, const QByteArray &etag, const QByteArray &ifNoneMatch)
{
    std::lock_guard lock(m_imagesMutex);
    if (m_imageBytes + image.bytes.size() <= kImageCacheBytes) {
        m_images.insert(name, image);
        m_imageBytes += image.bytes.size();
        return imageReply(etag, image, ifNoneMatch);
    }
    // Drops the entries whose last answer has been sent, so the map does not grow with each large
    // image ever asked for.
    m_imagesSent.removeIf([](const auto &sent) { return sent.value().expired(); });
    auto sent = std::make_shared<const StoredImage>(image);
    m_imagesSent.insert(name, sent);
    return imageReply(etag, *sent, ifNoneMatch, sent);
}

// The answer made by work on the store thread, and handed to the connection from there; late,
// when the store has not made it within its deadline.
HttpServer::Answer TipsServer::onStore(std::function<HttpReply(TipStore &)> work, HttpReply late)
{
    return HttpServer::Later([this, work = std::move(work), late = std::move(late)](const HttpServer::Respond &respond) {
        respondOnStore(work, late, respond);
    });
}

// Other servers sharing the store keep serving a deleted image they hold until they restart; no
// tip shows it any more, and its name, its bytes' hash, is never given to other bytes. Its checked
// picture goes too, with the memory it held.
void TipsServer::forgetImage(const QString &name)
{
    // Done before m_imagesMutex is taken, so that lock covers only the two image maps and the byte
    // count.
    m_pictures.forget(name);
    std::lock_guard lock(m_imagesMutex);
    // Only the weak pointer goes. Answers already under way own the bytes and finish with them.
    m_imagesSent.remove(name);
    const auto cached = m_images.constFind(name);
    if (cached == m_images.cend())
        return;
    // The size is read before the erase, which makes the iterator invalid. Without the subtraction
    // the cache would count bytes it no longer holds and fill up too early.
    m_imageBytes -= cached->bytes.size();
    m_images.erase(cached);
}

void TipsServer::respondOnStore(std::function<HttpReply(TipStore &)> work, HttpReply late, const HttpServer::Respond &respond)
{
    // An empty reply means that the deadline passed without one, and the route's own late answer
    // is sent instead.
    m_store.run<HttpReply>(std::move(work), [respond, late = std::move(late)](std::optional<HttpReply> reply) {
        respond(reply ? std::move(*reply) : late);
    });
}

// The store's deadline starts once the check is done: a check ends within its own bound.
HttpServer::Answer TipsServer::onStoreWithPicture(QByteArray picture, std::function<HttpReply(TipStore &, const PictureCheck::Result &)> work,
                                                  HttpReply late)
{
    return HttpServer::Later([this, picture = std::move(picture), work = std::move(work), late = std::move(late)](const HttpServer::Respond &respond) {
        // The check runs on the pool, so a large picture holds up neither the thread that took the
        // request nor the store's.
        m_checks.start([this, picture, work, late, respond] {
            // Held by a shared pointer because a std::function must be copyable, and its copies
            // should not each duplicate the result.
            auto checked = std::make_shared<const PictureCheck::Result>(PictureCheck::check(picture));
            respondOnStore([work, checked](TipStore &store) { return work(store, *checked); }, late, respond);
        });
    });
}

HttpServer::Answer TipsServer::later(int delayMs, HttpReply reply)
{
    return HttpServer::Later([this, delayMs, reply = std::move(reply)](const HttpServer::Respond &respond) {
        m_delayed.after(std::chrono::milliseconds(delayMs), reply, respond);
    });
}

namespace {

HttpReply forbidden(const QString &why)
{
    // Built as a JSON object rather than pasted into text, so that quotes in the reason are
    // escaped.
    return json(QJsonDocument(QJsonObject{{QStringLiteral("error"), why}}).toJson(QJsonDocument::Compact), 403);
}

} // namespace

// The bearer token checked, failures held back and counted per client address; then the
// operator's role against what the route needs. An operator's own token is looked up on the
// store's thread, so that a revoked one, or one whose account was disabled, deleted or given
// another role, is read as it is now on every server.
HttpServer::Answer TipsServer::withBearer(const HttpRequest &request, Role needed, std::function<Answer(const Operator &)> next)
{
    // A request without the header is turned away at once and not counted as a failed attempt, as
    // it has tried no token.
    const QByteArray authorization = request.header("Authorization");
    if (authorization.isEmpty())
        return Answer(unauthorized());
    // Asked before the token is looked at, so an address being held back is refused even with a
    // valid one until its time is up.
    if (const qint64 seconds = m_throttle.refusedFor(request.client, nowMs()))
        return Answer(tooManyAttempts(seconds));
    // What follows once the caller is known, by either kind of token: a role that falls short gets
    // 403, which the throttle does not count as a failure, and otherwise the route's own work
    // runs.
    const auto authorized = [needed, next = std::move(next)](const Operator &caller) -> Answer {
        if (const QString why = whyRefused(caller.role, needed); !why.isEmpty())
            return Answer(forbidden(why));
        return next(caller);
    };
    // The configured token is tried first and needs no database, so it still gets in when the
    // store is down. It acts as an admin with id 0, which belongs to no account.
    if (auth()->authorizesBearer(authorization)) {
        m_throttle.succeeded(request.client);
        return authorized(Operator{0, QString::fromLatin1(AccountAdmin::kTokenName), Role::Admin, {}});
    }
    const QByteArray bearer = AdminAuth::bearerOf(authorization);
    // Something that cannot be an operator's token is refused without troubling the store, yet
    // counts as a failure like a wrong one.
    if (!authorization.startsWith("Bearer ") || !ApiTokens::looksLike(bearer))
        return refuseBearer(request.client);
    // The client's address and the token's hash are copied since the request may be gone by then;
    // the token itself is not passed on.
    return HttpServer::Later([this, client = request.client, hash = ApiTokens::hashOf(bearer), authorized](const HttpServer::Respond &respond) {
        m_store.run<bool>([this, client, hash, authorized, respond](TipStore &store) {
            // Three outcomes: no value when the database failed, which counts neither for nor
            // against the client; id 0 when the hash belongs to no usable account; otherwise the
            // account as it stands now.
            const std::optional<Account> account = store.operators().tokenAccount(hash);
            if (!account) {
                respond(json(QByteArrayLiteral("{\"error\":\"the database is not available\"}"), 503));
            } else if (account->id == 0) {
                ConsoleGate::deliver(refuseBearer(client), respond);
            } else {
                m_throttle.succeeded(client);
                // The route may return a finished reply or one that comes later, such as
                // onStore's, which queues further work. It is therefore handed on and not waited
                // for on the store's thread.
                ConsoleGate::deliver(authorized(Operator{account->id, account->name, account->role, {}}), respond);
            }
            // The answer goes out through respond; this value only gives run something to return.
            return true;
        });
    });
}

// Counts the failure and holds the 401 back for as long as the throttle says, which slows down
// guessing.
HttpServer::Answer TipsServer::refuseBearer(const QHostAddress &client)
{
    const int delay = m_throttle.failed(client, nowMs());
    return later(delay, unauthorized());
}

void TipsServer::addAdminRoutes()
{
    const HttpReply late = retryLater(json(QJsonDocument(QJsonObject{{QStringLiteral("error"), storeTooSlow()}}).toJson(QJsonDocument::Compact), 503));
    // Runs one admin operation on the store thread once the request has shown a token of an
    // operator whose role may: reading takes a viewer, a change an editor.
    const auto admin = [this, late](const HttpRequest &request, std::function<TipAdmin::Answer(TipAdmin &)> work) -> Answer {
        // Anything but a GET counts as a change. Routes that need another role, or have no work
        // for TipAdmin, call withBearer themselves.
        const Role needed = request.method == "GET" ? Role::Viewer : Role::Editor;
        return withBearer(request, needed, [this, late, work = std::move(work)](const Operator &caller) {
            return onStore([work, who = caller.name](TipStore &store) {
                // Made afresh for each request on the store's thread, with the name of the
                // operator on whose behalf it acts. These operations get no checked pictures; only
                // the upload passes them.
                TipAdmin tipAdmin(store, nullptr, who);
                return answer(work(tipAdmin));
            }, late);
        });
    };

    m_http.route("POST", "/admin/tips", kMaxTipDocument, [admin](HttpRequest &request) {
        return admin(request, [body = request.body](TipAdmin &tips) { return tips.addTip(body); });
    });
    m_http.route("GET", "/admin/tips", kIgnoredBody, [admin](HttpRequest &request) {
        return admin(request, [](TipAdmin &tips) { return tips.listTips(); });
    });
    m_http.route("PUT", "/admin/tips/", kMaxTipDocument, [admin](HttpRequest &request) -> Answer {
        bool isNumber = false;
        // "/admin/tips/42" leaves "42". An empty rest or one like "42/x" is no number and gets a
        // 404 before any token is asked for.
        const qint64 id = request.path.mid(int(strlen("/admin/tips/"))).toLongLong(&isNumber);
        if (!isNumber)
            return textReply(404, QByteArrayLiteral("not found\n"));
        return admin(request, [id, body = request.body](TipAdmin &tips) { return tips.updateTip(id, body); });
    });
    m_http.route("DELETE", "/admin/tips/", kIgnoredBody, [admin](HttpRequest &request) -> Answer {
        bool isNumber = false;
        const qint64 id = request.path.mid(int(strlen("/admin/tips/"))).toLongLong(&isNumber);
        if (!isNumber)
            return textReply(404, QByteArrayLiteral("not found\n"));
        return admin(request, [id](TipAdmin &tips) { return tips.deleteTip(id); });
    });
    // "POST <folder><id>/<action>": the action on the tip of that id.
    const auto tipAction = [this, admin](const QByteArray &folder, const QString &action, TipAdmin::Answer (TipAdmin::*operation)(qint64)) {
        // At most 18 digits, so the conversion below cannot overflow a qint64, and no leading
        // zero, so each id has one spelling. "/admin/tips/42/duplicate" captures 42.
        const QRegularExpression form(QStringLiteral("^%1([1-9][0-9]{0,17})/%2$").arg(QString::fromLatin1(folder), action));
        m_http.route("POST", folder, kIgnoredBody, [admin, form, operation](HttpRequest &request) -> Answer {
            const QRegularExpressionMatch match = form.match(QString::fromLatin1(request.path));
            if (!match.hasMatch())
                return textReply(404, QByteArrayLiteral("not found\n"));
            return admin(request, [id = match.captured(1).toLongLong(), operation](TipAdmin &tips) { return (tips.*operation)(id); });
        });
    };
    tipAction("/admin/tips/", QStringLiteral("duplicate"), &TipAdmin::duplicateTip);
    m_http.route("GET", "/admin/campaigns", kIgnoredBody, [admin](HttpRequest &request) -> Answer {
        const QUrlQuery query = request.query();
        QString why;
        // The period is read before the token, so a bad one is answered with 400 and the reason
        // whoever asks.
        const std::optional<FigurePeriod> period = FigurePeriod::fromQuery(query, todayAtUtc8(), &why);
        if (!period)
            return answer({400, QJsonObject{{QStringLiteral("error"), why}}});
        return admin(request, [tag = query.queryItemValue(QStringLiteral("tag"), QUrl::FullyDecoded), period = *period](TipAdmin &tips) {
            return tips.campaign(tag, period.firstDay(), period.lastDay(), period.startSeconds(), period.endSeconds());
        });
    });
    m_http.route("GET", "/admin/archive", kIgnoredBody, [admin](HttpRequest &request) {
        return admin(request, [](TipAdmin &tips) { return tips.archivedTips(); });
    });
    tipAction("/admin/archive/", QStringLiteral("restore"), &TipAdmin::restoreTip);
    m_http.route("POST", "/admin/images", TipAdmin::kMaxImageBytes, [this, late](HttpRequest &request) -> Answer {
        const QString name = request.query().queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
        // Not through the shared helper, because the picture has to be checked between the token
        // and the store's work. In this order a picture sent without a valid token is not decoded
        // at all.
        return withBearer(request, Role::Editor, [this, late, name, body = request.body](const Operator &caller) {
            return onStoreWithPicture(body, [this, name, body, url = m_publicUrl, who = caller.name](TipStore &store, const PictureCheck::Result &checked) {
                return answer(TipAdmin(store, &m_pictures, who).addImage(name, body, checked, url));
            }, late);
        });
    });
    m_http.route("GET", "/admin/images", kIgnoredBody, [admin](HttpRequest &request) {
        return admin(request, [](TipAdmin &tips) { return tips.images(); });
    });
    m_http.route("DELETE", "/admin/images/", kIgnoredBody, [this, admin](HttpRequest &request) -> Answer {
        const QString name = QString::fromLatin1(request.path.mid(int(strlen("/admin/images/"))));
        if (!TipAdmin::isStoredImageName(name))
            return textReply(404, QByteArrayLiteral("not found\n"));
        // Deleting and forgetting happen in one piece of work on the store's thread, as do reading
        // and keeping in imageAnswer. No read can thus come in between and put a deleted image
        // back in memory. When the deletion fails, the image stays in memory.
        return admin(request, [this, name](TipAdmin &tips) {
            TipAdmin::Answer deleted = tips.deleteImage(name);
            if (deleted.status == 200)
                forgetImage(name);
            return deleted;
        });
    });
    m_http.route("GET", "/admin/figures", kIgnoredBody, [admin](HttpRequest &request) {
        const QUrlQuery query = request.query();
        const auto item = [&query](const char *key) { return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };
        return admin(request, [tag = item("tag"), num = item("num"), day = item("day")](TipAdmin &tips) {
            return tips.figures(tag, num, day);
        });
    });
    m_http.route("GET", "/admin/audit", kIgnoredBody, [this, late](HttpRequest &request) -> Answer {
        const std::optional<AuditFilter> filter = auditFilterOf(request.query());
        if (!filter)
            return json(QByteArrayLiteral("{\"error\":\"since and until are days of eight digits, YYYYMMDD (UTC+8); before and limit numbers\"}"), 400);
        // Although this is a GET, it takes an admin: the audit shows what every operator did. That
        // is why the shared helper, which would let a viewer in, is not used.
        return withBearer(request, Role::Admin, [this, late, filter = *filter](const Operator &) {
            return onStore([filter](TipStore &store) {
                // No value is a failed database and becomes a 503; a filter that nothing fits
                // gives an empty array with 200.
                const std::optional<QList<AuditEntry>> entries = store.operators().auditEntries(filter);
                if (!entries)
                    return json(QByteArrayLiteral("{\"error\":\"the database is not available\"}"), 503);
                QJsonArray list;
                for (const AuditEntry &entry : *entries)
                    list.append(entry.toJson());
                return json(QJsonDocument(list).toJson(QJsonDocument::Compact));
            }, late);
        });
    });
    m_http.route("GET", "/admin/counters", kIgnoredBody, [this](HttpRequest &request) -> Answer {
        return withBearer(request, Role::Viewer, [this](const Operator &) -> Answer { return countersReply(); });
    });
}

HttpReply TipsServer::countersReply() const
{
    // Taken in one call, so the store's figures come from one reading. The malformed reports are
    // counted by this server, as they never reach the store.
    const StoreWorker::Counters counters = m_store.counters();
    return json(QJsonDocument(QJsonObject{{QStringLiteral("malformedReports"), qint64(m_malformedReports)},
                                              {QStringLiteral("keptReports"), counters.reports},
                                              {QStringLiteral("failedReports"), counters.failedReports},
                                              {QStringLiteral("transactions"), counters.transactions},
                                              {QStringLiteral("largestBatch"), counters.largestBatch},
                                              {QStringLiteral("waitingReports"), counters.waitingReports}})
                    .toJson(QJsonDocument::Compact));
}

// /healthz says the process answers; /readyz that the database answers and a catalogue is on
// offer, so that a balancer sends the module's requests elsewhere meanwhile; /metrics is for the
// operator's monitoring.
void TipsServer::addOperationsRoutes(HttpServer &http, bool needsToken)
{
    // Wraps a handler so that it runs directly on the operations address and behind a viewer's
    // token on the main one.
    const auto guarded = [this, needsToken](const HttpServer::Handler &handler) {
        return [this, needsToken, handler](HttpRequest &request) -> Answer {
            if (!needsToken)
                return handler(request);
            // An operator's token answers later, when this request is gone: the handlers here read
            // nothing of it but the route.
            return withBearer(request, Role::Viewer, [handler, route = request.path](const Operator &) {
                HttpRequest request;
                request.path = route;
                return handler(request);
            });
        };
    };
    // Not wrapped, so it needs no token on either address and touches neither the store nor its
    // metrics: it answers as long as the server does.
    http.route("GET", "/healthz", kIgnoredBody, [](HttpRequest &) -> Answer { return textReply(200, QByteArrayLiteral("ok\n")); });
    http.route("GET", "/readyz", kIgnoredBody, guarded([this](HttpRequest &) -> Answer {
        const QByteArray why = m_store.metrics().whyNotReady();
        return why.isEmpty() ? textReply(200, QByteArrayLiteral("ready\n")) : textReply(503, "not ready: " + why + '\n');
    }));
    http.route("GET", "/metrics", kIgnoredBody, guarded([this](HttpRequest &) -> Answer {
        // The content type is that of the Prometheus text format, by which a scraper knows how to
        // read the body.
        return HttpReply{200, QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"), m_store.metrics().text(), {}, {}};
    }));
}

void TipsServer::addDashboardRoutes()
{
    const HttpReply late = retryLater(DashboardPage::reply(DashboardPage::message(storeTooSlow() + QLatin1Char('.')), 503));
    // The gate has to exist before the three sets of routes below, which keep a plain pointer to
    // it. Its first hook asks for auth() at each call, so a token changed by setAuth applies from
    // the next request on.
    m_gate = std::make_unique<ConsoleGate>(ConsoleGate::Hooks{
        [this] { return auth(); },
        [this](std::function<void(TipStore &)> work) {
            m_store.run<bool>([work = std::move(work)](TipStore &store) {
                work(store);
                return true;
            });
        },
        // Work that answers later, from the hashing threads, answers once all the same.
        [this, late](std::function<void(TipStore &, const HttpServer::Respond &)> work, HttpServer::Respond respond) {
            // Shared by the work, the threads it may pass the answer to, and the deadline's
            // callback. exchange gives back the former value, so the first to arrive finds false
            // and answers, and later ones are dropped.
            auto answered = std::make_shared<std::atomic<bool>>(false);
            const HttpServer::Respond once = [answered, respond](HttpReply reply) {
                if (!answered->exchange(true))
                    respond(std::move(reply));
            };
            // That the work returned in time does not mean it has answered, as a hashing thread
            // may still do so. The callback therefore stays silent when there is a value and sends
            // the late page only when there is none.
            m_store.run<bool>([work = std::move(work), once](TipStore &store) {
                work(store, once);
                return true;
            }, [once, late](std::optional<bool> inTime) {
                if (!inTime)
                    once(late);
            });
        },
    });
    // These hooks are plain pointers to members of this server, which must outlive the routes that
    // use them.
    m_signIn = std::make_unique<SignInRoutes>(m_http, SignInRoutes::Hooks{
        m_gate.get(), &m_hasher, &m_throttle, &m_secrets,
        [this](int delayMs, HttpReply reply, HttpServer::Respond respond) {
            m_delayed.after(std::chrono::milliseconds(delayMs), std::move(reply), std::move(respond));
        },
    });
    m_accounts = std::make_unique<AccountRoutes>(m_http, AccountRoutes::Hooks{m_gate.get(), &m_hasher, &m_secrets});
    // The public address is handed over as a function, not a value, because listen or setPublicUrl
    // may set it after these routes are made.
    m_console = std::make_unique<ConsoleRoutes>(m_http, ConsoleRoutes::Hooks{
        m_gate.get(),
        [this, late](QByteArray picture, std::function<HttpReply(TipStore &, const PictureCheck::Result &)> work) {
            return onStoreWithPicture(std::move(picture), std::move(work), late);
        },
        &m_pictures,
        [this] { return m_publicUrl; },
        [this](const QString &name) { forgetImage(name); },
        [this](qint64 revision) -> std::shared_ptr<const QList<TipDocument>> {
            const std::shared_ptr<const TipCatalogue> catalogue = m_store.catalogueAt(revision);
            // The pointer leads to the list of tips but shares ownership of the whole catalogue,
            // so the list stays valid for as long as the console holds it, without a copy. A
            // revision that the store has no catalogue for gives null.
            return catalogue ? std::shared_ptr<const QList<TipDocument>>(catalogue, &catalogue->tips()) : nullptr;
        },
    });
}

} // namespace zotipsd
