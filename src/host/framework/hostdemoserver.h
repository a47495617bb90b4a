// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QHttpServer>
#include <QJsonObject>
#include <QObject>
#include <QString>

// A tips server, its image and a statistics endpoint in one QHttpServer on loopback, offering one
// sample tip on every tips request. Each request it receives is announced as it comes.
class HostDemoServer : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kTipsPath = "/tipsConf/getTipsInfo.do";
    static constexpr const char *kImagePath = "/demo/channeltip.png";
    static constexpr const char *kStatsPath = "/data.do";

    explicit HostDemoServer(QObject *parent = nullptr);

    // Listens on 127.0.0.1 at a free port; false when it cannot.
    bool start();

    // The two settings of the component pointing here, and the sample tip's image address.
    QString tipsServerAddress() const;
    QString statsServerAddress() const;
    QString imageUrl() const;

    // The tips server's answer: status 200 and the sample tip, valid today in the tips server's zone.
    QJsonObject tipAnswer() const;
    // The 32 x 32 PNG the image route serves.
    static QByteArray imagePng();

signals:
    void tipsRequested(const QString &query);
    void imageRequested(const QString &path);
    void statsRequested(const QString &query);

private:
    QString baseAddress() const;

    QHttpServer m_server;
    QByteArray m_image;
    quint16 m_port = 0;
};
