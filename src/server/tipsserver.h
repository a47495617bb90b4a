#pragma once

#include "adminauth.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QObject>
#include <QString>
#include <atomic>

namespace zotipsd {

class BoundedTcpServer;
class StoreWorker;

// The routes of zotipsd over one store worker: the module's tips request and statistics reports,
// the images, the admin API and the dashboard.
class TipsServer : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        int maxConnections = 1000;
        int idleTimeoutMs = 10000;
    };

    TipsServer(StoreWorker &store, AdminAuth auth, QObject *parent = nullptr);
    ~TipsServer() override;

    // Listens on address:port (0 for a free one) and gives the port, 0 when that failed. Without a
    // public address set before, the answers name the listening one.
    quint16 listen(const QHostAddress &address, quint16 port, Limits limits);
    void setPublicUrl(const QString &url);
    QString publicUrl() const { return m_publicUrl; }

    qint64 malformedReports() const { return m_malformedReports; }

private:
    void addModuleRoutes();
    void addAdminRoutes();
    void addDashboardRoutes();

    StoreWorker &m_store;
    AdminAuth m_auth;
    QHttpServer m_http;
    BoundedTcpServer *m_tcp = nullptr;
    QString m_publicUrl;
    std::atomic<qint64> m_malformedReports{0};
};

} // namespace zotipsd
