// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// One zotipsd program run by a test: "serve" on a free loopback port, killed when the test ends.
class ZotipsdProcess
{
public:
    ZotipsdProcess() = default;
    ~ZotipsdProcess();

    // Starts "serve" with the storage arguments (--data-dir DIR or --database URL) and waits for
    // its listening line; false, with what it printed, when it did not come up.
    bool start(const QStringList &storage, const QString &tokenFile);
    // Another build of the program than program(), from its next start on.
    void setProgram(const QString &program) { m_program = program; }
    // The environment of the program, from its next start on (the test's own without it).
    void setEnvironment(const QProcessEnvironment &environment) { m_process.setProcessEnvironment(environment); }
    // The two halves of start(), for servers that must start at the same moment.
    void launch(const QStringList &storage, const QString &tokenFile);
    bool waitUntilListening();
    quint16 port() const { return m_port; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    void kill();
    // SIGTERM and wait: the exit code, -1 when it had to be killed (the exit code of one that
    // ended by itself).
    int terminate();
    // What it printed so far, on both channels.
    QString output();
    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // Its resident memory, -1 when it is gone.
    qint64 residentKib() const;
    // The program run: $ZOTIPSD_PROGRAM when set (to try another build), else the one built here.
    static QString program();

    // A subcommand run to its end: its exit code, its standard output and its error output.
    struct Result
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    // input: what it reads on its standard input, which is closed after it.
    static Result run(const QStringList &arguments, const QByteArray &input = {});
    // Writes token as the admin token file "token" in folder and gives its path.
    static QString writeTokenFile(const QString &folder, const QByteArray &token);

private:
    QProcess m_process;
    QString m_program = program();
    quint16 m_port = 0;
    QString m_output;
};
