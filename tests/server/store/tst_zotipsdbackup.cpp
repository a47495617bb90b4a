// SPDX-License-Identifier: Apache-2.0
#include "httpclient.h"
#include "postgresserver.h"
#include "spreadload.h"
#include "zotipsdprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// Takes a backup of a running zotipsd while reports pour in, restores it into separate storage,
// and starts a second server there whose figures must match the raw reports. The same steps run
// once on SQLite and once on PostgreSQL, with small helpers hiding the differences. The order
// matters: known reports are answered before the backup begins, the load stops only after it ends,
// and the first server is down before the restored one starts. A second test expects backups to be
// refused without touching what is already at the target.
const QByteArray kToken = "backup-token-0123456789abcdefghijklmnop";
const QString kPostgresTools = QStringLiteral("/usr/lib/postgresql/15/bin/");

enum class Database { Sqlite, Postgres };

QString eventReport(const QString &eid, const QString &session)
{
    // Both places are filled in one pass, by number and not by position: eid goes to %1 and
    // session to %2, although %2 comes first in the address.
    return QStringLiteral("/data.do?act=/event&dty=pas&pro=zogame&session_id=%2&eid=%1&gam=default&gse=default&ati=20260101120000").arg(eid, session);
}

// A tool run to its end: empty when it succeeded, else what it printed.
QString runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A program that cannot start also makes waitForFinished() return false. The program's name
    // leads the message, so a failure is non-empty even when the tool printed nothing.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + ": " + QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    return {};
}

// The rows of one statement on a connection of the test's own, a line each with the columns apart
// by "|"; the error as the only row when it failed.
QStringList rowsOf(Database database, const QString &where, const QString &statement)
{
    QStringList rows;
    {
        // The connection and query live in this inner block so that both are gone before
        // removeDatabase() below; Qt warns and leaves queries unusable if a connection is removed
        // while in use.
        QSqlDatabase connection = QSqlDatabase::addDatabase(database == Database::Postgres ? "QPSQL" : "QSQLITE", "backup-test");
        if (database == Database::Postgres) {
            const QUrl url(where);
            connection.setHostName(url.host());
            connection.setPort(url.port());
            connection.setUserName(url.userName());
            // The path of the address carries a leading slash, so "/live" becomes the database
            // name "live".
            connection.setDatabaseName(url.path().mid(1));
        } else {
            connection.setDatabaseName(where);
        }
        QSqlQuery query(connection);
        // A failed open() skips exec(), and the loop below then finds no row, so the error stays
        // the only entry. A statement without a result, such as CREATE DATABASE, gives an empty
        // list on success.
        if (!connection.open() || !query.exec(statement))
            rows.append("failed: " + connection.lastError().text() + query.lastError().text());
        while (query.next()) {
            QStringList columns;
            // NULL turns into an empty string, so a tip without a figures row ends in two empty
            // columns, as in "answered|20260101|50|50||".
            for (int i = 0; i < query.record().count(); ++i)
                columns.append(query.value(i).toString());
            rows.append(columns.join('|'));
        }
    }
    QSqlDatabase::removeDatabase("backup-test");
    return rows;
}

// The tips and days whose raw reports the figures do not count exactly, sessions included.
QStringList figuresApartFromRawReports(Database database, const QString &where)
{
    // LEFT JOIN keeps raw groups that have no figures row, and IS DISTINCT FROM counts their NULLs
    // as a difference where <> would drop them. Three pops and a click from sessions A, A, B and B
    // must be kept as 4 reports and 2 sessions.
    return rowsOf(database, where,
                  "WITH raw AS (SELECT tag, num, day, COUNT(*) AS n, COUNT(DISTINCT session_id) AS sessions FROM reports "
                  "WHERE kind = 'event' GROUP BY tag, num, day) "
                  "SELECT raw.tag, raw.day, raw.n, raw.sessions, kept.pop + kept.click + kept.close + kept.disappear, kept.sessions "
                  "FROM raw LEFT JOIN tip_day_totals AS kept ON kept.tag = raw.tag AND kept.num = raw.num AND kept.day = raw.day "
                  "WHERE kept.pop + kept.click + kept.close + kept.disappear IS DISTINCT FROM raw.n "
                  "OR kept.sessions IS DISTINCT FROM raw.sessions");
}

} // namespace

// Backups taken while reports stream in, and the server started on what they restore: on SQLite
// "zotipsd backup", on PostgreSQL its own pg_dump and pg_restore.
class TstZotipsdBackup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void aBackupUnderLoadHoldsEveryReportAnsweredAndRestores_data();
    void aBackupUnderLoadHoldsEveryReportAnsweredAndRestores();
    void aBackupIsRefusedWhereItWouldHarm_data();
    void aBackupIsRefusedWhereItWouldHarm();

private:
    PostgresServer m_postgres;
    QTemporaryDir m_folder;
    QString m_tokenFile;
};

// Qt Test runs this once before the other tests and skips them if it fails, so they can rely on
// the database server and the token file.
void TstZotipsdBackup::initTestCase()
{
    QVERIFY2(m_postgres.start(), qPrintable(m_postgres.error()));
    m_tokenFile = ZotipsdProcess::writeTokenFile(m_folder.path(), kToken);
}

void TstZotipsdBackup::aBackupUnderLoadHoldsEveryReportAnsweredAndRestores_data()
{
    QTest::addColumn<Database>("database");
    // The row names also serve as folder names under m_folder, which keeps the files of the two
    // runs apart.
    QTest::newRow("SQLite") << Database::Sqlite;
    QTest::newRow("PostgreSQL") << Database::Postgres;
}

// Reports answered before the backup starts are in it; the load goes on through the backup, and
// the server restored from it starts with figures equal to its raw reports.
void TstZotipsdBackup::aBackupUnderLoadHoldsEveryReportAnsweredAndRestores()
{
    QFETCH(Database, database);
    QVERIFY2(SpreadLoad::missing().isEmpty(), qPrintable(SpreadLoad::missing()));
    const bool postgres = database == Database::Postgres;
    const QString tag = QTest::currentDataTag();
    const QString folder = m_folder.filePath(tag);
    QVERIFY(QDir().mkpath(folder));
    const QString backup = folder + "/backup";
    // replace() edits in place, hence the copy. Searching with the slash leaves the "postgresql"
    // scheme alone.
    const QString live = QString(m_postgres.databaseUrl()).replace("/postgres", "/live");
    const QString restored = QString(m_postgres.databaseUrl()).replace("/postgres", "/restored");
    if (postgres) {
        QCOMPARE(rowsOf(database, m_postgres.databaseUrl(), "CREATE DATABASE live"), QStringList());
        QCOMPARE(rowsOf(database, m_postgres.databaseUrl(), "CREATE DATABASE restored"), QStringList());
    }
    const QStringList liveStorage = postgres ? QStringList{"--database", live} : QStringList{"--data-dir", folder + "/live"};
    const QStringList restoredStorage = postgres ? QStringList{"--database", restored} : QStringList{"--data-dir", folder + "/restored"};

    ZotipsdProcess server;
    QVERIFY2(server.start(liveStorage, m_tokenFile), qPrintable(server.output()));
    SpreadLoad load;
    load.start(server.url(), "load");
    HttpClient client(server.url());
    client.setToken(kToken);
    // Waits until the load has visibly reached the database, so the backup is taken from one that
    // is already being written to.
    QTRY_VERIFY(client.get("/admin/figures?tag=load1&num=1").json()["pop"].toInteger() > 100);
    constexpr int kAnswered = 50;
    // Each report gets a session of its own, the counter padded to 32 digits, so 50 reports must
    // later show as 50 pops and 50 sessions.
    for (int i = 0; i < kAnswered; ++i)
        QCOMPARE(client.get(eventReport("pop/channel_tips/answered_1/1", QStringLiteral("%1").arg(i, 32, 10, QChar('0')))).status, 200);

    // The custom format (-Fc) is one that pg_restore can read. The lambda is called on the spot so
    // that both branches give a string that is empty on success.
    const QString backedUp = postgres ? runTool(kPostgresTools + "pg_dump", {"-Fc", "-f", backup, "-d", live})
                                      : [&] {
                                            const ZotipsdProcess::Result result = ZotipsdProcess::run(QStringList{"backup", backup} + liveStorage);
                                            return result.exitCode == 0 ? QString() : QString::fromUtf8(result.err);
                                        }();
    QCOMPARE(backedUp, QString());
    QString why;
    QVERIFY2(load.stop(&why) > 0, qPrintable(why));
    // On a slow machine the stop may outlast its grace and end without the database (1); either
    // way no report answered 2xx is lost, which the restore below holds.
    const int stopped = server.terminate();
    QVERIFY2(stopped == 0 || stopped == 1, qPrintable(server.output()));

    if (postgres) {
        // The target database was created empty above; --no-owner leaves the restored objects with
        // the connecting user.
        QCOMPARE(runTool(kPostgresTools + "pg_restore", {"--no-owner", "-d", restored, backup}), QString());
    } else {
        QVERIFY(QDir().mkpath(folder + "/restored"));
        // The SQLite backup is itself a database file, so restoring is a copy under the name used
        // in the data folder. QFile::copy() neither creates the folder nor overwrites a file.
        QVERIFY(QFile::copy(backup, folder + "/restored/zotipsd.sqlite"));
    }
    if (!postgres) {
        // Runs before the restart, so it judges the copy before a server has opened it.
        const ZotipsdProcess::Result check = ZotipsdProcess::run(QStringList{"check"} + restoredStorage);
        QVERIFY2(check.exitCode == 0, check.err.constData());
    }
    ZotipsdProcess restart;
    QVERIFY2(restart.start(restoredStorage, m_tokenFile), qPrintable(restart.output()));
    HttpClient after(restart.url());
    after.setToken(kToken);
    const QJsonObject answered = after.get("/admin/figures?tag=answered&num=1").json().object();
    // Only this test reports on the tag "answered", so its count is exact, while how much of the
    // load the backup caught depends on timing.
    QCOMPARE(answered["pop"].toInteger(), kAnswered);
    QCOMPARE(answered["sessions"].toInteger(), kAnswered);
    QVERIFY(after.get("/admin/figures?tag=load1&num=1").json()["pop"].toInteger() > 100);
    QCOMPARE(figuresApartFromRawReports(database, postgres ? restored : folder + "/restored/zotipsd.sqlite"), QStringList());
    // The restored database takes reports again.
    QCOMPARE(after.get(eventReport("click/channel_tips/answered_1/1", QString())).status, 200);
    QCOMPARE(after.get("/admin/figures?tag=answered&num=1").json()["click"].toInteger(), 1);
}

void TstZotipsdBackup::aBackupIsRefusedWhereItWouldHarm_data()
{
    QTest::addColumn<QStringList>("storage");
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QString>("refusal");
    // The database itself is a file that exists: a backup there would destroy it.
    QTest::newRow("onto an existing file") << QStringList{"--data-dir", "data"} << true << "exists; a backup goes into a new file";
    // No server is started for this address; the refusal is expected to name pg_dump.
    QTest::newRow("of PostgreSQL") << QStringList{"--database", "postgresql://zotipsd@127.0.0.1:1/tips"} << false << "pg_dump";
}

void TstZotipsdBackup::aBackupIsRefusedWhereItWouldHarm()
{
    QFETCH(QStringList, storage);
    QFETCH(bool, fileExists);
    QFETCH(QString, refusal);
    QTemporaryDir folder;
    // The rows are built before the temporary folder exists, so the relative "data" is made a path
    // inside it here. The PostgreSQL address stays as it is.
    if (storage.first() == "--data-dir")
        storage.last() = folder.filePath(storage.last());
    const QString target = folder.filePath("earlier-backup");
    if (fileExists) {
        // Leaving this block closes the file, so its content is written out before zotipsd looks
        // at it.
        QFile earlier(target);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier backup");
    }
    const ZotipsdProcess::Result result = ZotipsdProcess::run(QStringList{"backup", target} + storage);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains(refusal.toUtf8()), result.err.constData());
    QFile kept(target);
    // A file that cannot be opened reads as empty, which is what the row without an earlier file
    // expects; the other row must find its bytes unchanged.
    QCOMPARE(kept.open(QIODevice::ReadOnly) ? kept.readAll() : QByteArray(), fileExists ? QByteArray("an earlier backup") : QByteArray());
    // A refused backup must leave no partial file beside the target either.
    QCOMPARE(QDir(folder.path()).entryList({"*.partial-*"}, QDir::Files), QStringList());
}

// Gives the tests a QCoreApplication, and so an event loop, without needing a display.
QTEST_GUILESS_MAIN(TstZotipsdBackup)
#include "tst_zotipsdbackup.moc"
