// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "operatorstore.h"
#include "serverlog.h"
#include "tipadmin.h"

#include <QStringList>
#include <QTextStream>
#include <chrono>
#include <functional>
#include <memory>

class QCommandLineParser;

namespace zotipsd {

class AdminAuth;
class SecretBox;
class SqlTipStore;
class TipsServer;

// The zotipsd program: "serve" runs the server, the other subcommands work on the store directly
// and print JSON. Gives the process's exit code.
class ZotipsdCommand
{
public:
    static constexpr const char *kDefaultListen = "127.0.0.1:8480";
    static constexpr int kTokenRereadMs = 2000;
    // From SIGTERM or SIGINT to the end of the process, whatever the database does: the store's
    // answer deadline for what is in flight, and 3 s for the commit of what is queued (a batch of
    // 5,000 reports commits in well under a second). Below the 10 s that container runtimes give
    // before they kill.
    static constexpr std::chrono::milliseconds kStopGrace{8000};

    int run(const QStringList &arguments);
    // True when the command given draws the popup, which takes a GUI application; the others run
    // in a core one.
    static bool drawsText(const QStringList &arguments);

    // Lets the process's threads, all made after this, run until they block rather than give way
    // to the thread they wake: the HTTP thread and the store thread hand each report to each
    // other, and on one core a report cost 41 µs of CPU this way against 30 µs with the switch at
    // every hand-off (bench_reportlayer, three interleaved runs each).
    static void preferThroughput();

private:
    static void describeOptions(QCommandLineParser &parser);
    int serve();
    // Ends the process after grace unless it has ended by then.
    static void endWithin(std::chrono::milliseconds grace);
    std::function<void()> watchTokenFile(TipsServer &server, const AdminAuth &started);
    int storeCommand(const QStringList &words);
    int userCommand(const QStringList &words);
    int tokenCommand(const QStringList &words);
    int unknownCommand(const QStringList &words);
    // The answer on standard output, or its error on standard error; the exit code.
    int printed(const TipAdmin::Answer &answer);
    // The key of --secret-key-file when it is given; false, with why, when it cannot be read.
    bool readSecretKey(SecretBox *secrets);
    int audit();
    // The store opened for a subcommand; null, with the exit code, when that failed.
    std::unique_ptr<SqlTipStore> openStore(int *exitCode);
    // tip edit, disable, enable and delete.
    TipAdmin::Answer changeTip(TipAdmin &admin, const QStringList &words);
    TipAdmin::Answer preview(TipAdmin &admin, const QString &tipFile, const QString &pngFile);
    int check();
    int backup(const QString &path);

    QTextStream m_out{stdout};
    QTextStream m_err{stderr};
    QString m_listen;
    bool m_listenGiven = false;
    QString m_publicUrl;
    QString m_dataDir;
    QString m_database;
    QString m_tokenFile;
    QString m_secretKeyFile;
    QString m_day;
    QString m_role;
    AuditFilter m_auditFilter;
    bool m_auditVerify = false;
    int m_maxConnections = 10000;
    int m_maxPerAddress = 512;
    int m_keepReportsDays = 0;
    QStringList m_trustedProxies;
    QString m_metricsListen;
    ServerLog::Format m_logFormat = ServerLog::Format::Text;
};

} // namespace zotipsd
