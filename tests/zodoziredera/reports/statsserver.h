// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QHttpServer>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// A statistics server on loopback that keeps the query of every request it receives, as it arrived.
class StatsServer
{
public:
    using Pairs = QList<QPair<QString, QString>>;

    // Listens and points the component's statistics setting at itself; false when it cannot listen.
    bool start();

    QString address() const;
    const QStringList &queries() const { return m_queries; }
    void forgetQueries() { m_queries.clear(); }
    // The query's key=value parts in their order, split at the first "=".
    Pairs pairs(int request) const;
    QStringList keys(int request) const;
    QString value(int request, const QString &key) const;

private:
    QHttpServer m_server;
    quint16 m_port = 0;
    QStringList m_queries;
};
