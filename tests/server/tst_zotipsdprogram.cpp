// SPDX-License-Identifier: Apache-2.0
#include "httpclient.h"
#include "testimage.h"
#include "zotipsdprocess.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <memory>

namespace {

// init writes it to the token file of each test, and clients that use the admin routes set the
// same value.
const QByteArray kToken = "program-token-0123456789abcdefghij";

// Text that does not parse gives a null document, whose members read as empty, 0 or false. A
// command with broken output therefore fails at the comparison that follows, not here.
QJsonDocument jsonOf(const QByteArray &text)
{
    return QJsonDocument::fromJson(text);
}

} // namespace

// The zotipsd program: its subcommands on the same store as the server, and what an answered
// report is worth when the process dies.
class TstZotipsdProgram : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void subcommandsShareTheServersStore();
    void subcommandErrors_data();
    void subcommandErrors();
    void operatorAccountsAreManagedFromTheCommandLine();
    void apiTokensAreMadeListedAndRevokedFromTheCommandLine();
    void aSecondFactorIsSetUpAndTakenAway();
    void theAuditPrintsJsonLinesAndVerifiesItsChain_data();
    void theAuditPrintsJsonLinesAndVerifiesItsChain();
    void tipsAreEditedDisabledEnabledAndDeleted();
    void figuresOfEveryNumberOfATag();
    void imageAddRefusesWhatIsNoImage();
    void imageAddSaysWhenItsAddressIsTheDefault_data();
    void imageAddSaysWhenItsAddressIsTheDefault();
    void everySubcommandNamesItsDatabaseOnStderr_data();
    void everySubcommandNamesItsDatabaseOnStderr();
    void everyAnsweredReportSurvivesAKill();
    void aStopCommitsWhatIsQueued();
    void threeServersStartAtOnceOnAFreshFolder();
    void aDamagedFileIsRefusedAtStart();
    void damageFoundWhileRunningIsAnswered503();
    void storageMessagesNameTheFolderAndTheReason();
    void tipsExportedAreImportedAgain();
    void importRefusesABadFileWhole_data();
    void importRefusesABadFileWhole();
    void aListenFailureSaysWhyAndWhatToDo_data();
    void aListenFailureSaysWhyAndWhatToDo();
    void operationsRoutesAndTheirToken_data();
    void operationsRoutesAndTheirToken();
    void metricsCountWhatWasServed();
    void jsonLogIsOneObjectPerLine();

private:
    QString writeFile(const QString &name, const QByteArray &content);
    // Appended to the arguments of commands and servers alike, so that they open the same
    // data/zotipsd.sqlite. The tests only name this folder; the first zotipsd process to run makes
    // it.
    QStringList storage() const { return {"--data-dir", m_folder->filePath("data")}; }

    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_tokenFile;
};

// Qt Test calls this before each test function and each data row, so every row starts with an
// empty store and ids that count from 1. Replacing the pointer deletes the folder of the row
// before.
void TstZotipsdProgram::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    m_tokenFile = ZotipsdProcess::writeTokenFile(m_folder->path(), kToken);
}

// Returns the full path, ready to be a command argument. The file is flushed and closed when the
// QFile goes out of scope here, so a process started afterwards reads all of it. A file of the
// same name is overwritten.
QString TstZotipsdProgram::writeFile(const QString &name, const QByteArray &content)
{
    QFile file(m_folder->filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return file.fileName();
}

// Checks the shared store in both directions: a tip and a picture added by commands are served by
// a server started later, and a click reported to that server is read by the figures command while
// the server still runs.
void TstZotipsdProgram::subcommandsShareTheServersStore()
{
    const QString tipFile = writeFile("tip.json", R"({"propertyTag":"cli","propertyTagNum":"7","tipsStyle":1,"tipsContent":"From a script"})");
    ZotipsdProcess::Result added = ZotipsdProcess::run(QStringList{"tip", "add", tipFile} + storage());
    QCOMPARE(added.exitCode, 0);
    QCOMPARE(jsonOf(added.out)["propertyTag"].toString(), QStringLiteral("cli"));
    const qint64 id = jsonOf(added.out)["id"].toInteger();
    QVERIFY(id > 0);

    const QString imageFile = writeFile("logo.png", TestImage::encoded(Qt::green));
    const ZotipsdProcess::Result image = ZotipsdProcess::run(QStringList{"image", "add", imageFile, "--public-url", "http://tips.example"} + storage());
    QCOMPARE(image.exitCode, 0);
    const QString url = jsonOf(image.out)["url"].toString();
    QVERIFY2(url.startsWith("http://tips.example/img/logo-"), qPrintable(url));

    ZotipsdProcess server;
    QVERIFY2(server.start(storage(), m_tokenFile), qPrintable(server.output()));
    HttpClient client(server.url());
    QCOMPARE(client.get("/tipsConf/getTipsInfo.do?zouid=1").json()["data"]["tipsContent"].toString(), QStringLiteral("From a script"));
    QCOMPARE(client.get(url.mid(QStringLiteral("http://tips.example").size())).body, TestImage::encoded(Qt::green));
    // cli_7 is the tip's tag and number joined by an underscore, so this click belongs to the
    // figures asked for below as cli and 7.
    QCOMPARE(client.get("/data.do?act=/event&session_id=&eid=click/channel_tips/cli_7/1").status, 200);

    const ZotipsdProcess::Result listed = ZotipsdProcess::run(QStringList{"tip", "list"} + storage());
    QCOMPARE(listed.exitCode, 0);
    QCOMPARE(jsonOf(listed.out).array().size(), 1);
    QCOMPARE(jsonOf(listed.out)[0]["id"].toInteger(), id);
    const ZotipsdProcess::Result figures = ZotipsdProcess::run(QStringList{"figures", "cli", "7"} + storage());
    QCOMPARE(figures.exitCode, 0);
    // The whole object is compared, so an extra or missing member fails too. The click carried no
    // session id: sessions stays 0, and the first and last day are null, which is what a default
    // QJsonValue stands for.
    QCOMPARE(jsonOf(figures.out).object(),
             (QJsonObject{{"pop", 0}, {"click", 1}, {"close", 0}, {"disappear", 0}, {"sessions", 0}, {"sessionsFirstDay", QJsonValue()},
                          {"sessionsLastDay", QJsonValue()}}));
}

// Exit code 2 goes with a command line that cannot be used, such as an unknown command or a
// malformed --listen. Code 1 goes with a command that is understood but cannot be carried out,
// such as a missing file or a password that is too short. A malformed --day counts as the second
// kind. The message is a part of the expected stderr, not all of it.
void TstZotipsdProgram::subcommandErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("no command") << QStringList{} << 2 << QByteArray("a command is needed");
    QTest::newRow("unknown command") << QStringList{"tip", "remove", "1"} << 2 << QByteArray("unknown command");
    QTest::newRow("missing file") << QStringList{"tip", "add", "/nonexistent/tip.json"} << 1 << QByteArray("cannot read");
    QTest::newRow("bad database address") << QStringList{"tip", "list", "--database", "mysql://x/y"} << 2 << QByteArray("postgresql://");
    QTest::newRow("bad listen address") << QStringList{"serve", "--listen", "nowhere"} << 2 << QByteArray("HOST:PORT");
    QTest::newRow("retention of no days") << QStringList{"serve", "--keep-reports-days", "0"} << 2 << QByteArray("--keep-reports-days");
    QTest::newRow("bad log format") << QStringList{"serve", "--log-format", "xml"} << 2 << QByteArray("--log-format");
    QTest::newRow("bad metrics address") << QStringList{"serve", "--metrics-listen", "here:there"} << 2 << QByteArray("[HOST:]PORT");
    QTest::newRow("bad figures day") << QStringList{"figures", "a", "1", "--day", "2026"} << 1 << QByteArray("eight digits");
    QTest::newRow("an account without a role") << QStringList{"user", "add", "ann"} << 2 << QByteArray("viewer, editor or admin");
    QTest::newRow("an account of an unknown role") << QStringList{"user", "add", "ann", "--role", "owner"} << 2
                                                   << QByteArray("viewer, editor or admin");
    QTest::newRow("an account named as the token's sign-in") << QStringList{"user", "add", "token", "--role", "admin"} << 2
                                                             << QByteArray("admin token file's sign-in");
    QTest::newRow("an account name with a capital") << QStringList{"user", "add", "Ann", "--role", "viewer"} << 2 << QByteArray("1 to 64 of a-z");
    // The password is one word too many, which makes the whole command unknown. It is not taken as
    // a password with a warning.
    QTest::newRow("a password on the command line") << QStringList{"user", "add", "ann", "secret-password", "--role", "viewer"} << 2
                                                    << QByteArray("unknown command");
    // --password-stdin-test does not reach zotipsd: subcommandErrors removes it and feeds the word
    // after it to standard input. The 9 characters are one short of the least length of 10.
    QTest::newRow("a password of 9 characters") << QStringList{"user", "add", "ann", "--role", "viewer", "--password-stdin-test", "123456789"}
                                                << 1 << QByteArray("at least 10 characters");
    QTest::newRow("a role change to nothing") << QStringList{"user", "role", "ann", "boss"} << 2 << QByteArray("viewer, editor or admin");
    // The store is empty, so there is no account ann either. The expected message is about the
    // key, which shows that the missing key is reported before the missing account.
    QTest::newRow("a second factor without its key") << QStringList{"user", "second-factor", "ann"} << 1 << QByteArray("--secret-key-file");
    // /etc/hostname is normally readable by every user, which is what this row needs. The file is
    // refused for its permissions with code 2, unlike the missing option in the row before.
    QTest::newRow("a second factor under a key file others may read") << QStringList{"user", "second-factor", "ann", "--secret-key-file", "/etc/hostname"}
                                                                   << 2 << QByteArray("secret key file");
    QTest::newRow("a token for no account") << QStringList{"token", "add", "nobody", "ci"} << 1 << QByteArray("no account nobody");
    // "first" is no number, so the command is not recognised and gives 2. The 9 in the next row is
    // well formed but matches no token, which gives 1.
    QTest::newRow("a token revoked by no number") << QStringList{"token", "revoke", "first"} << 2 << QByteArray("unknown command");
    QTest::newRow("a token revoked that is not there") << QStringList{"token", "revoke", "9"} << 1 << QByteArray("no token 9");
}

void TstZotipsdProgram::subcommandErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);
    // What a password prompt reads arrives on standard input.
    QByteArray input;
    // Both the marker and its value are taken out, so a row with "123456789" sends those
    // characters and a line end to standard input. Rows without the marker send nothing.
    if (const qsizetype given = arguments.indexOf("--password-stdin-test"); given >= 0) {
        input = arguments.at(given + 1).toUtf8() + '\n';
        arguments.remove(given, 2);
    }
    const ZotipsdProcess::Result result = ZotipsdProcess::run(arguments + storage(), input);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(message), result.err.constData());
}

// The password comes on standard input, never in the arguments; a hash of it is kept, with its
// parameters.
void TstZotipsdProgram::operatorAccountsAreManagedFromTheCommandLine()
{
    const QByteArray password = "a password of 10+ characters";
    const ZotipsdProcess::Result added = ZotipsdProcess::run(QStringList{"user", "add", "ann", "--role", "editor"} + storage(), password + "\n");
    QVERIFY2(added.exitCode == 0, added.err.constData());
    QCOMPARE(jsonOf(added.out)["role"].toString(), QStringLiteral("editor"));
    // The same name with another role must fail and not change the role. Otherwise adding an
    // account twice would quietly alter its rights.
    const ZotipsdProcess::Result again = ZotipsdProcess::run(QStringList{"user", "add", "ann", "--role", "viewer"} + storage(), password + "\n");
    QCOMPARE(again.exitCode, 1);
    QVERIFY2(again.err.contains("there is an account ann already"), again.err.constData());
    QCOMPARE(ZotipsdProcess::run(QStringList{"user", "add", "bob", "--role", "viewer"} + storage(), "another password\n").exitCode, 0);

    QCOMPARE(jsonOf(ZotipsdProcess::run(QStringList{"user", "role", "ann", "admin"} + storage()).out)["role"].toString(), QStringLiteral("admin"));
    // The default of true is the opposite of the expected value, so that an answer without the
    // member fails instead of passing as false. Other checks for a disabled tip or account do the
    // same.
    QCOMPARE(jsonOf(ZotipsdProcess::run(QStringList{"user", "disable", "bob"} + storage()).out)["enabled"].toBool(true), false);
    QCOMPARE(ZotipsdProcess::run(QStringList{"user", "reset", "ann"} + storage(), "the next password\n").exitCode, 0);
    const QJsonArray accounts = jsonOf(ZotipsdProcess::run(QStringList{"user", "list"} + storage()).out).array();
    QCOMPARE(accounts.size(), 2);
    // The positions matter: ann is expected first and bob second, so the check on accounts[1]
    // looks at the account that was disabled above.
    QCOMPARE(accounts[0]["name"].toString(), QStringLiteral("ann"));
    QCOMPARE(accounts[1]["enabled"].toBool(true), false);
    // Looks both for the name of the database column and for the text that starts a hash, so a
    // hash listed under another member name would be found as well.
    QVERIFY(!accounts[0].toObject().contains("password_hash") && !QJsonDocument(accounts).toJson().contains("argon2"));
    {
        // Reads the stored row straight from the file, on a connection with a name of its own. The
        // inner block makes the query and the database object go away before removeDatabase, which
        // must not be called while they still use the connection.
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "accounts");
        database.setDatabaseName(m_folder->filePath("data/zotipsd.sqlite"));
        QVERIFY(database.open());
        QSqlQuery hash("SELECT password_hash FROM accounts WHERE name = 'ann'", database);
        QVERIFY(hash.next());
        // The prefix is the standard argon2 notation: version 19, 65536 KiB of memory, 3 passes, 1
        // lane. The password was reset above, so this is the hash of the second password, and the
        // check after it looks for a part of that one.
        QVERIFY2(hash.value(0).toString().startsWith("$argon2id$v=19$m=65536,t=3,p=1$"), qPrintable(hash.value(0).toString()));
        QVERIFY(!hash.value(0).toString().contains("next password"));
    }
    QSqlDatabase::removeDatabase("accounts");

    QCOMPARE(ZotipsdProcess::run(QStringList{"user", "delete", "bob"} + storage()).exitCode, 0);
    // bob was deleted just before, so each command that names him must fail with 1 and the same
    // message. None of them may bring the account back.
    for (const QStringList &missing : {QStringList{"user", "delete", "bob"}, QStringList{"user", "enable", "bob"},
                                       QStringList{"user", "role", "bob", "viewer"}}) {
        const ZotipsdProcess::Result refused = ZotipsdProcess::run(missing + storage());
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains("no account bob"), refused.err.constData());
    }
}

// The tip's figures stay when it is deleted; the server offers what the commands left.
// The token is printed when it is made and never again; the running server takes it at once and
// refuses it once revoked.
void TstZotipsdProgram::apiTokensAreMadeListedAndRevokedFromTheCommandLine()
{
    QCOMPARE(ZotipsdProcess::run(QStringList{"user", "add", "ann", "--role", "viewer"} + storage(), "ten or more characters\n").exitCode, 0);
    // A label of nothing but spaces is refused. The list further down must therefore hold one
    // token, not two.
    QCOMPARE(ZotipsdProcess::run(QStringList{"token", "add", "ann", "   "} + storage()).exitCode, 1);
    const ZotipsdProcess::Result made = ZotipsdProcess::run(QStringList{"token", "add", "ann", "monitoring"} + storage());
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const QByteArray token = jsonOf(made.out)["token"].toString().toLatin1();
    // The prefix zot_ takes 4 of the 47 characters and leaves 43 for the secret. token.mid(4) is
    // that secret part, which must turn up neither in the list nor in the audit.
    QVERIFY2(token.startsWith("zot_") && token.size() == 47, token.constData());
    ZotipsdProcess server;
    QVERIFY2(server.start(storage(), m_tokenFile), qPrintable(server.output()));
    HttpClient api(server.url());
    api.setToken(token);
    // ann is a viewer, so her token may read but not add a tip. The 403 means that the token was
    // accepted and the role was not enough; an unknown token gives 401, as it does after the
    // revocation.
    QCOMPARE(api.get("/admin/counters").status, 200);
    QCOMPARE(api.post("/admin/tips", R"({"propertyTag":"a","propertyTagNum":"1"})").status, 403);

    const ZotipsdProcess::Result listed = ZotipsdProcess::run(QStringList{"token", "list", "ann"} + storage());
    QCOMPARE(listed.exitCode, 0);
    const QJsonArray tokens = jsonOf(listed.out).array();
    QCOMPARE(tokens.size(), 1);
    QCOMPARE(tokens[0]["label"].toString(), QStringLiteral("monitoring"));
    QCOMPARE(tokens[0]["account"].toString(), QStringLiteral("ann"));
    QVERIFY(!listed.out.contains(token.mid(4)));
    const QString id = QString::number(tokens[0]["id"].toInteger());
    // The server runs on while another process revokes the token. The 401 for the very next
    // request shows that it needs neither a restart nor a waiting time to notice.
    QCOMPARE(ZotipsdProcess::run(QStringList{"token", "revoke", id} + storage()).exitCode, 0);
    QCOMPARE(api.get("/admin/counters").status, 401);
    QCOMPARE(jsonOf(ZotipsdProcess::run(QStringList{"token", "list"} + storage()).out).array().size(), 0);
    // Filtering by token finds both token.add and token.revoke, so the filter also takes the part
    // of a name before the dot.
    const QByteArray audit = ZotipsdProcess::run(QStringList{"audit", "--what", "token"} + storage()).out;
    QVERIFY2(audit.contains("\"token.add\"") && audit.contains("\"token.revoke\"") && !audit.contains(token.mid(4)), audit.constData());
}

// Printed once, sealed in the database under the key file's key, audited without the secret; the
// server started with the same key asks for the code.
void TstZotipsdProgram::aSecondFactorIsSetUpAndTakenAway()
{
    const QByteArray password = "ten or more characters";
    QCOMPARE(ZotipsdProcess::run(QStringList{"user", "add", "ann", "--role", "viewer"} + storage(), password + "\n").exitCode, 0);
    // writeTokenFile is told a folder but no file name, and m_folder already holds the admin
    // token's file. A second folder keeps the two files apart.
    QTemporaryDir keys;
    const QString keyFile = ZotipsdProcess::writeTokenFile(keys.path(), "the-second-factors-key-0123456789abcdef");
    const ZotipsdProcess::Result made = ZotipsdProcess::run(QStringList{"user", "second-factor", "ann", "--secret-key-file", keyFile} + storage());
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const QByteArray secret = jsonOf(made.out)["secret"].toString().toLatin1();
    QCOMPARE(secret.size(), 32);
    QCOMPARE(jsonOf(made.out)["recoveryCodes"].toArray().size(), 10);
    // The first and only account is ann. The list says that a second factor is set, and the audit
    // below records the same fact, but the secret is in neither.
    QCOMPARE(jsonOf(ZotipsdProcess::run(QStringList{"user", "list"} + storage()).out)[0]["secondFactor"].toBool(), true);
    const QByteArray audit = ZotipsdProcess::run(QStringList{"audit", "--what", "account.second-factor"} + storage()).out;
    QVERIFY2(audit.contains("\"secondFactor\":true") && !audit.contains(secret), audit.constData());
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "factors");
        database.setDatabaseName(m_folder->filePath("data/zotipsd.sqlite"));
        QVERIFY(database.open());
        QSqlQuery stored("SELECT totp_secret FROM accounts WHERE name = 'ann'", database);
        // The column must hold something, as an empty value would also pass the check that the
        // printed secret is not in it.
        QVERIFY(stored.next() && !stored.value(0).toString().isEmpty() && !stored.value(0).toString().contains(QString::fromLatin1(secret)));
    }
    QSqlDatabase::removeDatabase("factors");

    ZotipsdProcess server;
    QVERIFY2(server.start(storage() + QStringList{"--secret-key-file", keyFile}, m_tokenFile), qPrintable(server.output()));
    // While the factor is on, the password alone gives no sign-in, which signInAs shows by an
    // empty result. After second-factor-off the same call must succeed against the same running
    // server. Each call has its own HttpClient, so nothing carries over from the first attempt.
    QVERIFY(HttpClient(server.url()).signInAs("ann", password).isEmpty());
    // Taking the factor away needs no key file, unlike setting it up.
    QCOMPARE(ZotipsdProcess::run(QStringList{"user", "second-factor-off", "ann"} + storage()).exitCode, 0);
    QVERIFY(!HttpClient(server.url()).signInAs("ann", password).isEmpty());
}

// The SQL works on the three entries that the test makes first: entry 1 adds a tip, entry 2
// disables it and entry 3 adds an account. firstBroken is the id that --verify must name.
void TstZotipsdProgram::theAuditPrintsJsonLinesAndVerifiesItsChain_data()
{
    QTest::addColumn<QString>("tampering"); // run on the database after three changes
    QTest::addColumn<int>("firstBroken");   // 0: sound
    QTest::addColumn<QString>("why");
    QTest::newRow("untouched") << QString() << 0 << QString();
    QTest::newRow("a field edited") << "UPDATE audit SET who = 'someone else' WHERE id = 2" << 2 << "entry 2 is not what its hash says";
    QTest::newRow("a value before edited") << "UPDATE audit SET before_fields = '{\"enabled\":false}' WHERE id = 2" << 2
                                           << "entry 2 is not what its hash says";
    // The copied value is a genuine hash of this chain, but of entry 1. It must be checked against
    // the fields of entry 2, not just for being a known hash.
    QTest::newRow("a hash taken from another entry") << "UPDATE audit SET hash = (SELECT hash FROM audit WHERE id = 1) WHERE id = 2" << 2
                                                     << "entry 2 is not what its hash says";
    QTest::newRow("an entry taken out") << "DELETE FROM audit WHERE id = 2" << 2 << "entry 2 is missing";
    // Entries 1 and 2 still fit together perfectly. The loss shows only because the end of the
    // chain is known apart from the entries, hence the 3 for an entry that is no longer there.
    QTest::newRow("the last entry taken out") << "DELETE FROM audit WHERE id = 3" << 3 << "the chain ends at entry 3, but 2 entries are there";
    // Renumbering entry 3 to 2 closes the gap in the ids. It still holds the hash of the deleted
    // entry, though, while the entry now before it is 1.
    QTest::newRow("an entry's place taken by the next") << "DELETE FROM audit WHERE id = 2; UPDATE audit SET id = 2 WHERE id = 3" << 2
                                                        << "entry 2 does not hold the hash of the entry before it";
}

// Each change from the command line names the system user; --verify names the first entry that
// breaks the chain and fails.
void TstZotipsdProgram::theAuditPrintsJsonLinesAndVerifiesItsChain()
{
    QFETCH(QString, tampering);
    QFETCH(int, firstBroken);
    QFETCH(QString, why);
    // These three commands make the three audit entries that the rows count on. Another change
    // before the audit is printed would shift the ids in the SQL.
    QCOMPARE(ZotipsdProcess::run(QStringList{"tip", "add", writeFile("tip.json", R"({"propertyTag":"cli","propertyTagNum":"1"})")} + storage()).exitCode, 0);
    QCOMPARE(ZotipsdProcess::run(QStringList{"tip", "disable", "1"} + storage()).exitCode, 0);
    QCOMPARE(ZotipsdProcess::run(QStringList{"user", "add", "ann", "--role", "viewer"} + storage(), "ten or more characters\n").exitCode, 0);
    const ZotipsdProcess::Result printed = ZotipsdProcess::run(QStringList{"audit"} + storage());
    QCOMPARE(printed.exitCode, 0);
    // The output holds one object per line, oldest first, so index 1 is the tip.disable entry.
    const QList<QByteArray> lines = printed.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    const QJsonObject disabled = jsonOf(lines.at(1)).object();
    // "cli:" is 4 characters long, so a longer value means that a user name really follows it.
    QVERIFY2(disabled["who"].toString().startsWith("cli:") && disabled["who"].toString().size() > 4, lines.at(1).constData());
    QCOMPARE(disabled["what"].toString(), QStringLiteral("tip.disable"));
    QCOMPARE(disabled["subject"].toString(), QStringLiteral("tip:1"));
    // Only the third entry concerns an account, so the whole output is a single JSON object and
    // can be parsed in one go.
    QCOMPARE(jsonOf(ZotipsdProcess::run(QStringList{"audit", "--what", "account"} + storage()).out)["subject"].toString(),
             QStringLiteral("account:ann"));
    QVERIFY(!printed.out.contains("ten or more characters") && !printed.out.contains("argon2"));

    if (!tampering.isEmpty()) {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "tamper");
        database.setDatabaseName(m_folder->filePath("data/zotipsd.sqlite"));
        QVERIFY(database.open());
        // SQLite's driver runs one statement per exec, so a row with two is split here. Their
        // order counts: id 2 must be free before entry 3 can take it.
        for (const QString &statement : tampering.split("; ")) {
            QSqlQuery query(database);
            QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
        }
        database.close();
    }
    // The database object is gone by now, as removeDatabase requires. In the untouched row no such
    // connection was made, and the call does nothing.
    QSqlDatabase::removeDatabase("tamper");
    const ZotipsdProcess::Result verified = ZotipsdProcess::run(QStringList{"audit", "--verify"} + storage());
    QCOMPARE(verified.exitCode, firstBroken == 0 ? 0 : 1);
    // A sound verdict is printed on stdout, a broken one on stderr. There the line that names the
    // database comes first, so the JSON is read from the first brace on.
    const QJsonObject verdict = jsonOf(firstBroken == 0 ? verified.out : verified.err.mid(verified.err.indexOf('{'))).object();
    QCOMPARE(verdict["sound"].toBool(), firstBroken == 0);
    QCOMPARE(verdict["firstBroken"].toInt(), firstBroken);
    QVERIFY2(verdict["why"].toString().startsWith(why), qPrintable(verdict["why"].toString()));
}

// Takes one tip through edit, disable, enable, delete and restore. It is the first in an empty
// store, so its id is 1 throughout, and each command starts from the state that the one before it
// left.
void TstZotipsdProgram::tipsAreEditedDisabledEnabledAndDeleted()
{
    const QString first = writeFile("tip.json", R"({"propertyTag":"cli","propertyTagNum":"1","tipsContent":"first"})");
    QCOMPARE(ZotipsdProcess::run(QStringList{"tip", "add", first} + storage()).exitCode, 0);
    const QString second = writeFile("edit.json", R"({"propertyTag":"cli","propertyTagNum":"1","tipsContent":"second"})");
    const ZotipsdProcess::Result edited = ZotipsdProcess::run(QStringList{"tip", "edit", "1", second} + storage());
    QVERIFY2(edited.exitCode == 0, edited.err.constData());
    QCOMPARE(jsonOf(edited.out)["tipsContent"].toString(), QStringLiteral("second"));
    const ZotipsdProcess::Result disabled = ZotipsdProcess::run(QStringList{"tip", "disable", "1"} + storage());
    QVERIFY2(disabled.exitCode == 0, disabled.err.constData());
    QCOMPARE(jsonOf(disabled.out)["enabled"].toBool(true), false);
    // Disabling must leave the other fields as they were: the text is still the one set by the
    // edit.
    QCOMPARE(jsonOf(disabled.out)["tipsContent"].toString(), QStringLiteral("second"));
    {
        ZotipsdProcess server;
        QVERIFY2(server.start(storage(), m_tokenFile), qPrintable(server.output()));
        HttpClient client(server.url());
        // With the only tip disabled, the answer has no data member at all. The report that
        // follows is counted even so, and it is the 1 pop that the figures must still show after
        // the tip is deleted.
        QVERIFY(!client.get("/tipsConf/getTipsInfo.do?zouid=1").json().object().contains("data"));
        QCOMPARE(client.get("/data.do?act=/event&session_id=&eid=pop/channel_tips/cli_1/1").status, 200);
    }
    const ZotipsdProcess::Result enabled = ZotipsdProcess::run(QStringList{"tip", "enable", "1"} + storage());
    QCOMPARE(jsonOf(enabled.out)["enabled"].toBool(false), true);
    const ZotipsdProcess::Result deleted = ZotipsdProcess::run(QStringList{"tip", "delete", "1"} + storage());
    QVERIFY2(deleted.exitCode == 0, deleted.err.constData());
    QCOMPARE(jsonOf(ZotipsdProcess::run(QStringList{"tip", "list"} + storage()).out).array().size(), 0);
    QCOMPARE(jsonOf(ZotipsdProcess::run(QStringList{"figures", "cli", "1"} + storage()).out)["pop"].toInt(), 1);
    // The deleted tip still exists in the archive, but for these commands there is no tip 1 any
    // more. An edit or enable must not reach into the archive.
    for (const QStringList &again : {QStringList{"tip", "delete", "1"}, QStringList{"tip", "enable", "1"}, QStringList{"tip", "edit", "1", second}}) {
        const ZotipsdProcess::Result missing = ZotipsdProcess::run(again + storage());
        QCOMPARE(missing.exitCode, 1);
        QVERIFY2(missing.err.contains("no tip 1"), missing.err.constData());
    }
    // In the archive, its tag and number still taken, until it is restored, disabled.
    const QJsonArray archived = jsonOf(ZotipsdProcess::run(QStringList{"tip", "archive"} + storage()).out).array();
    QCOMPARE(archived.size(), 1);
    QCOMPARE(archived[0]["tipsContent"].toString(), QStringLiteral("second"));
    QVERIFY(archived[0]["archivedAt"].toInteger() > 0);
    QCOMPARE(ZotipsdProcess::run(QStringList{"tip", "add", first} + storage()).exitCode, 1);
    const ZotipsdProcess::Result restored = ZotipsdProcess::run(QStringList{"tip", "restore", "1"} + storage());
    QVERIFY2(restored.exitCode == 0, restored.err.constData());
    QCOMPARE(jsonOf(restored.out)["enabled"].toBool(true), false);
    QCOMPARE(jsonOf(ZotipsdProcess::run(QStringList{"tip", "list"} + storage()).out).array().size(), 1);
    // The first restore took the tip out of the archive, so the same command now finds nothing
    // there. The message differs from the "no tip 1" above because the archive was searched.
    const ZotipsdProcess::Result again = ZotipsdProcess::run(QStringList{"tip", "restore", "1"} + storage());
    QCOMPARE(again.exitCode, 1);
    QVERIFY2(again.err.contains("no archived tip 1"), again.err.constData());
}

// No tip is ever added here: reports are counted under the tag and number in their eid, whether or
// not such a tip exists. Without a number, the command answers with a list that has one object per
// number of the tag.
void TstZotipsdProgram::figuresOfEveryNumberOfATag()
{
    {
        ZotipsdProcess server;
        QVERIFY2(server.start(storage(), m_tokenFile), qPrintable(server.output()));
        HttpClient client(server.url());
        for (const char *eid : {"pop/channel_tips/sale_1/1", "pop/channel_tips/sale_2/1", "click/channel_tips/sale_2/1", "pop/channel_tips/other_1/1"})
            QCOMPARE(client.get(QStringLiteral("/data.do?act=/event&session_id=&eid=%1").arg(QLatin1String(eid))).status, 200);
    }
    const ZotipsdProcess::Result figures = ZotipsdProcess::run(QStringList{"figures", "sale"} + storage());
    QVERIFY2(figures.exitCode == 0, figures.err.constData());
    const QJsonArray numbers = jsonOf(figures.out).array();
    QCOMPARE(numbers.size(), 2);
    // Two entries in order of number, each with its own counts: sale_1 had a pop, sale_2 a pop and
    // a click. The pop of other_1 must not appear, as it belongs to another tag.
    QCOMPARE(numbers[0].toObject(), (QJsonObject{{"num", "1"}, {"pop", 1}, {"click", 0}, {"close", 0}, {"disappear", 0}, {"sessions", 0},
                                                 {"sessionsFirstDay", QJsonValue()}, {"sessionsLastDay", QJsonValue()}}));
    QCOMPARE(numbers[1].toObject(), (QJsonObject{{"num", "2"}, {"pop", 1}, {"click", 1}, {"close", 0}, {"disappear", 0}, {"sessions", 0},
                                                 {"sessionsFirstDay", QJsonValue()}, {"sessionsLastDay", QJsonValue()}}));
    QCOMPARE(jsonOf(ZotipsdProcess::run(QStringList{"figures", "nothing"} + storage()).out).array().size(), 0);
}

// A file that is no picture would be served to the module, which could only show its failure picture.
void TstZotipsdProgram::imageAddRefusesWhatIsNoImage()
{
    // The name ends in .png but the content is JSON, so the refusal must come from looking at the
    // content.
    const QString file = writeFile("tip.png", R"({"propertyTag":"a","propertyTagNum":"1"})");
    const ZotipsdProcess::Result added = ZotipsdProcess::run(QStringList{"image", "add", file} + storage());
    QCOMPARE(added.exitCode, 1);
    QVERIFY2(added.err.contains("not an image"), added.err.constData());
    // A script that reads the address from stdout must find nothing there after a refusal.
    QVERIFY(added.out.isEmpty());
}

// Without a server to ask, the picture's address is on the default listen address unless told; a
// user whose server is elsewhere learns so from the command, not from a popup without its picture.
void TstZotipsdProgram::imageAddSaysWhenItsAddressIsTheDefault_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("noted");
    // The note on stderr is expected here alone, where the address is a guess at the default port
    // 8480. The other two rows say where the server is, so a note would only be noise.
    QTest::newRow("neither") << QStringList{} << "http://127.0.0.1:8480/img/logo-" << true;
    QTest::newRow("--listen") << QStringList{"--listen", "127.0.0.1:9480"} << "http://127.0.0.1:9480/img/logo-" << false;
    QTest::newRow("--public-url") << QStringList{"--public-url", "https://tips.example"} << "https://tips.example/img/logo-" << false;
}

void TstZotipsdProgram::imageAddSaysWhenItsAddressIsTheDefault()
{
    QFETCH(QStringList, options);
    QFETCH(QString, address);
    QFETCH(bool, noted);
    const QString file = writeFile("logo.png", TestImage::encoded(Qt::green));
    // No server runs in this test. The command has to make the address from its options alone.
    const ZotipsdProcess::Result added = ZotipsdProcess::run(QStringList{"image", "add", file} + options + storage());
    QCOMPARE(added.exitCode, 0);
    const QString url = jsonOf(added.out)["url"].toString();
    QVERIFY2(url.startsWith(address), qPrintable(url));
    QCOMPARE(added.err.contains("give --public-url URL"), noted);
}

// All of these succeed on an empty store, giving an empty list, an empty export, figures of 0 and
// a sound check. The test needs that, since it asks for exit code 0.
void TstZotipsdProgram::everySubcommandNamesItsDatabaseOnStderr_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("tip list") << QStringList{"tip", "list"};
    QTest::newRow("tip export") << QStringList{"tip", "export"};
    QTest::newRow("figures") << QStringList{"figures", "a", "1"};
    QTest::newRow("check") << QStringList{"check"};
}

// Which database a command used is said beside its answer, never in it: stdout stays parsable.
void TstZotipsdProgram::everySubcommandNamesItsDatabaseOnStderr()
{
    QFETCH(QStringList, arguments);
    const ZotipsdProcess::Result result = ZotipsdProcess::run(arguments + storage());
    QCOMPARE(result.exitCode, 0);
    // The whole of stderr is compared, so this one line is all that a successful command may write
    // there.
    QCOMPARE(result.err, "zotipsd: database " + QDir(m_folder->filePath("data")).filePath("zotipsd.sqlite").toUtf8() + "\n");
    QVERIFY(!result.out.contains("zotipsd.sqlite"));
}

// Counts the 200 answers on the clients' side, kills the server under load and compares the count
// with what the database holds. An answer sent before its report was committed would show up as a
// missing pop.
void TstZotipsdProgram::everyAnsweredReportSurvivesAKill()
{
    ZotipsdProcess server;
    QVERIFY2(server.start(storage(), m_tokenFile), qPrintable(server.output()));

    // 50 clients keep sending reports one after the other; the server is killed midway.
    constexpr int kClients = 50;
    const QByteArray request = "GET /data.do?act=/event&session_id=&eid=pop/channel_tips/kill_1/1 HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    int answered = 0;
    for (int i = 0; i < kClients; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *raw = socket.get();
        // A client sends its next report when it has read the answer to the last one, so each has
        // about one report under way at a time. The request does not ask for the connection to be
        // closed, so the same socket serves them all.
        QObject::connect(raw, &QTcpSocket::connected, raw, [raw, request] { raw->write(request); });
        QObject::connect(raw, &QTcpSocket::readyRead, raw, [raw, request, &answered] {
            // Each answer is short and whole in one read on loopback; count the status lines.
            const QByteArray received = raw->readAll();
            answered += received.count("HTTP/1.1 200");
            raw->write(request);
        });
        raw->connectToHost(QHostAddress::LocalHost, server.port());
        clients.push_back(std::move(socket));
    }
    // 1000 answers from 50 clients are about 20 each, so the kill comes while all of them are
    // busy.
    QTRY_VERIFY_WITH_TIMEOUT(answered >= 1000, 30000);
    server.kill();
    // Answers that were sent before the kill may still lie unread in the sockets. Waiting until
    // each socket is disconnected lets the event loop read them, so that the count taken next is
    // final.
    QTRY_VERIFY(std::all_of(clients.begin(), clients.end(), [](const auto &c) { return c->state() == QAbstractSocket::UnconnectedState; }));
    const int answeredBeforeTheKill = answered;

    const ZotipsdProcess::Result figures = ZotipsdProcess::run(QStringList{"figures", "kill", "1"} + storage());
    QCOMPARE(figures.exitCode, 0);
    const int kept = jsonOf(figures.out)["pop"].toInt();
    // More may be kept than answered: a report can be committed while its answer is lost in the
    // kill. With 1000 answered, 1000 kept or some more is right, but 999 is a broken promise.
    QVERIFY2(kept >= answeredBeforeTheKill, qPrintable(QStringLiteral("%1 answered, %2 kept").arg(answeredBeforeTheKill).arg(kept)));
}

// The counterpart of the kill: one report is answered, the server is asked to stop, and it must
// end with code 0 and leave the report in the database.
void TstZotipsdProgram::aStopCommitsWhatIsQueued()
{
    ZotipsdProcess server;
    QVERIFY2(server.start(storage(), m_tokenFile), qPrintable(server.output()));
    HttpClient client(server.url());
    QCOMPARE(client.get("/data.do?act=/event&session_id=&eid=pop/channel_tips/stop_1/1").status, 200);
    QCOMPARE(server.terminate(), 0);
    const ZotipsdProcess::Result figures = ZotipsdProcess::run(QStringList{"figures", "stop", "1"} + storage());
    QCOMPARE(jsonOf(figures.out)["pop"].toInt(), 1);
}

// Only a fresh folder has a schema to set up, so each of the four rounds uses a new one, fresh0 to
// fresh3. Repeating it gives the race between the three servers more chances to happen.
void TstZotipsdProgram::threeServersStartAtOnceOnAFreshFolder()
{
    for (int round = 0; round < 4; ++round) {
        const QStringList fresh{"--data-dir", m_folder->filePath(QStringLiteral("fresh%1").arg(round))};
        std::array<ZotipsdProcess, 3> servers;
        // Started together, then waited on together, so that they migrate at the same moment.
        for (ZotipsdProcess &server : servers)
            server.launch(fresh, m_tokenFile);
        // Waiting in a loop of its own is the point: a wait inside the first loop would let one
        // server finish its migration before the next one starts.
        for (ZotipsdProcess &server : servers)
            QVERIFY2(server.waitUntilListening(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(server.output())));
        // Listening is not enough. Each server must also be able to write to the database that
        // they set up together.
        for (ZotipsdProcess &server : servers)
            QCOMPARE(HttpClient(server.url()).get("/data.do?act=/event&session_id=&eid=pop/channel_tips/three_1/1").status, 200);
    }
}

// Pages past the first overwritten with noise, as a bad disk or a stray writer would leave them.
void TstZotipsdProgram::aDamagedFileIsRefusedAtStart()
{
    // Gives the store some content first, and makes the command create the file that is damaged
    // below.
    QCOMPARE(ZotipsdProcess::run(QStringList{"tip", "add", writeFile("tip.json", R"({"propertyTag":"d","propertyTagNum":"1"})")} + storage()).exitCode, 0);
    QFile file(m_folder->filePath("data/zotipsd.sqlite"));
    QVERIFY(file.open(QIODevice::ReadWrite));
    // 4096 bytes is SQLite's default page size, so the noise covers whole pages.
    constexpr qint64 kPage = 4096;
    QVERIFY(file.size() > 2 * kPage);
    // The fixed seed gives the same noise in each run, so a failure can be repeated.
    QRandomGenerator random(20261225);
    // Starts at index 1 to spare the first page, which holds the SQLite file header. With the
    // header gone, the file would be refused as no database at all, which is another case. A file
    // of 10 pages has indexes 1 to 9 overwritten.
    for (qint64 page = 1; page < file.size() / kPage; ++page) {
        QByteArray noise(kPage, Qt::Uninitialized);
        // fillRange writes 32-bit numbers, so the 4096 bytes take 1024 of them.
        random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        file.seek(page * kPage);
        file.write(noise);
    }
    file.close();

    ZotipsdProcess server;
    QVERIFY(!server.start(storage(), m_tokenFile));
    QVERIFY2(server.output().contains("damaged") || server.output().contains("malformed"), qPrintable(server.output()));
    QVERIFY2(server.output().contains(m_folder->filePath("data")), qPrintable(server.output()));
    const ZotipsdProcess::Result check = ZotipsdProcess::run(QStringList{"check"} + storage());
    QCOMPARE(check.exitCode, 1);
    // After the line that names the database.
    const QByteArray found = check.err.mid(check.err.indexOf('\n') + 1);
    // Either the check runs and reports sound as false, or SQLite gives up earlier with its own
    // "malformed" error. Which of the two happens depends on the page that is read first.
    QVERIFY2(jsonOf(found)["sound"] == QJsonValue(false) || check.err.contains("malformed"), check.err.constData());
}

// Another program damages the pages the reports are written to while the server runs, then writes
// a change of its own, so that the server reads the pages from the file again.
void TstZotipsdProgram::damageFoundWhileRunningIsAnswered503()
{
    ZotipsdProcess server;
    QVERIFY2(server.start(storage(), m_tokenFile), qPrintable(server.output()));
    HttpClient client(server.url());
    const QString report = "/data.do?act=/event&session_id=&eid=pop/channel_tips/harm_1/1";
    // Shows that the store works before the damage, so the later 503 can be put down to it.
    QCOMPARE(client.get(report).status, 200);

    QList<qint64> pages;
    {
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other");
        other.setDatabaseName(m_folder->filePath("data/zotipsd.sqlite"));
        // The server has the same file open. With a timeout of 5000 ms this connection waits for a
        // lock instead of failing at once.
        other.setConnectOptions("QSQLITE_BUSY_TIMEOUT=5000");
        QVERIFY(other.open());
        QSqlQuery query(other);
        // Moves all changes from the write-ahead log into the main file and empties the log.
        // Otherwise a newer copy of a page in the log could hide the damage done to the file.
        QVERIFY2(query.exec("PRAGMA wal_checkpoint(TRUNCATE)"), qPrintable(query.lastError().text()));
        // tbl_name also matches the indexes of these tables, so their root pages are damaged as
        // well. rootpage > 0 leaves out entries without pages of their own, such as triggers.
        QVERIFY(query.exec("SELECT rootpage FROM sqlite_master WHERE tbl_name IN ('reports', 'tip_day_figures', 'tip_day_sessions') AND rootpage > 0"));
        while (query.next())
            pages.append(query.value(0).toLongLong());
        // Ends the SELECT, so that it holds no read lock while the file is changed and the same
        // query object is used for the UPDATE.
        query.finish();
        QFile file(other.databaseName());
        QVERIFY(file.open(QIODevice::ReadWrite));
        for (const qint64 page : pages) {
            // SQLite counts pages from 1, so page 5 begins at byte 4 * 4096 = 16384.
            file.seek((page - 1) * 4096);
            file.write(QByteArray(4096, '\x5a'));
        }
        file.close();
        // catalogue_revision is not among the damaged tables, so this change can still be
        // committed.
        QVERIFY2(query.exec("UPDATE catalogue_revision SET revision = revision + 1"), qPrintable(query.lastError().text()));
    }
    QSqlDatabase::removeDatabase("other");
    // At least one root page for each of the three tables. Fewer would mean that a table has
    // another name now and the damage missed it.
    QVERIFY(pages.size() >= 3);

    QCOMPARE(client.get(report).status, 503);
    QTRY_VERIFY2(server.output().contains("reports not kept") && server.output().contains("malformed"), qPrintable(server.output()));
    // The second refusal shows that the server goes on answering after the error and does not
    // start to claim reports that it cannot keep.
    QCOMPARE(client.get(report).status, 503);
}

void TstZotipsdProgram::storageMessagesNameTheFolderAndTheReason()
{
    // A folder in which no file can be made, even by root.
    const ZotipsdProcess::Result result = ZotipsdProcess::run({"tip", "list", "--data-dir", "/proc/self"});
    // /proc is made by the kernel and takes no new files, whoever asks, so the command fails even
    // for root. The message must hold both the folder and the system's reason.
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains("/proc/self") && result.err.contains("No such file or directory"), result.err.constData());
    // The counterpart on a usable folder: the check makes the store, finds it sound and says so on
    // stdout.
    const ZotipsdProcess::Result sound = ZotipsdProcess::run(QStringList{"check"} + storage());
    QCOMPARE(sound.exitCode, 0);
    QCOMPARE(jsonOf(sound.out)["sound"], QJsonValue(true));
}

void TstZotipsdProgram::tipsExportedAreImportedAgain()
{
    // The import gets a JSON array here and the export's one object per line further down, so both
    // forms are read. The second tip has a nested audience, which must survive the round trip.
    const QString tips = writeFile("tips.json", "[\n  {\"propertyTag\":\"x\",\"propertyTagNum\":\"1\",\"tipsContent\":\"first\"},\n"
                                                "  {\"propertyTag\":\"x\",\"propertyTagNum\":\"2\",\"priority\":3,\"audience\":{\"users\":\"new\"}}\n]\n");
    const ZotipsdProcess::Result imported = ZotipsdProcess::run(QStringList{"tip", "import", tips} + storage());
    QCOMPARE(imported.exitCode, 0);
    QCOMPARE(jsonOf(imported.out)["imported"].toInt(), 2);
    const ZotipsdProcess::Result exported = ZotipsdProcess::run(QStringList{"tip", "export"} + storage());
    QCOMPARE(exported.exitCode, 0);
    QCOMPARE(exported.out.trimmed().split('\n').size(), 2);

    const QStringList other{"--data-dir", m_folder->filePath("other")};
    QCOMPARE(ZotipsdProcess::run(QStringList{"tip", "import", writeFile("exported.jsonl", exported.out)} + other).exitCode, 0);
    // The database gives out the ids, so they say nothing about whether the tips are equal. All
    // other members are compared.
    const auto withoutIds = [](const QByteArray &list) {
        QJsonArray tips = jsonOf(list).array();
        // A QJsonValueRef refers to the element in the array, so assigning to it changes the
        // array. The object has to be taken out, changed and put back, as toObject gives a copy.
        for (QJsonValueRef tip : tips) {
            QJsonObject object = tip.toObject();
            object.remove("id");
            tip = object;
        }
        return tips;
    };
    QCOMPARE(withoutIds(ZotipsdProcess::run(QStringList{"tip", "list"} + other).out), withoutIds(ZotipsdProcess::run(QStringList{"tip", "list"} + storage()).out));
}

// Each row holds a fault and the line at which it must be reported, counted from 1 in the file as
// the user sees it. The backslashes before quotes are part of the expected output, where the
// message stands inside a JSON string.
void TstZotipsdProgram::importRefusesABadFileWhole_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("error");
    const QByteArray good = R"({"propertyTag":"ok","propertyTagNum":"1"})";
    QTest::newRow("lines, a bad document on line 3") << good + "\n\n" + R"({"propertyTag":"bad","propertyTagNum":"1","tipsStyle":"big"})" + "\n" + good
                                                     << QByteArray("line 3: \\\"tipsStyle");
    QTest::newRow("lines, not JSON on line 2") << good + "\n{\"propertyTag\":\n" << QByteArray("line 2:");
    QTest::newRow("lines, a list on line 1") << "[1]x\n" + good << QByteArray("line 1:");
    QTest::newRow("array, a bad member on line 4") << "[\n" + good + ",\n" + QByteArray(good).replace("\"1\"", "\"2\"") + ",\n  {\"propertyTagNum\":\"2\"}\n]"
                                                   << QByteArray("line 4: \\\"propertyTag");
    QTest::newRow("array, a number on line 2") << "[" + good + ",\n 5]" << QByteArray("line 2: a tip document");
    QTest::newRow("array, cut short") << "[" + good + ",\n" << QByteArray("line 2:");
    QTest::newRow("empty") << QByteArray("\n") << QByteArray("no tip");
    // The priority differs, but tag and number alone make a tip the same. The message names both
    // lines, so that the user can choose which to keep.
    QTest::newRow("lines, the tag and number of line 1 again on line 3")
        << good + "\n" + R"({"propertyTag":"ok","propertyTagNum":"2"})" + "\n" + R"({"propertyTag":"ok","propertyTagNum":"1","priority":2})"
        << QByteArray("line 3: line 1 has the same tag \\\"ok\\\" and number \\\"1\\\"");
}

void TstZotipsdProgram::importRefusesABadFileWhole()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, error);
    const ZotipsdProcess::Result imported = ZotipsdProcess::run(QStringList{"tip", "import", writeFile("bad.json", content)} + storage());
    QCOMPARE(imported.exitCode, 1);
    QVERIFY2(imported.err.contains(error), imported.err.constData());
    // Several rows have a good tip before the bad one. The empty list shows that the import keeps
    // either all of a file or nothing.
    QCOMPARE(jsonOf(ZotipsdProcess::run(QStringList{"tip", "list"} + storage()).out).array().size(), 0);
}

void TstZotipsdProgram::aListenFailureSaysWhyAndWhatToDo_data()
{
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("address in use") << true << "127.0.0.1" << QByteArray("is in use: another program listens there (\"ss -ltnp");
    QTest::newRow("not this machine's address") << false << "192.0.2.1" << QByteArray("is not an address of this machine");
}

void TstZotipsdProgram::aListenFailureSaysWhyAndWhatToDo()
{
    QFETCH(bool, portTaken);
    QFETCH(QString, host);
    QFETCH(QByteArray, message);
    QTcpServer holder;
    // Port 0 lets the system pick a free port, which stays taken until the end of the test. The
    // row with the foreign address does not use it and asks for 8480 instead.
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    const QString listen = QStringLiteral("%1:%2").arg(host).arg(portTaken ? holder.serverPort() : 8480);
    // serve would normally run on. That run comes back with a result depends on the listening
    // having failed.
    const ZotipsdProcess::Result result = ZotipsdProcess::run(QStringList{"serve", "--listen", listen, "--admin-token-file", m_tokenFile} + storage());
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains(listen.toUtf8() + ' ' + message), result.err.constData());
}

namespace {

// The system chooses the port when --metrics-listen is 0, so it has to be read from the server's
// output, which may come a little later. After 5 s without a match the captured text is empty and
// the result is 0, which the caller must check.
quint16 operationsPort(ZotipsdProcess &server)
{
    const QRegularExpression line(QStringLiteral("without the token on port (\\d+)"));
    QRegularExpressionMatch match;
    const QDeadlineTimer deadline(5000);
    while (!(match = line.match(server.output())).hasMatch() && !deadline.hasExpired())
        QTest::qWait(20);
    return match.captured(1).toUShort();
}

// promtool, from Debian's prometheus package: its exit code and what it said.
QPair<int, QByteArray> promtoolCheck(const QByteArray &metrics)
{
    QProcess promtool;
    promtool.start(QStringLiteral("promtool"), {"check", "metrics"});
    promtool.write(metrics);
    // promtool reads until the end of its input, so without this it would wait for more until the
    // timeout.
    promtool.closeWriteChannel();
    // False also when promtool could not be started, so a machine without it gives -1 and not a
    // pass. A crash gives -1 as well, through the exit status below.
    if (!promtool.waitForFinished(20000))
        return {-1, "promtool did not finish"};
    return {promtool.exitStatus() == QProcess::NormalExit ? promtool.exitCode() : -1,
            promtool.readAllStandardOutput() + promtool.readAllStandardError()};
}

} // namespace

// /readyz and /metrics need the token on the main address but not on the operations address, while
// /healthz is open on both.
void TstZotipsdProgram::operationsRoutesAndTheirToken_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("withoutToken");  // on the main address
    QTest::addColumn<int>("onOperations");  // on --metrics-listen, without the token
    QTest::newRow("healthz") << "/healthz" << 200 << 200;
    QTest::newRow("readyz") << "/readyz" << 401 << 200;
    QTest::newRow("metrics") << "/metrics" << 401 << 200;
    // 404 rather than 401: the operations address does not have this route at all, so it gives no
    // hint that a token would help. The module route below is missing there in the same way.
    QTest::newRow("admin tips") << "/admin/tips" << 401 << 404;
    QTest::newRow("a module route") << "/tipsConf/getTipsInfo.do?zouid=1" << 200 << 404;
}

void TstZotipsdProgram::operationsRoutesAndTheirToken()
{
    QFETCH(QString, path);
    QFETCH(int, withoutToken);
    QFETCH(int, onOperations);
    ZotipsdProcess server;
    QVERIFY2(server.start(storage() + QStringList{"--metrics-listen", "0"}, m_tokenFile), qPrintable(server.output()));
    const quint16 port = operationsPort(server);
    QVERIFY2(port != 0, qPrintable(server.output()));
    HttpClient anonymous(server.url());
    HttpClient admin(server.url());
    admin.setToken(kToken);
    HttpClient operations(QStringLiteral("http://127.0.0.1:%1").arg(port));
    QCOMPARE(anonymous.get(path).status, withoutToken);
    // With the token, each path is answered on the main address, so a 401 in the table is due to
    // the missing token and not to a missing route.
    QCOMPARE(admin.get(path).status, 200);
    QCOMPARE(operations.get(path).status, onOperations);
}

// Sends a known mix of requests and then looks for the exact samples that they must leave. Another
// request added before the scrape may change the expected numbers.
void TstZotipsdProgram::metricsCountWhatWasServed()
{
    ZotipsdProcess server;
    QVERIFY2(server.start(storage(), m_tokenFile), qPrintable(server.output()));
    HttpClient client(server.url());
    client.setToken(kToken);
    QCOMPARE(client.post("/admin/tips", R"({"propertyTag":"seen","propertyTagNum":"1"})").status, 201);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(client.get("/data.do?act=/event&session_id=&eid=pop/channel_tips/seen_1/1").status, 200);
    // %00 is a zero byte in the tag, which is refused. The request still counts for /data.do: 5
    // answered 200 and 1 answered 400 make the 6 in the duration count, while the store sees only
    // 5 reports.
    QCOMPARE(client.get("/data.do?act=/event&session_id=&eid=pop/channel_tips/seen%00_1/1").status, 400);
    // Counted with method and route "none", so unknown paths do not each add a series of their own
    // to the metrics.
    QCOMPARE(client.get("/nowhere").status, 404);
    // The server takes a new tip into its catalogue with a delay. The scrape must come after that,
    // as it expects zotipsd_catalogue_tips to be 1.
    QTRY_COMPARE(client.get("/tipsConf/getTipsInfo.do?zouid=1").json()["data"]["propertyTag"].toString(), QStringLiteral("seen"));

    const HttpClient::Reply scraped = client.get("/metrics");
    QCOMPARE(scraped.status, 200);
    QVERIFY(scraped.header("Content-Type").startsWith("text/plain; version=0.0.4"));
    const auto [exitCode, said] = promtoolCheck(scraped.body);
    // promtool can pass the text and still print advice on naming, so its output has to be empty
    // too.
    QVERIFY2(exitCode == 0 && said.trimmed().isEmpty(), said.constData());
    const QByteArray &text = scraped.body;
    // Each sample ends with a line end, so that a 5 is not found in a 50.
    for (const QByteArray &sample : {QByteArray("zotipsd_http_requests_total{method=\"GET\",route=\"/data.do\",status=\"200\"} 5\n"),
                                    QByteArray("zotipsd_http_requests_total{method=\"GET\",route=\"/data.do\",status=\"400\"} 1\n"),
                                    QByteArray("zotipsd_http_requests_total{method=\"POST\",route=\"/admin/tips\",status=\"201\"} 1\n"),
                                    QByteArray("zotipsd_http_requests_total{method=\"none\",route=\"none\",status=\"404\"} 1\n"),
                                    QByteArray("zotipsd_http_request_duration_seconds_count{method=\"GET\",route=\"/data.do\"} 6\n"),
                                    QByteArray("zotipsd_catalogue_tips 1\n"), QByteArray("zotipsd_ready 1\n"),
                                    // Each report was answered before the next was sent, so each batch held one, which
                                    // is the first bound and falls in its bucket.
                                    QByteArray("zotipsd_store_batch_reports_bucket{le=\"1\"} 5\n")})
        QVERIFY2(text.contains(sample), sample.constData());
    // Every report that was kept went in a batch, and each batch committed.
    const QRegularExpression reports(QStringLiteral("zotipsd_store_batch_reports_sum (\\d+)"));
    // The sum adds up the sizes of all batches, so it is the number of reports kept, however they
    // were grouped. The report answered 400 is not in it.
    QCOMPARE(reports.match(QString::fromUtf8(text)).captured(1).toInt(), 5);
    const QRegularExpression batches(QStringLiteral("zotipsd_store_batch_reports_count (\\d+)"));
    const QRegularExpression commits(QStringLiteral("zotipsd_store_commit_duration_seconds_count (\\d+)"));
    QCOMPARE(commits.match(QString::fromUtf8(text)).captured(1), batches.match(QString::fromUtf8(text)).captured(1));
}

void TstZotipsdProgram::jsonLogIsOneObjectPerLine()
{
    ZotipsdProcess server;
    QVERIFY2(server.start(storage() + QStringList{"--log-format", "json"}, m_tokenFile), qPrintable(server.output()));
    // Events of a running server: a token file that turns bad, then a new token in it.
    QFile token(m_tokenFile);
    // Lets other users read the file, which makes the server stop accepting the token. The server
    // finds this out by itself while running, hence the wait of up to 10 s.
    QVERIFY(token.setPermissions(token.permissions() | QFileDevice::ReadOther));
    QTRY_VERIFY_WITH_TIMEOUT(server.output().contains("refuse every request"), 10000);
    QVERIFY(token.open(QIODevice::WriteOnly | QIODevice::Truncate));
    token.write("a-new-token-0123456789abcdefghijklmnop\n");
    token.close();
    // The permissions are put right after the new token is written. Until both are done, the
    // server still has reason to refuse the file.
    QVERIFY(token.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QTRY_VERIFY_WITH_TIMEOUT(server.output().contains("read a new admin token"), 10000);
    QCOMPARE(server.terminate(), 0);

    // Split after the server has ended, so that its last lines are checked as well and none is cut
    // off halfway.
    const QStringList lines = server.output().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Without a least number of lines, an empty output would pass the loop unchecked.
    QVERIFY(lines.size() >= 3);
    for (const QString &line : lines) {
        QJsonParseError error;
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        // Each line is parsed by itself, so a plain text line or a message spread over two lines
        // fails here.
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(line));
        QVERIFY2(QDateTime::fromString(event["time"].toString(), Qt::ISODateWithMs).isValid(), qPrintable(line));
        QVERIFY2(QStringList({"info", "warning", "error"}).contains(event["level"].toString()), qPrintable(line));
        QVERIFY2(!event["message"].toString().isEmpty(), qPrintable(line));
    }
}

QTEST_GUILESS_MAIN(TstZotipsdProgram)
#include "tst_zotipsdprogram.moc"
