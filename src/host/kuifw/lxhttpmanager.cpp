// SPDX-License-Identifier: Apache-2.0
#include "hostapi/kuifw/lxhttpmanager.h"

#include "hostapi/kuifw/lxhttpresponse.h"
#include "kuifw/lxhttpnetwork.h"
#include "kuifw/lxhttpsettings.h"

#include <QCoreApplication>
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

LxHttpManager::LxHttpManager(QObject *parent) : QObject(parent), m_networkThread(this), m_network(new LxHttpNetwork)
{
    m_networkThread.setObjectName(QStringLiteral("LxHttpManager"));
    m_network->moveToThread(&m_networkThread);
    connect(m_network, &LxHttpNetwork::ended, this, &LxHttpManager::deliver);
    m_networkThread.start();
}

// The network goes on its own thread, cutting what it still reads; the responses still waiting go
// afterwards with the manager, their transfers gone already.
LxHttpManager::~LxHttpManager()
{
    disconnect(m_network, nullptr, this, nullptr);
    QMetaObject::invokeMethod(
        m_network, [network = m_network] { delete network; }, Qt::BlockingQueuedConnection);
    m_networkThread.quit();
    m_networkThread.wait();
    m_waiting.clear();
}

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
        start(response, target);
    else
        response->failLater();
    return response;
}

// The bounds are those of the moment the GET starts.
void LxHttpManager::start(LxHttpResponse *response, const QUrl &url)
{
    LxHttpGetRequest request;
    request.id = ++m_lastId;
    request.url = url;
    request.transferTimeoutMs = LxHttpSettings::transferTimeout();
    request.deadlineMs = LxHttpSettings::deadline();
    request.maxBodyBytes = LxHttpSettings::maxBodySize();
    request.maxHeadBytes = LxHttpSettings::maxHeadSize();
    m_waiting.insert(request.id, response);
    LxHttpNetwork *network = m_network;
    QMetaObject::invokeMethod(network, [network, request] { network->start(request); });
    // A response freed before its answer gives its transfer up.
    connect(response, &QObject::destroyed, this, [this, id = request.id] {
        if (m_waiting.remove(id) == 0)
            return;
        LxHttpNetwork *network = m_network;
        QMetaObject::invokeMethod(network, [network, id] { network->cancel(id); });
    });
}

void LxHttpManager::deliver(quint64 id, bool success, const QByteArray &body)
{
    if (LxHttpResponse *response = m_waiting.take(id))
        response->deliver(success, body);
}
