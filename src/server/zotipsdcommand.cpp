// SPDX-License-Identifier: Apache-2.0
#include "zotipsdcommand.h"

#include "accountadmin.h"
#include "auditlog.h"
#include "passwordhasher.h"
#include "picturecheck.h"
#include "popuppreview.h"
#include "secretbox.h"
#include "serverclock.h"
#include "serverlog.h"
#include "sqlbackend.h"
#include "sqltipstore.h"
#include "storeworker.h"
#include "tipadmin.h"
#include "tipdocument.h"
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
#include <QTemporaryFile>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <pwd.h>
#include <sched.h>
#include <thread>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace zotipsd {

namespace {

// For a command line or setting that cannot be used: a wrong option, an unreadable token or key
// file, a database address no backend can be made for. kFailure is for work that was understood
// but failed, so scripts can tell the two apart by the exit code, 2 or 1.
constexpr int kUsageError = 2;
constexpr int kFailure = 1;

// Appended to the option list that QCommandLineParser prints for --help and usage errors, and
// printed alone after an unknown command. Nothing ties it to the code: a command added to run(),
// storeCommand(), userCommand() or tokenCommand() has to be added here by hand.
const char *const kUsage =
    "\nCommands:\n"
    "  serve                  run the server\n"
    "  tip add FILE           add the tip document in FILE\n"
    "  tip edit ID FILE       replace tip ID by the tip document in FILE\n"
    "  tip disable|enable ID  stop or start offering tip ID\n"
    "  tip delete ID          move tip ID to the archive; its figures stay, its tag and number stay taken\n"
    "  tip duplicate ID       add a copy of tip ID, disabled, under the next free number of its tag\n"
    "  tip archive            list the archived tips, the latest first\n"
    "  tip restore ID         bring archived tip ID back, disabled\n"
    "  tip list               list every tip\n"
    "  tip import FILE        add the tips in FILE (a JSON array or one document per line), all or none\n"
    "  tip export             print every tip, one document per line, as tip import reads them\n"
    "  image add FILE         store an image; prints its address for picUrl, on --public-url (default: --listen)\n"
    "  figures TAG NUM        pops, clicks, closes, disappears and sessions of one tip (--day for one day)\n"
    "  figures TAG            the same for every number of the tag\n"
    "  preview FILE OUT       draw the popup of the tip document in FILE as the module shows it, as PNG in OUT\n"
    "  check                  check the whole database for damage (SQLite), as long as that takes, and list the tips\n"
    "                         too large to be saved again\n"
    "  backup FILE            copy the whole SQLite database, as it is now, into the new FILE while servers go on\n"
    "  user add NAME --role viewer|editor|admin\n"
    "                         add an operator's account; its password is asked for (or read from stdin)\n"
    "  user list              list the accounts\n"
    "  user disable|enable NAME\n"
    "                         stop or let the account sign in\n"
    "  user role NAME ROLE    give the account another role\n"
    "  user reset NAME        set a new password for the account (asked for, or read from stdin)\n"
    "  user end-sessions NAME\n"
    "                         end the account's dashboard sessions, on every server\n"
    "  user delete NAME       delete the account\n"
    "  user second-factor NAME\n"
    "                         a new second factor (one-time codes) for the account: prints its secret, its otpauth\n"
    "                         address and ten recovery codes this once (needs --secret-key-file)\n"
    "  user second-factor-off NAME\n"
    "                         the account signs in with its password alone again\n"
    "  token add NAME LABEL   a new API token for the account, with its role; printed this once, only its hash is kept\n"
    "  token list [NAME]      list the tokens (of one account), never the tokens themselves\n"
    "  token revoke ID        revoke the token of that id, as token list shows it\n"
    "  audit                  print the audit, one JSON object per line, oldest first (--who, --what, --subject,\n"
    "                         --since and --until choose entries)\n"
    "  audit --verify         check the audit's chain of hashes; names the first entry that breaks it\n";

// Global because a signal handler is given only the signal's number. The handler writes one byte
// to end 1 and the event loop reads it from end 0, so the real work runs on the main thread and
// not inside the handler.
int signalPipe[2] = {-1, -1};
constexpr char kStopByte = 1;
constexpr char kReloadByte = 2;

// May interrupt the process at any instruction, so it does no more than one write(), which POSIX
// allows in a handler; Qt calls, allocation or logging here could deadlock on a lock the
// interrupted code holds. The result is dropped because the handler could do nothing about a
// failure.
void onSignal(int number)
{
    const char byte = number == SIGHUP ? kReloadByte : kStopByte;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so queued reports are committed before the process ends;
// SIGHUP reads the admin token file again.
void handleSignals(const std::function<void()> &reload)
{
    // Without the pair no handler is installed, and the signals keep their default action:
    // SIGTERM, SIGINT and SIGHUP then end the process at once, with no orderly stop.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    // Needs the application object to exist: it owns the notifier and its event loop delivers the
    // activation. The notifier is set up before the handlers below, so a byte written by the first
    // signal already has a reader.
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [reload] {
        char byte = 0;
        // One byte is taken per activation; when more wait, the notifier fires again. A failed or
        // empty read counts as a stop, so a broken pair ends the server instead of leaving it deaf
        // to SIGTERM.
        if (::read(signalPipe[0], &byte, 1) != 1 || byte == kStopByte)
            QCoreApplication::quit();
        else
            reload();
    });
    // Zeroed, so sa_flags has no SA_RESTART: a blocking system call interrupted by one of these
    // signals may return EINTR.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        sigaction(number, &action, nullptr);
}

// Each connection is a file descriptor: the soft limit (often 1024) is raised to the hard one.
rlim_t raiseFileLimit()
{
    // Gives the limit really in force. The result of setrlimit() is not looked at; the second
    // getrlimit() reads back what the kernel kept, so a refused raise simply yields the old soft
    // limit. 1024 is only the assumption for when the limit cannot be read at all.
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

// Descriptors kept for the database, the log and the rest of the process.
constexpr rlim_t kReservedFiles = 64;

// Null, with *error set by the backend's factory, when no backend can be made from these settings.
// The store comes back unopened: the caller decides whether to call open(), which openStore() does
// and check() and backup() do not. keepReportsDays is --keep-reports-days in serve(), 0 in the
// other commands.
std::unique_ptr<SqlTipStore> makeStore(const QString &database, const QString &dataDir, int keepReportsDays, QString *error)
{
    std::unique_ptr<SqlBackend> backend = SqlBackend::create(database, dataDir, error);
    if (!backend)
        return nullptr;
    return std::make_unique<SqlTipStore>(std::move(backend), keepReportsDays);
}

QString defaultDataDir()
{
    // GenericDataLocation carries no application or organization name, so the folder does not move
    // when those are set differently; the name zotipsd is added here instead. On Linux it follows
    // $XDG_DATA_HOME and falls back to ~/.local/share.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("zotipsd"));
}

// Splits at the last colon, since an IPv6 address has colons of its own: "[::1]:8080" gives the
// host "[::1]", then "::1" without its brackets, and the port 8080. The host has to be a literal
// address, as QHostAddress::setAddress() resolves no names, so "localhost:8080" is refused. Port 0
// passes and asks the system for a free one.
bool splitListen(const QString &listen, QHostAddress &address, quint16 &port)
{
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    bool isPort = false;
    const uint number = listen.mid(colon + 1).toUInt(&isPort);
    QString host = listen.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // colon is -1 without any colon and 0 without a host, and both are refused before the host is
    // parsed. toUInt() takes numbers far above a port's range, so the bound is checked before the
    // cast below, which would otherwise turn 65537 into 1.
    if (colon <= 0 || !isPort || number > 65535 || !address.setAddress(host))
        return false;
    // Written only once everything was accepted, so a caller's port keeps its value when this
    // returns false.
    port = static_cast<quint16>(number);
    return true;
}

// "tip edit ID FILE", "tip disable ID", "tip enable ID", "tip delete ID", "tip restore ID" or
// "tip duplicate ID".
bool isTipChange(const QStringList &words)
{
    // These take an id and nothing else, so three words. "edit" is tested apart because it needs a
    // fourth word, the file; changeTip() relies on that when it reads words.at(3).
    static const QStringList changes = {QStringLiteral("disable"), QStringLiteral("enable"), QStringLiteral("delete"), QStringLiteral("restore"),
                                        QStringLiteral("duplicate")};
    return words.size() >= 3 && words.first() == QLatin1String("tip")
           && ((words.size() == 4 && words.at(1) == QLatin1String("edit")) || (words.size() == 3 && changes.contains(words.at(1))));
}

// The operator at the command line, for the audit: "cli:" and the system user.
QString commandLineOperator()
{
    // The effective user, which is whom the process acts as under sudo or a setuid start. A uid
    // without an entry in the user database, common in containers, gives its number instead:
    // "cli:1000".
    const passwd *user = ::getpwuid(::geteuid());
    return QStringLiteral("cli:") + (user ? QString::fromLocal8Bit(user->pw_name) : QString::number(::geteuid()));
}

// One line from standard input, without its line end; on a terminal asked for with the prompt,
// without echo.
QByteArray readSecretLine(const QString &prompt)
{
    // Kept so that the terminal gets back exactly the settings it had. When standard input is a
    // pipe or file, no prompt is shown and no terminal setting touched, so the same call serves
    // scripts.
    termios saved = {};
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        // To standard error, so that the prompt does not mix with the JSON a command prints on
        // standard output. TCSAFLUSH below also throws away what was typed before the prompt,
        // which would otherwise be read as part of the secret.
        QTextStream(stderr) << prompt << Qt::flush;
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    QFile in;
    QByteArray line;
    // The two extra bytes leave room for a "\r\n" after a line of kMaxLength bytes. They also keep
    // a longer line recognizable: it comes back longer than kMaxLength instead of being cut
    // silently to a length that fits.
    if (in.open(stdin, QIODevice::ReadOnly))
        line = in.readLine(PasswordHasher::kMaxLength + 2);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter key was not echoed either, so the cursor still stands behind the prompt.
        QTextStream(stderr) << "\n" << Qt::flush;
    }
    // Takes off "\n" as well as "\r\n". Spaces are left alone, as they may belong to the password.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

// A new password: on a terminal asked for twice, else the first line of standard input.
std::optional<QByteArray> readNewPassword(const QString &name, QString *why)
{
    // Judged before it is asked for again, so nobody types an unfit password twice. On failure
    // *why holds the reason; on success it is left empty.
    const QByteArray password = readSecretLine(QStringLiteral("New password for %1: ").arg(name));
    *why = PasswordHasher::whyUnfit(password);
    if (!why->isEmpty())
        return std::nullopt;
    // The repeat guards against a typing error nobody could see without echo. Piped input is read
    // once only, so a script gives a single line.
    if (::isatty(STDIN_FILENO) && readSecretLine(QStringLiteral("The same again: ")) != password) {
        *why = QStringLiteral("the two passwords differ");
        return std::nullopt;
    }
    return password;
}

QByteArray jsonText(const QJsonValue &value)
{
    // QJsonDocument holds an array or an object at its top, hence the two cases. Any other value
    // becomes an empty object, as toObject() gives one for it.
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented);
}

} // namespace

// Puts the calling thread, not the whole process, under Linux's batch policy, which makes it
// preempt others less when it wakes. Threads it creates afterwards inherit the policy, so where
// this is called in relation to creating the store worker decides which threads get it. A refusal
// is ignored: it costs speed, not correctness.
void ZotipsdCommand::preferThroughput()
{
    const sched_param parameters = {};
    ::sched_setscheduler(0, SCHED_BATCH, &parameters);
}

// Shared by drawsText() and run(), so both split a command line the same way. If only one of them
// knew an option, its value could be taken for the command by the other.
void ZotipsdCommand::describeOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral("The tips and statistics server of the channel-tip module."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("serve, tip, image or figures (below)."));
    parser.addOptions({
        {QStringLiteral("listen"), QStringLiteral("Address to listen on (default %1).").arg(QLatin1String(kDefaultListen)), QStringLiteral("HOST:PORT")},
        {QStringLiteral("public-url"), QStringLiteral("The address clients reach the server at, for image addresses (default: the listen address)."), QStringLiteral("URL")},
        {QStringLiteral("data-dir"), QStringLiteral("Folder of the SQLite database (default: zotipsd in the user's data folder, $XDG_DATA_HOME or ~/.local/share)."), QStringLiteral("DIR")},
        {QStringLiteral("database"), QStringLiteral("A PostgreSQL database instead: postgresql://USER@HOST:PORT/DB, several "
                                                    "HOST:PORT apart by commas with ?target_session_attrs=primary for a standby that may take over."),
         QStringLiteral("URL")},
        {QStringLiteral("admin-token-file"), QStringLiteral("File whose first line is the admin token; without it there is no admin."), QStringLiteral("FILE")},
        {QStringLiteral("secret-key-file"), QStringLiteral("File whose first line is the key the second factors' secrets are sealed under, "
                                                           "the same for every server; without it no account can use one."), QStringLiteral("FILE")},
        {QStringLiteral("max-connections"), QStringLiteral("Connections served at once (default 10000, within the process's file limit)."), QStringLiteral("N")},
        {QStringLiteral("max-connections-per-address"), QStringLiteral("Connections from one client address at once (default 512)."), QStringLiteral("N")},
        {QStringLiteral("trusted-proxy"), QStringLiteral("A reverse proxy whose X-Forwarded-For names the client; repeatable."), QStringLiteral("ADDR")},
        {QStringLiteral("day"), QStringLiteral("figures: only this day (UTC+8)."), QStringLiteral("YYYYMMDD")},
        {QStringLiteral("role"), QStringLiteral("user add: the account's role, viewer, editor or admin."), QStringLiteral("ROLE")},
        {QStringLiteral("who"), QStringLiteral("audit: only the entries of this operator."), QStringLiteral("NAME")},
        {QStringLiteral("what"), QStringLiteral("audit: only the entries whose what starts so (tip, account.role, session ...)."), QStringLiteral("WHAT")},
        {QStringLiteral("subject"), QStringLiteral("audit: only the entries about this (tip:12, image:NAME, account:NAME)."), QStringLiteral("SUBJECT")},
        {QStringLiteral("since"), QStringLiteral("audit: from this day on (UTC+8)."), QStringLiteral("YYYYMMDD")},
        {QStringLiteral("until"), QStringLiteral("audit: up to this day, included (UTC+8)."), QStringLiteral("YYYYMMDD")},
        {QStringLiteral("verify"), QStringLiteral("audit: check the chain instead of printing it.")},
        {QStringLiteral("metrics-listen"), QStringLiteral("Also serve /metrics, /readyz and /healthz on this address, without the admin token "
                                                          "they need on --listen (HOST defaults to 127.0.0.1)."), QStringLiteral("[HOST:]PORT")},
        {QStringLiteral("log-format"), QStringLiteral("The log on standard error, one line per event: text (the default) or json."), QStringLiteral("FORMAT"),
         QStringLiteral("text")},
        {QStringLiteral("keep-reports-days"), QStringLiteral("Keep raw reports of the last N days (UTC+8, today included), for ever without it; "
                                                             "the figures per tip and day stay."), QStringLiteral("N")},
    });
}

// Only the popup preview draws text, the server's and the preview command's; the GUI application it
// needs loads the fonts, which took most of the 30 ms a command such as "zotipsd figures" took.
bool ZotipsdCommand::drawsText(const QStringList &arguments)
{
    // A trial parse whose result is thrown away. Looking at the first argument would not do, since
    // options may come first: in "--data-dir /srv serve" only the parser knows that /srv is a
    // value and serve the command. A line that does not parse needs no fonts, and run() reports
    // its error.
    QCommandLineParser parser;
    describeOptions(parser);
    if (!parser.parse(arguments))
        return false;
    const QStringList words = parser.positionalArguments();
    return !words.isEmpty() && (words.first() == QLatin1String("serve") || words.first() == QLatin1String("preview"));
}

// Reads and checks every option before any command starts, so a bad number is refused even for a
// command that does not use it. The values go into members that the command methods read. parse()
// is used rather than process(), which would print and exit by itself; here the exit code is
// returned to the caller.
int ZotipsdCommand::run(const QStringList &arguments)
{
    QCommandLineParser parser;
    describeOptions(parser);
    const QString help = parser.helpText() + QLatin1String(kUsage);
    if (!parser.parse(arguments)) {
        m_err << parser.errorText() << "\n" << help;
        return kUsageError;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        m_out << help;
        return 0;
    }
    // Remembered apart from the value, because storeCommand() has to tell a listen address the
    // user named from the default one when it prints an image's address.
    m_listenGiven = parser.isSet(QStringLiteral("listen"));
    m_listen = m_listenGiven ? parser.value(QStringLiteral("listen")) : QLatin1String(kDefaultListen);
    m_publicUrl = parser.value(QStringLiteral("public-url"));
    m_dataDir = parser.isSet(QStringLiteral("data-dir")) ? parser.value(QStringLiteral("data-dir")) : defaultDataDir();
    m_database = parser.value(QStringLiteral("database"));
    m_tokenFile = parser.value(QStringLiteral("admin-token-file"));
    m_secretKeyFile = parser.value(QStringLiteral("secret-key-file"));
    m_day = parser.value(QStringLiteral("day"));
    m_role = parser.value(QStringLiteral("role"));
    m_auditFilter.who = parser.value(QStringLiteral("who"));
    m_auditFilter.what = parser.value(QStringLiteral("what"));
    m_auditFilter.subject = parser.value(QStringLiteral("subject"));
    m_auditVerify = parser.isSet(QStringLiteral("verify"));
    // Turns the two days into bounds inside m_auditFilter; audit() later copies that filter and
    // adds its own order and page size.
    if (!AuditLog::boundToDays(m_auditFilter, parser.value(QStringLiteral("since")), parser.value(QStringLiteral("until")))) {
        m_err << "--since and --until need a day of eight digits, YYYYMMDD\n";
        return kUsageError;
    }
    // One flag serves the three numbers below. It starts true, so an option that is not given
    // passes, and each failed conversion returns at once, so the next check never sees an old
    // failure. toInt() also fails on a number too large for an int.
    bool isNumber = true;
    if (parser.isSet(QStringLiteral("max-connections")))
        m_maxConnections = parser.value(QStringLiteral("max-connections")).toInt(&isNumber);
    if (!isNumber || m_maxConnections < 1) {
        m_err << "--max-connections needs a number of at least 1\n";
        return kUsageError;
    }
    if (parser.isSet(QStringLiteral("keep-reports-days")))
        m_keepReportsDays = parser.value(QStringLiteral("keep-reports-days")).toInt(&isNumber);
    // A 0 is accepted only while the option is absent, where the raw reports are kept for ever.
    // Typed by the user it is refused, since "keep 0 days" would otherwise come to mean keeping
    // everything.
    if (!isNumber || m_keepReportsDays < 0 || (parser.isSet(QStringLiteral("keep-reports-days")) && m_keepReportsDays == 0)) {
        m_err << "--keep-reports-days needs a number of days of at least 1\n";
        return kUsageError;
    }
    if (parser.isSet(QStringLiteral("max-connections-per-address")))
        m_maxPerAddress = parser.value(QStringLiteral("max-connections-per-address")).toInt(&isNumber);
    if (!isNumber || m_maxPerAddress < 1) {
        m_err << "--max-connections-per-address needs a number of at least 1\n";
        return kUsageError;
    }
    m_trustedProxies = parser.values(QStringLiteral("trusted-proxy"));
    m_metricsListen = parser.value(QStringLiteral("metrics-listen"));
    // The option has the default "text", so value() gives a usable name when it is absent; only a
    // name that formatNamed() does not know ends here.
    const std::optional<ServerLog::Format> logFormat = ServerLog::formatNamed(parser.value(QStringLiteral("log-format")));
    if (!logFormat) {
        m_err << "--log-format needs text or json\n";
        return kUsageError;
    }
    m_logFormat = *logFormat;

    const QStringList words = parser.positionalArguments();
    if (words.isEmpty()) {
        m_err << "zotipsd: a command is needed\n" << help;
        return kUsageError;
    }
    // A command with the wrong number of words matches none of these tests and falls through to
    // storeCommand(), which reports it as unknown. user and token go on with any number of words
    // because their own methods check them.
    if (words.first() == QLatin1String("serve") && words.size() == 1)
        return serve();
    if (words.first() == QLatin1String("check") && words.size() == 1)
        return check();
    if (words.first() == QLatin1String("backup") && words.size() == 2)
        return backup(words.at(1));
    if (words.first() == QLatin1String("user"))
        return userCommand(words);
    if (words.first() == QLatin1String("token"))
        return tokenCommand(words);
    if (words.first() == QLatin1String("audit") && words.size() == 1)
        return audit();
    return storeCommand(words);
}

// Works from the cheapest check to the costliest: addresses and token first, then file limit,
// database, key and sockets, so a typing error ends the start before anything is opened. The
// objects made here live on this stack until the event loop has ended, and their destructors carry
// out the orderly stop.
int ZotipsdCommand::serve()
{
    ServerLog::install(m_logFormat);
    QHostAddress address;
    quint16 port = 0;
    if (!splitListen(m_listen, address, port)) {
        m_err << "--listen needs HOST:PORT, not \"" << m_listen << "\"\n";
        return kUsageError;
    }
    // Monitoring is the machine's own business unless a host is named.
    QHostAddress metricsAddress;
    quint16 metricsPort = 0;
    const QString metricsListen = m_metricsListen.contains(QLatin1Char(':')) ? m_metricsListen : QStringLiteral("127.0.0.1:") + m_metricsListen;
    if (!m_metricsListen.isEmpty() && !splitListen(metricsListen, metricsAddress, metricsPort)) {
        m_err << "--metrics-listen needs [HOST:]PORT, not \"" << m_metricsListen << "\"\n";
        return kUsageError;
    }
    TipsServer::Limits limits;
    for (const QString &proxy : m_trustedProxies) {
        QHostAddress trusted;
        if (!trusted.setAddress(proxy)) {
            m_err << "--trusted-proxy needs an address, not \"" << proxy << "\"\n";
            return kUsageError;
        }
        limits.trustedProxies.append(trusted);
    }
    // Without a token file this stays a default AdminAuth, which is not enabled, and the server
    // starts anyway with its admin side refusing requests. A file that was named but cannot be
    // used ends the start instead.
    AdminAuth auth;
    if (!m_tokenFile.isEmpty()) {
        QString why;
        const std::optional<AdminAuth> read = AdminAuth::fromTokenFile(m_tokenFile, &why);
        if (!read) {
            m_err << "zotipsd: " << why << "\n";
            return kUsageError;
        }
        auth = *read;
    }
    const rlim_t files = raiseFileLimit();
    limits.maxConnections = m_maxConnections;
    // With --max-connections 10000 the process needs 10064 descriptors. If it may open 4096, the
    // limit becomes 4096 - 64 = 4032 and the log says so; otherwise accepting connections could
    // use up the descriptors the database and the log need.
    if (rlim_t(m_maxConnections) + kReservedFiles > files) {
        limits.maxConnections = int(std::max<rlim_t>(16, files - kReservedFiles));
        qWarning("zotipsd: the process may open %llu files, so at most %d connections are served at once (raise the hard limit, "
                 "\"ulimit -Hn\", for more)", static_cast<unsigned long long>(files), limits.maxConnections);
    }
    limits.maxConnectionsPerAddress = m_maxPerAddress;
    QString error;
    // Made to try the settings on this thread, where an error can still be printed and returned,
    // and to describe the database once the server runs. It is not the one requests use: the store
    // worker makes its own through the function below.
    const std::unique_ptr<SqlBackend> backend = SqlBackend::create(m_database, m_dataDir, &error);
    if (!backend) {
        m_err << "zotipsd: " << error << "\n";
        return kUsageError;
    }
    // The store thread of a PostgreSQL store spends a commit waiting for the server's answers
    // several times over; when it runs as soon as one comes, rather than after the HTTP thread's
    // turn, a commit takes less time, and so does every report waiting on it (on one core, 10 %
    // more reports a second in three interleaved runs). SQLite's work is the store thread's own,
    // and there the switches cost more than they gave (5 % fewer).
    const bool remoteDatabase = !m_database.isEmpty();
    // Before the store worker exists, so that threads it starts inherit the batch policy; for
    // PostgreSQL the call comes after its construction instead, and only this thread changes.
    // Moving either call across the constructor reverses the effect described above.
    if (!remoteDatabase)
        preferThroughput();
    // PostgreSQL commits one transaction while it reads the next: two in flight keep it busy while
    // a commit waits for its disk. SQLite takes one writer at a time.
    const int committers = remoteDatabase ? 2 : 1;
    // The function owns copies of the settings and touches nothing of this command object, so the
    // worker can call it from a thread of its own. Its error text can be dropped because the same
    // settings have just made a backend above.
    StoreWorker store(
        [database = m_database, dataDir = m_dataDir, keep = m_keepReportsDays]() -> std::unique_ptr<TipStore> {
            QString ignored;
            return makeStore(database, dataDir, keep, &ignored);
        },
        committers);
    if (remoteDatabase)
        preferThroughput();
    // Waits for one attempt, not for success. When opened() has finished with false the start
    // fails; when it is still unfinished the server goes on to listen although the database is not
    // open yet.
    store.firstAttempt().waitForFinished();
    if (store.opened().isFinished() && !store.opened().result()) {
        qCritical().noquote() << "zotipsd:" << store.openError();
        return kFailure;
    }
    SecretBox secrets;
    if (!readSecretKey(&secrets))
        return kUsageError;
    // Declared after the store because it holds a reference to it: locals are destroyed in reverse
    // order, so the server is gone before the store. The secrets and the public address are set
    // before listen(), after which requests may arrive.
    TipsServer server(store, auth);
    server.setSecrets(secrets);
    if (!m_publicUrl.isEmpty())
        server.setPublicUrl(m_publicUrl);
    const quint16 listening = server.listen(address, port, limits);
    // Tried only once the main address listens, so that listenError() still tells of the first
    // failure. 0 therefore stands for "not asked for" as well as "failed", and the next condition
    // tells them apart by m_metricsListen.
    const quint16 operations = listening == 0 || m_metricsListen.isEmpty() ? 0 : server.listenForOperations(metricsAddress, metricsPort);
    if (listening == 0 || (!m_metricsListen.isEmpty() && operations == 0)) {
        qCritical().noquote() << "zotipsd:" << server.listenError();
        return kFailure;
    }
    // The returned function is the one the timer runs, so SIGHUP and the timer share one memory of
    // what the file last gave. Signals are taken over only now: one that comes during the start
    // ends the process by its default action.
    const auto reloadToken = watchTokenFile(server, auth);
    handleSignals(reloadToken);
    // One line that scripts and tests wait for.
    m_out << ServerLog::line(QtInfoMsg, QStringLiteral("zotipsd listening on %1 port %2").arg(server.publicUrl()).arg(listening)) << Qt::endl;
    if (!m_metricsListen.isEmpty())
        m_out << ServerLog::line(QtInfoMsg, QStringLiteral("zotipsd metrics, readiness and health without the token on port %1").arg(operations))
              << Qt::endl;
    m_err << ServerLog::line(QtInfoMsg, QStringLiteral("zotipsd: database %1, schema version %2").arg(backend->description()).arg(SqlTipStore::builtSchemaVersion()))
          << Qt::endl;
    if (!auth.enabled())
        qWarning("zotipsd: no --admin-token-file, so the admin API and the dashboard refuse every request");
    const int exitCode = QCoreApplication::exec();
    // Only starts the countdown and returns. The waiting itself happens when the server and the
    // store are destroyed on leaving this method; if that finishes in time, the process ends with
    // exitCode and the countdown never comes to its end.
    endWithin(kStopGrace);
    return exitCode;
}

// The stop waits for the answers still awaited (each given by its deadline at the latest) and
// commits the reports queued. A store that is still held past that, by a database that does not
// answer or a file another process keeps locked, is left behind: nothing it was doing was
// answered 2xx, so nothing is lost that a client was told was kept.
void ZotipsdCommand::endWithin(std::chrono::milliseconds grace)
{
    // A shorter grace could end the process while an answer was still within its time. The check
    // is on the constant, not on the argument, so a caller passing another duration is not covered
    // by it.
    static_assert(kStopGrace > StoreWorker::kAnswerDeadline, "the stop outlasts every answer's deadline");
    // Detached, as nothing may wait for it: joining would make every stop last the whole grace.
    std::thread([grace] {
        std::this_thread::sleep_for(grace);
        qWarning("zotipsd: the database kept the stop from ending within %lld s; ending without it (no report answered 2xx is lost)",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(grace).count()));
        // Ends the process without running destructors or exit handlers, since those would wait
        // for the very thread that is stuck. The exit code 1 tells a service manager that the stop
        // was not orderly.
        std::_Exit(kFailure);
    }).detach();
}

// The token file is read again every few seconds and on SIGHUP; a changed token replaces the old
// one at once, and a file that is no longer good turns the admin off until it is.
std::function<void()> ZotipsdCommand::watchTokenFile(TipsServer &server, const AdminAuth &started)
{
    if (m_tokenFile.isEmpty())
        return [] {};
    // What the file gave when it was read last: a token, or why none.
    struct Seen
    {
        // Empty when the file could not be used at the last reading; why then holds the reason.
        std::optional<AdminAuth> auth;
        QString why;
    };
    // Starts from the token serve() read, so the first rereading of an unchanged file does
    // nothing, while a change made during the start is still noticed. Shared because the function
    // is copied into the timer and the signal handling, and both copies must see the same state.
    // Both run on the main thread, so no lock is needed.
    auto seen = std::make_shared<Seen>(Seen{started, {}});
    auto reload = [this, &server, seen] {
        QString why;
        const std::optional<AdminAuth> read = AdminAuth::fromTokenFile(m_tokenFile, &why);
        // Both parts count. An unchanged token must not be set again, and a file that stays bad
        // for the same reason is logged once rather than at every tick; when the reason changes,
        // the new one is logged.
        if (read == seen->auth && why == seen->why)
            return;
        *seen = {read, why};
        if (!read) {
            server.setAuth(AdminAuth());
            qWarning().noquote() << "zotipsd: the admin API and the dashboard refuse every request:" << why;
            return;
        }
        server.setAuth(*read);
        qInfo().noquote() << "zotipsd: read a new admin token from" << m_tokenFile + QStringLiteral("; sessions signed with the old one have ended");
    };
    // Owned by the application, not by the server, which the function holds by reference. The
    // server therefore has to live for as long as the event loop that fires this timer, as it does
    // in serve().
    auto *timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, reload);
    timer->start(kTokenRereadMs);
    return reload;
}

int ZotipsdCommand::storeCommand(const QStringList &words)
{
    const QString command = words.join(QLatin1Char(' '));
    // Decided before the store is opened, so that a mistyped command neither creates nor upgrades
    // a database. The branches further down rely on it: they read words.at(1) and words.at(2)
    // without checking the count again.
    const bool known = (words.size() == 3 && (command.startsWith(QLatin1String("tip add ")) || command.startsWith(QLatin1String("tip import "))
                                              || command.startsWith(QLatin1String("image add ")) || words.first() == QLatin1String("figures")
                                              || words.first() == QLatin1String("preview")))
                       || command == QLatin1String("tip list") || command == QLatin1String("tip export") || command == QLatin1String("tip archive")
                       || isTipChange(words) || (words.size() == 2 && words.first() == QLatin1String("figures"));
    if (!known)
        return unknownCommand(words);
    int failed = 0;
    const std::unique_ptr<SqlTipStore> store = openStore(&failed);
    if (!store)
        return failed;
    TipAdmin admin(*store, nullptr, commandLineOperator());
    TipAdmin::Answer answer;
    if (command == QLatin1String("tip list")) {
        answer = admin.listTips();
    } else if (command == QLatin1String("tip archive")) {
        answer = admin.archivedTips();
    } else if (command == QLatin1String("tip export")) {
        answer = admin.listTips();
        // Prints one compact document per line, the form tip import reads, and so leaves without
        // printed(). A failed listing falls through to it and is reported like any other error.
        if (answer.status < 400) {
            for (const QJsonValue &tip : answer.body.toArray())
                m_out << QJsonDocument(tip.toObject()).toJson(QJsonDocument::Compact) << "\n";
            return 0;
        }
    } else if (words.first() == QLatin1String("figures") && words.size() == 2) {
        answer = admin.tagFigures(words.at(1), m_day);
    } else if (isTipChange(words)) {
        answer = changeTip(admin, words);
    } else if (words.first() == QLatin1String("figures")) {
        answer = admin.figures(words.at(1), words.at(2), m_day);
    } else if (words.first() == QLatin1String("preview")) {
        answer = preview(admin, words.at(1), words.at(2));
    } else {
        // What is left here is tip add, tip import and image add, each with a file as third word.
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
            answer = admin.addImage(QFileInfo(file).fileName(), bytes, PictureCheck::check(bytes), publicUrl);
            // Nothing here knows where the server runs: an address on the default one is a guess.
            if (answer.status < 400 && m_publicUrl.isEmpty() && !m_listenGiven)
                m_err << "zotipsd: the picture's address is on " << publicUrl
                      << ", where \"zotipsd serve\" listens by default; give --public-url URL (or the server's --listen) for another\n";
        }
    }
    return printed(answer);
}

// Gives an open store, or null with *exitCode set: 2 when the settings name no usable database, 1
// when it could not be opened. On success *exitCode is left alone. The database's description goes
// to standard error, so standard output holds nothing but the command's result.
std::unique_ptr<SqlTipStore> ZotipsdCommand::openStore(int *exitCode)
{
    QString error;
    std::unique_ptr<SqlTipStore> store = makeStore(m_database, m_dataDir, 0, &error);
    if (!store) {
        m_err << "zotipsd: " << error << "\n";
        *exitCode = kUsageError;
        return nullptr;
    }
    if (!store->open()) {
        m_err << "zotipsd: " << store->lastError() << "\n";
        *exitCode = kFailure;
        return nullptr;
    }
    m_err << "zotipsd: database " << store->description() << Qt::endl;
    return store;
}

int ZotipsdCommand::userCommand(const QStringList &words)
{
    static const QStringList withName = {QStringLiteral("add"), QStringLiteral("disable"), QStringLiteral("enable"), QStringLiteral("reset"),
                                         QStringLiteral("delete"), QStringLiteral("end-sessions"), QStringLiteral("second-factor"),
                                         QStringLiteral("second-factor-off")};
    // value() gives an empty string for a missing word where at() would be out of range, so the
    // words can be read before their number is checked.
    const QString verb = words.value(1);
    const bool known = (words.size() == 2 && verb == QLatin1String("list")) || (words.size() == 3 && withName.contains(verb))
                       || (words.size() == 4 && verb == QLatin1String("role"));
    if (!known)
        return unknownCommand(words);
    const QString name = words.value(2);
    // Looked up for every verb but required only for add and role. The check below is what makes
    // *role valid further down; a new verb that uses the role has to be added to it.
    const std::optional<Role> role = roleNamed(verb == QLatin1String("role") ? words.value(3) : m_role);
    if ((verb == QLatin1String("add") || verb == QLatin1String("role")) && !role) {
        m_err << "zotipsd: an account's role is viewer, editor or admin\n";
        return kUsageError;
    }
    if (verb == QLatin1String("add") && !AccountAdmin::whyBadName(name).isEmpty()) {
        m_err << "zotipsd: " << AccountAdmin::whyBadName(name) << "\n";
        return kUsageError;
    }
    int failed = 0;
    const std::unique_ptr<SqlTipStore> store = openStore(&failed);
    if (!store)
        return failed;
    AccountAdmin accounts(*store, commandLineOperator());
    AccountAdmin::Answer answer;
    if (verb == QLatin1String("list")) {
        answer = accounts.listAccounts();
    } else if (verb == QLatin1String("disable") || verb == QLatin1String("enable")) {
        answer = accounts.setEnabled(name, verb == QLatin1String("enable"));
    } else if (verb == QLatin1String("role")) {
        answer = accounts.setRole(name, *role);
    } else if (verb == QLatin1String("delete")) {
        answer = accounts.deleteAccount(name);
    } else if (verb == QLatin1String("end-sessions")) {
        answer = accounts.endSessions(name);
    } else if (verb == QLatin1String("second-factor")) {
        SecretBox secrets;
        // Without --secret-key-file this succeeds and leaves the box empty, which
        // setUpSecondFactor() is then given. Only a file that was named and cannot be used stops
        // here.
        if (!readSecretKey(&secrets))
            return kUsageError;
        answer = accounts.setUpSecondFactor(name, secrets);
    } else if (verb == QLatin1String("second-factor-off")) {
        answer = accounts.removeSecondFactor(name);
    } else {
        // Only add and reset arrive here. The password is asked for after the store was opened, so
        // nobody types one for a database that cannot be reached, and only its hash is handed on.
        QString why;
        const std::optional<QByteArray> password = readNewPassword(name, &why);
        if (!password) {
            m_err << "zotipsd: " << why << "\n";
            return kFailure;
        }
        const QByteArray hash = PasswordHasher().hash(*password);
        answer = verb == QLatin1String("add") ? accounts.addAccount(name, *role, hash) : accounts.resetPassword(name, hash);
    }
    return printed(answer);
}

int ZotipsdCommand::unknownCommand(const QStringList &words)
{
    m_err << "zotipsd: unknown command \"" << words.join(QLatin1Char(' ')) << "\"" << kUsage;
    return kUsageError;
}

// The common end of the commands: answers use HTTP status codes, as the admin API does, and
// everything from 400 up goes to standard error with exit code 1. Output piped into another
// program thus never carries an error text.
int ZotipsdCommand::printed(const TipAdmin::Answer &answer)
{
    (answer.status < 400 ? m_out : m_err) << jsonText(answer.body);
    return answer.status < 400 ? 0 : kFailure;
}

// True without a key file too, with *secrets untouched, as second factors are optional. A named
// file that cannot be read gives false and an empty box, so a wrong path is not mistaken for
// running without a key.
bool ZotipsdCommand::readSecretKey(SecretBox *secrets)
{
    if (m_secretKeyFile.isEmpty())
        return true;
    QString why;
    const std::optional<SecretBox> read = SecretBox::fromKeyFile(m_secretKeyFile, &why);
    if (!read)
        m_err << "zotipsd: " << why << "\n";
    *secrets = read.value_or(SecretBox());
    return read.has_value();
}

int ZotipsdCommand::tokenCommand(const QStringList &words)
{
    const QString verb = words.value(1);
    bool isNumber = false;
    // For add and list the third word is a name and the conversion usually fails; that matters
    // only for revoke, which the check below ties to a number of at least 1.
    const qint64 id = words.value(2).toLongLong(&isNumber);
    const bool known = (words.size() == 4 && verb == QLatin1String("add")) || (words.size() <= 3 && verb == QLatin1String("list"))
                       || (words.size() == 3 && verb == QLatin1String("revoke"));
    if (!known || (verb == QLatin1String("revoke") && (!isNumber || id < 1)))
        return unknownCommand(words);
    int failed = 0;
    const std::unique_ptr<SqlTipStore> store = openStore(&failed);
    if (!store)
        return failed;
    AccountAdmin accounts(*store, commandLineOperator());
    // list without a name passes an empty string, which asks for the tokens of all accounts.
    const AccountAdmin::Answer answer = verb == QLatin1String("add")    ? accounts.addToken(words.at(2), words.at(3))
                                        : verb == QLatin1String("list") ? accounts.listTokens(words.value(2))
                                                                        : accounts.revokeToken(id, {});
    return printed(answer);
}

int ZotipsdCommand::audit()
{
    int failed = 0;
    const std::unique_ptr<SqlTipStore> store = openStore(&failed);
    if (!store)
        return failed;
    if (m_auditVerify) {
        const std::optional<AuditLog::Verdict> verdict = AuditLog(*store).verify();
        if (!verdict) {
            m_err << "zotipsd: " << store->lastError() << "\n";
            return kFailure;
        }
        // firstBroken is 0 when the chain holds. Otherwise the result also names the entry and the
        // reason, goes to standard error and gives exit code 1, so a scheduled check needs to look
        // at the exit code only.
        QJsonObject result{{QStringLiteral("sound"), verdict->firstBroken == 0}, {QStringLiteral("entries"), verdict->entries}};
        if (verdict->firstBroken != 0) {
            result.insert(QStringLiteral("firstBroken"), verdict->firstBroken);
            result.insert(QStringLiteral("why"), verdict->why);
        }
        (verdict->firstBroken == 0 ? m_out : m_err) << jsonText(result);
        return verdict->firstBroken == 0 ? 0 : kFailure;
    }
    AuditFilter filter = m_auditFilter;
    filter.oldestFirst = true;
    // Read page by page, so a long audit is never in memory as a whole. Each page starts after the
    // last id printed: 2500 entries come as 1000, 1000 and 500, and the short page ends the loop.
    // With exactly 2000 a third, empty page ends it.
    filter.limit = 1000;
    for (;;) {
        const std::optional<QList<AuditEntry>> entries = store->operators().auditEntries(filter);
        if (!entries) {
            // Pages printed before the failure stay printed, so the exit code and not the output
            // tells whether the audit is complete.
            m_err << "zotipsd: " << store->lastError() << "\n";
            return kFailure;
        }
        for (const AuditEntry &entry : *entries)
            m_out << QJsonDocument(entry.toJson()).toJson(QJsonDocument::Compact) << "\n";
        if (entries->size() < filter.limit)
            return 0;
        // Reached only after a full page, so there is a last entry to take the id from. This needs
        // the oldest-first order set above; in the other order the last entry would be the oldest
        // one and the pages would not move on.
        filter.afterId = entries->constLast().id;
    }
}

TipAdmin::Answer ZotipsdCommand::changeTip(TipAdmin &admin, const QStringList &words)
{
    bool isNumber = false;
    // Ids start at 1. Text, 0 and negative numbers get a 400 here, which printed() turns into exit
    // code 1, rather than a search for a tip that cannot exist.
    const qint64 id = words.at(2).toLongLong(&isNumber);
    if (!isNumber || id < 1)
        return {400, QJsonObject{{QStringLiteral("error"), QStringLiteral("a tip's id is a number, as tip list shows it")}}};
    if (words.at(1) == QLatin1String("delete"))
        return admin.deleteTip(id);
    if (words.at(1) == QLatin1String("restore"))
        return admin.restoreTip(id);
    if (words.at(1) == QLatin1String("duplicate"))
        return admin.duplicateTip(id);
    // With delete, restore and duplicate handled, isTipChange() leaves only enable, disable and
    // edit. What is not edit is therefore one of the two switches.
    if (words.at(1) != QLatin1String("edit"))
        return admin.setEnabled(id, words.at(1) == QLatin1String("enable"));
    QFile file(words.at(3));
    if (!file.open(QIODevice::ReadOnly))
        return {400, QJsonObject{{QStringLiteral("error"), QStringLiteral("cannot read %1").arg(words.at(3))}}};
    return admin.updateTip(id, file.readAll());
}

TipAdmin::Answer ZotipsdCommand::preview(TipAdmin &admin, const QString &tipFile, const QString &pngFile)
{
    QFile file(tipFile);
    if (!file.open(QIODevice::ReadOnly))
        return {400, QJsonObject{{QStringLiteral("error"), QStringLiteral("cannot read %1").arg(tipFile)}}};
    PreviewTip tip;
    // Checks the document and fills in the tip to draw; its answer is kept because the success
    // result below is built on its body.
    TipAdmin::Answer answer = admin.previewTip(file.readAll(), tip);
    if (answer.status >= 400)
        return answer;
    const PopupPreview preview;
    const QByteArray png = preview.png(tip);
    // QSaveFile writes to a temporary file and puts it in place at commit(). A failed or short
    // write thus leaves an earlier picture under that name as it was, and nothing is opened at all
    // when the drawing itself failed.
    QSaveFile out(pngFile);
    // Three outcomes are told apart: the preview reports an error of its own, it gives no bytes
    // because the module would show no popup, or the file cannot be written. Order matters, since
    // empty bytes mean "no popup" only when there was no error.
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

// Does not go through openStore(): the store's check() is the first call made on it, and open() is
// not called here. Exit code 0 means that nothing was listed; an oversized tip or a refused
// picture makes the result unsound just as damage does.
int ZotipsdCommand::check()
{
    QString error;
    const std::unique_ptr<SqlTipStore> store = makeStore(m_database, m_dataDir, 0, &error);
    if (!store) {
        m_err << "zotipsd: " << error << "\n";
        return kUsageError;
    }
    m_err << "zotipsd: database " << store->description() << Qt::endl;
    std::optional<QStringList> problems = store->check();
    if (!problems) {
        m_err << "zotipsd: " << store->lastError() << "\n";
        return kFailure;
    }
    // Tips stored before the bounds of their size held: served as they are, but to be made smaller.
    const std::optional<QList<QJsonObject>> tips = problems->isEmpty() ? store->tips() : std::nullopt;
    if (problems->isEmpty() && !tips)
        problems->append(QStringLiteral("the tips cannot be read: %1").arg(store->lastError()));
    for (const QJsonObject &document : tips.value_or(QList<QJsonObject>())) {
        // A document that does not parse as a tip gives no size error and is passed over here.
        const std::optional<TipDocument> tip = TipDocument::fromJson(document, nullptr);
        const QString tooLarge = tip ? tip->sizeError() : QString();
        if (!tooLarge.isEmpty())
            problems->append(QStringLiteral("tip %1 (%2_%3) is too large to be saved again: %4; it is served as it is")
                                 .arg(tip->id).arg(tip->propertyTag(), tip->propertyTagNum(), tooLarge));
    }
    // Images stored before their pictures' checks held: served as they are, but to be replaced.
    const std::optional<QStringList> images = problems->isEmpty() ? store->imageNames() : std::nullopt;
    for (const QString &name : images.value_or(QStringList())) {
        const std::optional<StoredImage> image = store->image(name);
        // Empty bytes mean that there is no image of that name, for example one removed after the
        // names were listed, and so nothing to check.
        const QString refused = image && !image->bytes.isEmpty() ? PictureCheck::check(image->bytes).error : QString();
        if (!refused.isEmpty())
            problems->append(QStringLiteral("image %1 is refused as a picture: %2; it is served as it is").arg(name, refused));
    }
    const QJsonObject result{{QStringLiteral("sound"), problems->isEmpty()}, {QStringLiteral("problems"), QJsonArray::fromStringList(*problems)}};
    (problems->isEmpty() ? m_out : m_err) << jsonText(result);
    return problems->isEmpty() ? 0 : kFailure;
}

// The copy is written beside the file named, under a name of its own, and takes that name only once
// it is whole and on the disk: a backup cut short leaves no file that looks like one. An existing
// file is never replaced, so that no backup lands on the database it copies, or on an earlier one.
int ZotipsdCommand::backup(const QString &path)
{
    QString error;
    const std::unique_ptr<SqlTipStore> store = makeStore(m_database, m_dataDir, 0, &error);
    if (!store) {
        m_err << "zotipsd: " << error << "\n";
        return kUsageError;
    }
    if (QFileInfo::exists(path)) {
        m_err << "zotipsd: " << path << " exists; a backup goes into a new file\n";
        return kFailure;
    }
    m_err << "zotipsd: database " << store->description() << Qt::endl;
    // In the target's own folder, hence on the same file system, where a rename is one step and no
    // copying. The X's are replaced by Qt to make the name unique. Until setAutoRemove(false) the
    // file deletes itself when this method returns, which clears up after each failure below.
    QTemporaryFile partial(QFileInfo(path).absoluteFilePath() + QStringLiteral(".partial-XXXXXX"));
    if (!partial.open()) {
        m_err << "zotipsd: cannot write beside " << path << ": " << partial.errorString() << "\n";
        return kFailure;
    }
    // The file is opened first because only that fixes its name; the store then writes to it by
    // name.
    if (!store->backup(partial.fileName())) {
        m_err << "zotipsd: " << store->lastError() << "\n";
        return kFailure;
    }
    // In this order: the bytes reach the disk before the name does, so a power cut cannot leave
    // the final name on a half-written file. fsync() acts on the file and not on one descriptor,
    // so it covers what the store wrote under that name.
    if (::fsync(partial.handle()) != 0 || !partial.rename(path)) {
        m_err << "zotipsd: cannot keep the backup as " << path << ": " << partial.errorString() << "\n";
        return kFailure;
    }
    // After the rename the object stands for the finished backup, which its destructor would
    // otherwise delete.
    partial.setAutoRemove(false);
    m_out << jsonText(QJsonObject{{QStringLiteral("backup"), QFileInfo(path).absoluteFilePath()}});
    return 0;
}

} // namespace zotipsd
