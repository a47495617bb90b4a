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
#include <QWaitCondition>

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
    // Image requests wait for their answer until released, as a slow image server's would.
    void holdImageAnswers();
    void releaseImageAnswers();
    // Forgets the answers, the images and every request received.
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
    mutable QMutex m_mutex;
    QSemaphore m_listening;
    quint16 m_port = 0;
    QByteArray m_tipsBody;
    int m_tipsStatus = 404;
    QMap<QString, QByteArray> m_images;
    bool m_holdImages = false;
    QWaitCondition m_imagesReleased;
    QList<QUrl> m_tipsRequests;
    QStringList m_imageRequests;
    QList<QUrlQuery> m_statsRequests;
};
