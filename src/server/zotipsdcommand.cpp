#include "zotipsdcommand.h"

#include "popuppreview.h"
#include "serverclock.h"
#include "sqlbackend.h"
#include "sqltipstore.h"
#include "storeworker.h"
#include "tipadmin.h"
#include "tipsserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace zotipsd {

namespace {

constexpr int kUsageError = 2;
constexpr int kFailure = 1;

const char *const kUsage =
    "\nCommands:\n"
    "  serve                 run the server\n"
    "  tip add FILE          add the tip document in FILE\n"
    "  tip list              list every tip\n"
    "  tip import FILE       add the tips in FILE (a JSON array or one document per line), all or none\n"
    "  tip export            print every tip, one document per line, as tip import reads them\n"
    "  image add FILE        store an image; prints its address for picUrl\n"
    "  figures TAG NUM       pops, clicks, closes, disappears and sessions of one tip (--day for one day)\n"
    "  preview FILE OUT      draw the popup of the tip document in FILE as the module shows it, as PNG in OUT\n"
    "  check                 check the whole database for damage (SQLite), as long as that takes\n";

int signalPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so queued reports are committed before the process ends.
void quitOnStopSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

std::unique_ptr<SqlTipStore> makeStore(const QString &database, const QString &dataDir, int keepReportsDays, QString *error)
{
    std::unique_ptr<SqlBackend> backend = SqlBackend::create(database, dataDir, error);
    if (!backend)
        return nullptr;
    return std::make_unique<SqlTipStore>(std::move(backend), keepReportsDays);
}

QString defaultDataDir()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("zotipsd"));
}

bool splitListen(const QString &listen, QHostAddress &address, quint16 &port)
{
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    bool isPort = false;
    const uint number = listen.mid(colon + 1).toUInt(&isPort);
    QString host = listen.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (colon <= 0 || !isPort || number > 65535 || !address.setAddress(host))
        return false;
    port = static_cast<quint16>(number);
    return true;
}

QByteArray jsonText(const QJsonValue &value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented);
}

} // namespace

int ZotipsdCommand::run(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The tips and statistics server of the channel-tip module."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("serve, tip, image or figures (below)."));
    parser.addOptions({
        {QStringLiteral("listen"), QStringLiteral("Address to listen on (default %1).").arg(QLatin1String(kDefaultListen)), QStringLiteral("HOST:PORT")},
        {QStringLiteral("public-url"), QStringLiteral("The address clients reach the server at, for image addresses (default: the listen address)."), QStringLiteral("URL")},
        {QStringLiteral("data-dir"), QStringLiteral("Folder of the SQLite database (default %1).").arg(defaultDataDir()), QStringLiteral("DIR")},
        {QStringLiteral("database"), QStringLiteral("A PostgreSQL database instead: postgresql://USER@HOST:PORT/DB."), QStringLiteral("URL")},
        {QStringLiteral("admin-token-file"), QStringLiteral("File whose first line is the admin token; without it there is no admin."), QStringLiteral("FILE")},
        {QStringLiteral("max-connections"), QStringLiteral("Connections served at once (default 1000)."), QStringLiteral("N")},
        {QStringLiteral("day"), QStringLiteral("figures: only this day (UTC+8)."), QStringLiteral("YYYYMMDD")},
        {QStringLiteral("keep-reports-days"), QStringLiteral("Keep raw reports of the last N days (UTC+8, today included), for ever without it; "
                                                             "the figures per tip and day stay."), QStringLiteral("N")},
    });
    const QString help = parser.helpText() + QLatin1String(kUsage);
    if (!parser.parse(arguments)) {
        m_err << parser.errorText() << "\n" << help;
        return kUsageError;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        m_out << help;
        return 0;
    }
    m_listen = parser.isSet(QStringLiteral("listen")) ? parser.value(QStringLiteral("listen")) : QLatin1String(kDefaultListen);
    m_publicUrl = parser.value(QStringLiteral("public-url"));
    m_dataDir = parser.isSet(QStringLiteral("data-dir")) ? parser.value(QStringLiteral("data-dir")) : defaultDataDir();
    m_database = parser.value(QStringLiteral("database"));
    m_tokenFile = parser.value(QStringLiteral("admin-token-file"));
    m_day = parser.value(QStringLiteral("day"));
    bool isNumber = true;
    if (parser.isSet(QStringLiteral("max-connections")))
        m_maxConnections = parser.value(QStringLiteral("max-connections")).toInt(&isNumber);
    if (!isNumber || m_maxConnections < 1) {
        m_err << "--max-connections needs a number of at least 1\n";
        return kUsageError;
    }
    if (parser.isSet(QStringLiteral("keep-reports-days")))
        m_keepReportsDays = parser.value(QStringLiteral("keep-reports-days")).toInt(&isNumber);
    if (!isNumber || m_keepReportsDays < 0 || (parser.isSet(QStringLiteral("keep-reports-days")) && m_keepReportsDays == 0)) {
        m_err << "--keep-reports-days needs a number of days of at least 1\n";
        return kUsageError;
    }

    const QStringList words = parser.positionalArguments();
    if (words.isEmpty()) {
        m_err << "zotipsd: a command is needed\n" << help;
        return kUsageError;
    }
    if (words.first() == QLatin1String("serve") && words.size() == 1)
        return serve();
    if (words.first() == QLatin1String("check") && words.size() == 1)
        return check();
    return storeCommand(words);
}

int ZotipsdCommand::serve()
{
    QHostAddress address;
    quint16 port = 0;
    if (!splitListen(m_listen, address, port)) {
        m_err << "--listen needs HOST:PORT, not \"" << m_listen << "\"\n";
        return kUsageError;
    }
    const AdminAuth auth = AdminAuth::fromTokenFile(m_tokenFile);
    if (!m_tokenFile.isEmpty() && !auth.enabled()) {
        m_err << "zotipsd: no admin token in " << m_tokenFile << "\n";
        return kUsageError;
    }
    QString error;
    if (!SqlBackend::create(m_database, m_dataDir, &error)) {
        m_err << "zotipsd: " << error << "\n";
        return kUsageError;
    }
    StoreWorker store([database = m_database, dataDir = m_dataDir, keep = m_keepReportsDays]() -> std::unique_ptr<TipStore> {
        QString ignored;
        return makeStore(database, dataDir, keep, &ignored);
    });
    store.firstAttempt().waitForFinished();
    if (store.opened().isFinished() && !store.opened().result()) {
        m_err << "zotipsd: " << store.openError() << "\n";
        return kFailure;
    }
    TipsServer server(store, auth);
    if (!m_publicUrl.isEmpty())
        server.setPublicUrl(m_publicUrl);
    const quint16 listening = server.listen(address, port, {m_maxConnections, 10000});
    if (listening == 0) {
        m_err << "zotipsd: cannot listen on " << m_listen << "\n";
        return kFailure;
    }
    quitOnStopSignals();
    // One line that scripts and tests wait for.
    m_out << "zotipsd listening on " << server.publicUrl() << " port " << listening << Qt::endl;
    if (!auth.enabled())
        m_err << "zotipsd: no --admin-token-file, so the admin API and the dashboard refuse every request" << Qt::endl;
    return QCoreApplication::exec();
}

int ZotipsdCommand::storeCommand(const QStringList &words)
{
    const QString command = words.join(QLatin1Char(' '));
    const bool known = (words.size() == 3 && (command.startsWith(QLatin1String("tip add ")) || command.startsWith(QLatin1String("tip import "))
                                              || command.startsWith(QLatin1String("image add ")) || words.first() == QLatin1String("figures")
                                              || words.first() == QLatin1String("preview")))
                       || command == QLatin1String("tip list") || command == QLatin1String("tip export");
    if (!known) {
        m_err << "zotipsd: unknown command \"" << command << "\"" << kUsage;
        return kUsageError;
    }
    QString error;
    const std::unique_ptr<TipStore> store = makeStore(m_database, m_dataDir, 0, &error);
    if (!store) {
        m_err << "zotipsd: " << error << "\n";
        return kUsageError;
    }
    if (!store->open()) {
        m_err << "zotipsd: " << store->lastError() << "\n";
        return kFailure;
    }
    TipAdmin admin(*store);
    TipAdmin::Answer answer;
    if (command == QLatin1String("tip list")) {
        answer = admin.listTips();
    } else if (command == QLatin1String("tip export")) {
        answer = admin.listTips();
        if (answer.status < 400) {
            for (const QJsonValue &tip : answer.body.toArray())
                m_out << QJsonDocument(tip.toObject()).toJson(QJsonDocument::Compact) << "\n";
            return 0;
        }
    } else if (words.first() == QLatin1String("figures")) {
        answer = admin.figures(words.at(1), words.at(2), m_day);
    } else if (words.first() == QLatin1String("preview")) {
        answer = preview(admin, words.at(1), words.at(2));
    } else {
        QFile file(words.at(2));
        if (!file.open(QIODevice::ReadOnly)) {
            m_err << "zotipsd: cannot read " << words.at(2) << "\n";
            return kFailure;
        }
        const QByteArray bytes = file.readAll();
        if (words.at(1) == QLatin1String("import")) {
            answer = admin.importTips(bytes);
        } else if (words.first() == QLatin1String("tip")) {
            answer = admin.addTip(bytes);
        } else {
            QHostAddress address;
            quint16 port = 0;
            const QString publicUrl = !m_publicUrl.isEmpty() || !splitListen(m_listen, address, port)
                                          ? m_publicUrl : QStringLiteral("http://%1").arg(m_listen);
            answer = admin.addImage(QFileInfo(file).fileName(), bytes, publicUrl);
        }
    }
    (answer.status < 400 ? m_out : m_err) << jsonText(answer.body);
    return answer.status < 400 ? 0 : kFailure;
}

TipAdmin::Answer ZotipsdCommand::preview(TipAdmin &admin, const QString &tipFile, const QString &pngFile)
{
    QFile file(tipFile);
    if (!file.open(QIODevice::ReadOnly))
        return {400, QJsonObject{{QStringLiteral("error"), QStringLiteral("cannot read %1").arg(tipFile)}}};
    PreviewTip tip;
    TipAdmin::Answer answer = admin.previewTip(file.readAll(), tip);
    if (answer.status >= 400)
        return answer;
    const PopupPreview preview;
    const QByteArray png = preview.png(tip);
    QSaveFile out(pngFile);
    QString why = preview.error();
    if (why.isEmpty() && png.isEmpty())
        why = QStringLiteral("the module shows no popup for a style 1 tip without content");
    else if (why.isEmpty() && !(out.open(QIODevice::WriteOnly) && out.write(png) == png.size() && out.commit()))
        why = QStringLiteral("cannot write %1").arg(pngFile);
    if (!why.isEmpty())
        return {422, QJsonObject{{QStringLiteral("error"), why}}};
    QJsonObject written = answer.body.toObject();
    written.insert(QStringLiteral("file"), QFileInfo(pngFile).absoluteFilePath());
    return {200, written};
}

int ZotipsdCommand::check()
{
    QString error;
    const std::unique_ptr<TipStore> store = makeStore(m_database, m_dataDir, 0, &error);
    if (!store) {
        m_err << "zotipsd: " << error << "\n";
        return kUsageError;
    }
    const std::optional<QStringList> problems = store->check();
    if (!problems) {
        m_err << "zotipsd: " << store->lastError() << "\n";
        return kFailure;
    }
    const QJsonObject result{{QStringLiteral("sound"), problems->isEmpty()}, {QStringLiteral("problems"), QJsonArray::fromStringList(*problems)}};
    (problems->isEmpty() ? m_out : m_err) << jsonText(result);
    return problems->isEmpty() ? 0 : kFailure;
}

} // namespace zotipsd
