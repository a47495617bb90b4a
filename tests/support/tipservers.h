// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <vector>

class QHttpServerResponder;

// The tips server, its images and the statistics server on one loopback port, served from a thread of
// their own so that the GUI thread does only the client's work. Starting them points the component's
// two server settings at them. Every accessor may be called from any thread.
class TipServers : public QThread
{
    Q_OBJECT

public:
    TipServers();
    ~TipServers() override;

    // Listens and sets ZODOZIREDERA_TIPS_SERVER and ZODOZIREDERA_STATS_SERVER; false when it cannot.
    bool startServing();
    // http://127.0.0.1:<port>
    QString address() const;

    // What "/tipsConf/getTipsInfo.do" answers from now on.
    void setTipsAnswer(const QByteArray &body, int status = 200);
    // The bytes served at path (below "/img/"); other paths answer 404.
    void setImage(const QString &path, const QByteArray &bytes);
    enum class Route { Tips, Images };
    // Requests of the route wait for their answer from now on until released, as a slow server's
    // would; the server goes on answering everything else meanwhile.
    void holdAnswers(Route route);
    // How many requests of the route wait now.
    int heldAnswers(Route route) const;
    // Answers the waiting request of the route at index (oldest first) with body and status; false
    // when there is none.
    bool releaseAnswer(Route route, int index, const QByteArray &body, int status = 200);
    // Every waiting request gets what its route serves now, and no route holds any more.
    void releaseAllAnswers();
    // Forgets the answers, the images and every request received; releases what waits.
    void clear();
    // Forgets only the requests received, for a run that sends many.
    void forgetRequests();

    QList<QUrl> tipsRequests() const;
    // Path and query of each image request.
    QStringList imageRequests() const;
    QList<QUrlQuery> statsRequests() const;
    // The "eid" of every event report, in the order they arrived.
    QStringList statsEvents() const;
    // The value of key in every session report, in order.
    QStringList sessionValues(const QString &key) const;

protected:
    void run() override;

private:
    struct HeldAnswer
    {
        Route route;
        QString path;
        std::shared_ptr<QHttpServerResponder> responder;
    };

    // Holds the request's answer, or gives it at once when its route does not hold; under m_mutex.
    void answerOrHold(Route route, const QString &path, QHttpServerResponder &&responder);
    // What the route serves for path now; under m_mutex.
    std::pair<QByteArray, int> servedAnswer(Route route, const QString &path) const;
    // Sends the answer from the server's thread.
    void answerLater(std::shared_ptr<QHttpServerResponder> responder, const QByteArray &body, int status);

    mutable QMutex m_mutex;
    QSemaphore m_listening;
    quint16 m_port = 0;
    QByteArray m_tipsBody;
    int m_tipsStatus = 404;
    QMap<QString, QByteArray> m_images;
    bool m_holdTips = false;
    bool m_holdImages = false;
    std::vector<HeldAnswer> m_held;
    QObject *m_serverContext = nullptr;
    QList<QUrl> m_tipsRequests;
    QStringList m_imageRequests;
    QList<QUrlQuery> m_statsRequests;
};
