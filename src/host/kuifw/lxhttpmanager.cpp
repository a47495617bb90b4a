// SPDX-License-Identifier: Apache-2.0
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

bool isHexDigit(QChar unit)
{
    return (unit >= QLatin1Char('0') && unit <= QLatin1Char('9')) || (unit >= QLatin1Char('a') && unit <= QLatin1Char('f'))
           || (unit >= QLatin1Char('A') && unit <= QLatin1Char('F'));
}

bool startsEscape(const QString &text, qsizetype at)
{
    return at + 2 < text.size() && isHexDigit(text[at + 1]) && isHexDigit(text[at + 2]);
}

bool hasStrayPercent(const QString &text)
{
    for (qsizetype at = text.indexOf(QLatin1Char('%')); at >= 0; at = text.indexOf(QLatin1Char('%'), at + 1)) {
        if (!startsEscape(text, at))
            return true;
    }
    return false;
}

// Callers hand over encoded URLs. QUrl's tolerant parsing would encode every "%" of the text again
// once a single one starts no escape, so such a stray "%" is escaped here, alone; blanks and other
// characters a URL cannot hold are still encoded by the tolerant parse, and escapes stay as they are.
QUrl encodedUrl(const QString &text)
{
    if (!hasStrayPercent(text))
        return QUrl(text, QUrl::TolerantMode);
    QString escaped;
    escaped.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        escaped += text[i];
        if (text[i] == QLatin1Char('%') && !startsEscape(text, i))
            escaped += QLatin1String("25");
    }
    return QUrl(escaped, QUrl::TolerantMode);
}

QNetworkRequest uncachedGet(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(LxHttpSettings::transferTimeout());
    // The body bound counts decoded bytes as they arrive. Past it, the network layer's check of the
    // compression ratio stops a bomb within the chunk being inflated, before it takes seconds and
    // hundreds of megabytes.
    request.setDecompressedSafetyCheckThreshold(LxHttpSettings::maxBodySize());
    return request;
}

} // namespace

// The manager and its network access manager come with the application object, on its thread, so
// that no GET pays for them: the first one a user's cycle makes finds them ready.
void createLxHttpManager()
{
    if (g_manager.isNull()) {
        g_manager = new LxHttpManager(QCoreApplication::instance());
        qAddPostRoutine(deleteManager);
    }
}
Q_COREAPP_STARTUP_FUNCTION(createLxHttpManager)

LxHttpManager::LxHttpManager(QObject *parent) : QObject(parent), m_network(this) {}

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
    const QUrl target = encodedUrl(url);
    if (target.isValid() && isHttpScheme(target))
        response->attach(m_network.get(uncachedGet(target)));
    else
        response->failLater();
    return response;
}
