// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "accountroutes.h"
#include "adminauth.h"
#include "checkedpictures.h"
#include "consolegate.h"
#include "consoleroutes.h"
#include "delayedreplies.h"
#include "httpserver.h"
#include "loginthrottle.h"
#include "passwordhasher.h"
#include "secretbox.h"
#include "signinroutes.h"
#include "tipstore.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <mutex>

namespace zotipsd {

class StoreWorker;

// The routes of zotipsd over one store worker: the module's tips request and statistics reports,
// the images, the admin API and the dashboard.
class TipsServer : public QObject
{
    Q_OBJECT
public:
    using Limits = HttpServer::Limits;
    // Images kept in memory once read, by the hash in their names; past this they are read each time.
    static constexpr qsizetype kImageCacheBytes = 64 * 1024 * 1024;

    TipsServer(StoreWorker &store, AdminAuth auth, QObject *parent = nullptr);
    // passwords: the parameters new password hashes are made with.
    TipsServer(StoreWorker &store, AdminAuth auth, PasswordHasher::Parameters passwords, QObject *parent = nullptr);
    ~TipsServer() override;

    // Listens on address:port (0 for a free one) and gives the port, 0 when that failed (see
    // listenError()). Without a public address set before, the answers name the listening one.
    quint16 listen(const QHostAddress &address, quint16 port, const Limits &limits);
    QString listenError() const { return m_listenError; }
    // The health, readiness and metrics routes on an address of their own, without the token that
    // they need on the main one; the port, 0 when that failed (see listenError()).
    quint16 listenForOperations(const QHostAddress &address, quint16 port);
    void setPublicUrl(const QString &url);
    QString publicUrl() const { return m_publicUrl; }
    // A new token: the old one and every cookie it signed stop working at once.
    void setAuth(AdminAuth auth);
    // The key the second factors' secrets are sealed under; before listen().
    void setSecrets(SecretBox secrets) { m_secrets = std::move(secrets); }

    qint64 malformedReports() const { return m_malformedReports; }

private:
    void addModuleRoutes();
    void addImageRoute();
    void addAdminRoutes();
    void addDashboardRoutes();
    void addOperationsRoutes(HttpServer &http, bool needsToken);
    std::shared_ptr<const AdminAuth> auth() const;
    // next(caller) once the request's bearer token names an operator of at least `needed`.
    HttpServer::Answer withBearer(const HttpRequest &request, Role needed, std::function<HttpServer::Answer(const Operator &)> next);
    // A wrong token: counted against the client's address, and answered after a while.
    HttpServer::Answer refuseBearer(const QHostAddress &client);
    HttpReply countersReply() const;
    HttpServer::Answer imageAnswer(const HttpRequest &request, const QString &name);
    void forgetImage(const QString &name);
    // The image's answer from memory, when it is cached or being sent already.
    std::optional<HttpReply> imageInMemory(const QString &name, const QByteArray &etag, const QByteArray &ifNoneMatch);
    // The answer of an image just read: cached while the cache has room, else shared while it is sent.
    HttpReply keepImage(const QString &name, const StoredImage &image, const QByteArray &etag, const QByteArray &ifNoneMatch);
    HttpServer::Answer onStore(std::function<HttpReply(TipStore &)> work, HttpReply late);
    // The same once the picture's bytes were checked on a thread of the checks'.
    HttpServer::Answer onStoreWithPicture(QByteArray picture, std::function<HttpReply(TipStore &, const PictureCheck::Result &)> work,
                                          HttpReply late);
    void respondOnStore(std::function<HttpReply(TipStore &)> work, HttpReply late, const HttpServer::Respond &respond);
    void checkStoredPictures();
    // The reply, held back for delayMs.
    HttpServer::Answer later(int delayMs, HttpReply reply);

    StoreWorker &m_store;
    mutable std::mutex m_authMutex;
    std::shared_ptr<const AdminAuth> m_auth;
    LoginThrottle m_throttle;
    SecretBox m_secrets;
    std::mutex m_imagesMutex;
    QHash<QString, StoredImage> m_images;
    qsizetype m_imageBytes = 0;
    // Past the cache, each image's one copy while any answer still sends it.
    QHash<QString, std::weak_ptr<const StoredImage>> m_imagesSent;
    QString m_publicUrl;
    QString m_listenError;
    std::atomic<qint64> m_malformedReports{0};
    CheckedPictures m_pictures;
    // Two at a time, so that uploads and the start's checks never take more than two cores.
    QThreadPool m_checks;
    std::atomic<bool> m_stopping{false};
    // Before the server: the answers it waits for at its end may still be the console's work,
    // or a password's hash.
    PasswordHasher m_hasher;
    // Finished before the server waits for its answers, so that none it holds back is awaited.
    DelayedReplies m_delayed;
    std::unique_ptr<ConsoleGate> m_gate;
    std::unique_ptr<SignInRoutes> m_signIn;
    std::unique_ptr<AccountRoutes> m_accounts;
    std::unique_ptr<ConsoleRoutes> m_console;
    HttpServer m_http;
    std::unique_ptr<HttpServer> m_operations;
};

} // namespace zotipsd
