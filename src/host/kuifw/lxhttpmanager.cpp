#include "hostapi/kuifw/lxhttpmanager.h"

#include "hostapi/kuifw/lxhttpresponse.h"
#include "kuifw/lxhttpsettings.h"

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QUrl>

namespace {

QPointer<LxHttpManager> g_manager;

// Runs while the application object still works: a network access manager freed later, by the
// application's own teardown of its children, leaves the transfers under way behind.
void deleteManager()
{
    delete g_manager;
}

bool isHttpScheme(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

QNetworkRequest uncachedGet(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(LxHttpSettings::transferTimeout());
    return request;
}

} // namespace

LxHttpManager::LxHttpManager(QObject *parent) : QObject(parent) {}

LxHttpResponse *LxHttpManager::getNocachedResponse(const QString &url, const QString &tag, QObject *receiver,
                                                   const char *slot)
{
    LxHttpManager *manager = instance();
    if (manager == nullptr) {
        qWarning("LxHttpManager: a GET needs the application object and its thread");
        return nullptr;
    }
    return manager->get(url, tag, receiver, slot);
}

LxHttpManager *LxHttpManager::instance()
{
    QCoreApplication *application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() != application->thread())
        return nullptr;
    if (g_manager.isNull()) {
        g_manager = new LxHttpManager(application);
        qAddPostRoutine(deleteManager);
    }
    return g_manager;
}

LxHttpResponse *LxHttpManager::get(const QString &url, const QString &tag, QObject *receiver, const char *slot)
{
    auto *response = new LxHttpResponse(tag, this);
    if (receiver != nullptr
        && (slot == nullptr || !connect(response, SIGNAL(finished(bool)), receiver, slot))) {
        delete response;
        return nullptr;
    }
    if (const auto &watcher = LxHttpSettings::getWatcher())
        watcher(url, tag, receiver != nullptr);
    const QUrl target(url, QUrl::TolerantMode);
    if (target.isValid() && isHttpScheme(target))
        response->attach(m_network.get(uncachedGet(target)));
    else
        response->failLater();
    return response;
}
