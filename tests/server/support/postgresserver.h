// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <sys/types.h>

// A PostgreSQL server of its own for a test: a fresh cluster in a temporary folder, on a free
// loopback port, run as an unprivileged user when the test runs as root, stopped at the end.
class PostgresServer
{
public:
    // Tests need no flush to disk; a benchmark of commits does.
    enum class Durability { Unsynced, Synced };
    explicit PostgresServer(Durability durability = Durability::Unsynced);
    ~PostgresServer();

    // initdb and start; false, with the tools' output in error(), when that failed.
    bool start();
    // A streaming standby of primary instead (pg_basebackup -R), started.
    bool startAsStandbyOf(const PostgresServer &primary);
    // The standby becomes a primary; false, with the tool's output in error(), when it did not.
    bool promote();
    // The server killed (SIGKILL), as a crash would end it, waiting until it is gone.
    void crash();
    quint16 port() const { return m_port; }
    // A fast shutdown (clients are disconnected), waiting until the server is gone.
    void stop();
    QString databaseUrl() const;
    QString error() const { return m_error; }
    // What the server logged so far.
    QString serverLog() const;

private:
    bool runTool(const QString &tool, const QStringList &arguments);
    QStringList asServerUser(const QString &tool, const QStringList &arguments) const;
    bool waitUntilReady();
    // The folder made the server user's, when the test runs as root.
    bool ownFolder();
    // The server's own process, as postmaster.pid names it; 0 when there is none.
    pid_t serverPid() const;

    QTemporaryDir m_folder;
    QProcess m_server;
    quint16 m_port = 0;
    QString m_error;
    bool m_initialised = false;
    Durability m_durability;
};
