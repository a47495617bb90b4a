// SPDX-License-Identifier: Apache-2.0
#include "postgresserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QThread>
#include <csignal>
#include <unistd.h>
#include <pwd.h>
#include <sys/stat.h>

namespace {

// Runs a throwaway PostgreSQL cluster by calling the server's own command-line tools and keeping
// the server as a child process. start() creates the cluster on its first call and only launches
// it on later ones, so a server ended by stop() or crash() comes back with the same data and port.
// startAsStandbyOf() fills the folder from a base backup and then takes the same path. As root
// each tool goes through runuser, so the child is runuser, and signals go to the pid that
// postmaster.pid names.
const QString kBinaries = QStringLiteral("/usr/lib/postgresql/15/bin/");
const char *const kServerUser = "postgres";

quint16 freeLoopbackPort()
{
    // Port 0 lets the system pick a free port; the probe closes on return, which frees it for the
    // server to bind.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

} // namespace

PostgresServer::PostgresServer(Durability durability) : m_durability(durability) {}

PostgresServer::~PostgresServer()
{
    stop();
}

QStringList PostgresServer::asServerUser(const QString &tool, const QStringList &arguments) const
{
    if (!runningAsRoot())
        return QStringList{kBinaries + tool} + arguments;
    // Here the list holds only runuser's arguments, while without root its first entry is the
    // program, which the callers take off with takeFirst().
    return QStringList{"-u", kServerUser, "--", kBinaries + tool} + arguments;
}

bool PostgresServer::runTool(const QString &tool, const QStringList &arguments)
{
    QStringList command = asServerUser(tool, arguments);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(runningAsRoot() ? QStringLiteral("runuser") : command.takeFirst(), command);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        m_error += QString::fromUtf8(process.readAll());
        process.kill();
        process.waitForFinished();
        return false;
    }
    return true;
}

bool PostgresServer::ownFolder()
{
    if (!m_folder.isValid())
        return false;
    if (runningAsRoot()) {
        const passwd *user = ::getpwnam(kServerUser);
        // The temporary folder belongs to root at first, and the server user could not create the
        // cluster or its socket in it.
        if (!user || ::chown(QFile::encodeName(m_folder.path()).constData(), user->pw_uid, user->pw_gid) != 0) {
            m_error = QStringLiteral("no user %1 to run the server as").arg(QLatin1String(kServerUser));
            return false;
        }
    }
    return true;
}

bool PostgresServer::startAsStandbyOf(const PostgresServer &primary)
{
    if (!ownFolder() || !runTool("pg_basebackup", {"-D", m_folder.filePath("data"), "-R", "-X", "stream", "-c", "fast", "-h", "127.0.0.1",
                                                   "-p", QString::number(primary.m_port), "-U", "zotipsd"}))
        return false;
    m_port = freeLoopbackPort();
    // The backup takes the place of initdb: with this set, start() goes straight to launching the
    // server on the copied data.
    m_initialised = true;
    return start();
}

bool PostgresServer::promote()
{
    return runTool("pg_ctl", {"promote", "-w", "-D", m_folder.filePath("data")});
}

// The first line of postmaster.pid is the server's own process, under runuser.
pid_t PostgresServer::serverPid() const
{
    QFile pidFile(m_folder.filePath("data/postmaster.pid"));
    return pidFile.open(QIODevice::ReadOnly) ? pid_t(pidFile.readLine().trimmed().toInt()) : 0;
}

void PostgresServer::crash()
{
    // A server killed this way leaves its postmaster.pid behind, so the state is checked too: a
    // second call must not signal a pid that is no longer the server's.
    if (const pid_t pid = serverPid(); pid > 0 && m_server.state() != QProcess::NotRunning)
        ::kill(pid, SIGKILL);
    m_server.waitForFinished(30000);
}

bool PostgresServer::start()
{
    if (!m_initialised) {
        if (!ownFolder())
            return false;
        if (!runTool("initdb", {"-D", m_folder.filePath("data"), "-U", "zotipsd", "-A", "trust", "-E", "UTF8", "--locale=C", "--no-sync"}))
            return false;
        m_port = freeLoopbackPort();
        m_initialised = true;
    }
    // The -k option puts the Unix socket in the temporary folder, so no write access to a
    // system-wide socket folder is needed.
    QStringList command = asServerUser("postgres", {"-D", m_folder.filePath("data"), "-p", QString::number(m_port), "-k", m_folder.path(),
                                                    "-c", "listen_addresses=127.0.0.1", "-c", "max_connections=50"});
    if (m_durability == Durability::Unsynced)
        command += {"-c", "fsync=off"};
    // The server's log goes to a file: a pipe nobody reads would fill and stall the server at its
    // next error.
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps the log of earlier starts, so serverLog() covers a restarted server as well.
    m_server.setStandardOutputFile(m_folder.filePath("server.log"), QIODevice::Append);
    m_server.start(runningAsRoot() ? QStringLiteral("runuser") : command.takeFirst(), command);
    return waitUntilReady();
}

bool PostgresServer::waitUntilReady()
{
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (m_server.state() == QProcess::NotRunning) {
            m_error += serverLog();
            return false;
        }
        // With -q pg_isready prints nothing itself, so the failed tries of a normal start do not
        // fill m_error with its answers.
        if (runTool("pg_isready", {"-q", "-h", "127.0.0.1", "-p", QString::number(m_port)}))
            return true;
        // The pause between two tries; it ends early when the server exits, and the state check
        // above then reports that at once.
        m_server.waitForFinished(200);
    }
    m_error += QStringLiteral("not ready in 30 s: ") + serverLog();
    return false;
}

QString PostgresServer::serverLog() const
{
    QFile log(m_folder.filePath("server.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

void PostgresServer::stop()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    if (const pid_t pid = serverPid(); pid > 0)
        ::kill(pid, SIGINT);
    if (!m_server.waitForFinished(30000)) {
        m_server.kill();
        m_server.waitForFinished();
    }
}

QString PostgresServer::databaseUrl() const
{
    return QStringLiteral("postgresql://zotipsd@127.0.0.1:%1/postgres").arg(m_port);
}
