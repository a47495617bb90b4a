// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QThread>

class LxHttpNetwork;
class LxHttpResponse;

// The host's HTTP client: GET requests on one network access manager, made with the application
// object and living as long as it does. Answers are delivered on the GUI thread; the network access
// manager reads and decodes them on a thread of its own.
class KUIFW_API LxHttpManager : public QObject
{
    Q_OBJECT

public:
    ~LxHttpManager() override;

    // Starts a GET that neither reads nor fills a cache. With a receiver, slot (SLOT() notation, taking
    // one bool) is called once with the success flag, the response being the sender; without one the
    // answer is dropped. Null when no request could be started (no application object, wrong thread, a
    // slot that does not connect). The response belongs to the manager: do not keep it past the call.
    static LxHttpResponse *getNocachedResponse(const QString &url, const QString &tag, QObject *receiver,
                                               const char *slot);

private:
    friend void createLxHttpManager();

    explicit LxHttpManager(QObject *parent);
    static LxHttpManager *instance();
    LxHttpResponse *get(const QString &url, const QString &tag, QObject *receiver, const char *slot);
    void start(LxHttpResponse *response, const class QUrl &url);
    void deliver(quint64 id, bool success, const QByteArray &body);

    QThread m_networkThread;
    LxHttpNetwork *m_network;
    QHash<quint64, LxHttpResponse *> m_waiting;
    quint64 m_lastId = 0;
};
