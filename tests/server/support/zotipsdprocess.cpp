// SPDX-License-Identifier: Apache-2.0
#include "zotipsdprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

// Runs the zotipsd program as a child process, either as a server or for one subcommand. A server
// is launched on port 0, and waitUntilListening() reads its output until the line that names the
// port the system chose, so port() and url() are of use only after that. Reading takes the text
// out of the process's buffers, so it is gathered in m_output. run() uses a process of its own and
// touches none of this state.
QString ZotipsdProcess::program()
{
    const QString chosen = qEnvironmentVariable("ZOTIPSD_PROGRAM");
    return chosen.isEmpty() ? QStringLiteral(ZOTIPSD_PATH) : chosen;
}

ZotipsdProcess::~ZotipsdProcess()
{
    kill();
}

bool ZotipsdProcess::start(const QStringList &storage, const QString &tokenFile)
{
    launch(storage, tokenFile);
    return waitUntilListening();
}

void ZotipsdProcess::launch(const QStringList &storage, const QString &tokenFile)
{
    m_process.start(m_program, QStringList{"serve", "--listen", "127.0.0.1:0", "--admin-token-file", tokenFile} + storage);
}

bool ZotipsdProcess::waitUntilListening()
{
    const QRegularExpression listening(QStringLiteral("listening on \\S+ port (\\d+)"));
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(200);
        m_output += QString::fromUtf8(m_process.readAllStandardOutput() + m_process.readAllStandardError());
        const QRegularExpressionMatch match = listening.match(m_output);
        if (match.hasMatch()) {
            m_port = match.captured(1).toUShort();
            return true;
        }
    }
    m_output += QString::fromUtf8(m_process.readAllStandardError());
    return false;
}

QString ZotipsdProcess::output()
{
    // Waiting 0 ms takes in what has already arrived without blocking, as no event loop need be
    // running.
    m_process.waitForReadyRead(0);
    m_output += QString::fromUtf8(m_process.readAllStandardOutput() + m_process.readAllStandardError());
    return m_output;
}

qint64 ZotipsdProcess::residentKib() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // For "VmRSS:   51234 kB" the six characters of the label are cut off and the first word
        // of the rest gives 51234.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void ZotipsdProcess::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(10000);
}

int ZotipsdProcess::terminate()
{
    if (m_process.state() != QProcess::NotRunning)
        m_process.terminate();
    // waitForFinished() also gives false for a process that has already ended, so the state is
    // asked first; otherwise its exit code would be lost to -1.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(20000)) {
        kill();
        return -1;
    }
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

ZotipsdProcess::Result ZotipsdProcess::run(const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.start(program(), arguments);
    process.write(input);
    // A program that reads its input to the end would otherwise wait for more until the 30 s are
    // over.
    process.closeWriteChannel();
    Result result;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        // Still the defaults: exit code -1 and no output.
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QString ZotipsdProcess::writeTokenFile(const QString &folder, const QByteArray &token)
{
    QFile file(QDir(folder).filePath(QStringLiteral("token")));
    // The size counts the newline added after the token. On failure qFatal ends the test program,
    // so no caller gets the path of a half-written file.
    if (!file.open(QIODevice::WriteOnly) || file.write(token + '\n') != token.size() + 1
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        qFatal("cannot write the token file in %s", qPrintable(folder));
    return file.fileName();
}
