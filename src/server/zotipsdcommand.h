#pragma once

#include "tipadmin.h"

#include <QStringList>
#include <QTextStream>

namespace zotipsd {

// The zotipsd program: "serve" runs the server, the other subcommands work on the store directly
// and print JSON. Gives the process's exit code.
class ZotipsdCommand
{
public:
    static constexpr const char *kDefaultListen = "127.0.0.1:8480";

    int run(const QStringList &arguments);

private:
    int serve();
    int storeCommand(const QStringList &words);
    TipAdmin::Answer preview(TipAdmin &admin, const QString &tipFile, const QString &pngFile);
    int check();

    QTextStream m_out{stdout};
    QTextStream m_err{stderr};
    QString m_listen;
    QString m_publicUrl;
    QString m_dataDir;
    QString m_database;
    QString m_tokenFile;
    QString m_day;
    int m_maxConnections = 1000;
    int m_keepReportsDays = 0;
};

} // namespace zotipsd
