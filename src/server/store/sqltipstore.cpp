// SPDX-License-Identifier: Apache-2.0
#include "sqltipstore.h"

#include "serverclock.h"
#include "sqlbackend.h"
#include "sqloperatorstore.h"

#include <QAtomicInteger>
#include <QDeadlineTimer>
#include <QThread>
#include <QJsonDocument>
#include <QSqlError>
#include <QVariant>

namespace zotipsd {

namespace {

QAtomicInteger<quint64> connectionCounter;

// One step of the schema: its statements on every database, then what the backend adds to it.
struct SchemaStep
{
    QStringList statements;
    QStringList (SqlBackend::*backendStatements)() const = nullptr;
};

// Each step brings the schema from the version before it to its own; steps are never changed once
// released, only added. A step leaves the schema as the release before it uses it (it expands:
// new tables, new columns with defaults, the old ones still read), because in a rolling upgrade
// that release's servers go on writing while the new ones migrate; what the earlier release alone
// needed goes (contracts) a release later. {id} is the backend's auto-numbered key, {bytes} its bytes type,
// {withoutRowid} what makes a table its own key's index where the backend tells the two apart.
const QList<SchemaStep> kMigrations = {
    {{
        QStringLiteral("CREATE TABLE catalogue_revision (revision BIGINT NOT NULL)"),
        QStringLiteral("INSERT INTO catalogue_revision (revision) VALUES (0)"),
        QStringLiteral("CREATE TABLE tips (id {id}, document TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE images (name TEXT PRIMARY KEY, content_type TEXT NOT NULL, bytes {bytes} NOT NULL)"),
        QStringLiteral("CREATE TABLE reports (id {id}, received_at BIGINT NOT NULL, day TEXT NOT NULL, kind TEXT NOT NULL, "
                       "session_id TEXT NOT NULL, zouid TEXT NOT NULL, action TEXT NOT NULL, tag TEXT NOT NULL, "
                       "num TEXT NOT NULL, tips_times INTEGER NOT NULL, query TEXT NOT NULL)"),
    }},
    {{
        QStringLiteral("CREATE INDEX reports_by_tip ON reports (tag, num, day)"),
        QStringLiteral("CREATE INDEX reports_by_day ON reports (day)"),
    }},
    // Figures per tip and day, kept with the reports from now on and counted once from the
    // reports kept so far; the distinct sessions per tip and day, so their count stays exact.
    // The figures no longer read the raw reports, so their index by tip goes.
    {{
         QStringLiteral("CREATE TABLE tip_day_figures (tag TEXT NOT NULL, num TEXT NOT NULL, day TEXT NOT NULL, pop BIGINT NOT NULL, "
                        "click BIGINT NOT NULL, close BIGINT NOT NULL, disappear BIGINT NOT NULL, sessions BIGINT NOT NULL, "
                        "PRIMARY KEY (tag, num, day)){withoutRowid}"),
         QStringLiteral("CREATE INDEX tip_day_figures_by_day ON tip_day_figures (day)"),
         QStringLiteral("CREATE TABLE tip_day_sessions (tag TEXT NOT NULL, num TEXT NOT NULL, day TEXT NOT NULL, session_id TEXT NOT NULL, "
                        "PRIMARY KEY (tag, num, day, session_id)){withoutRowid}"),
         QStringLiteral("CREATE INDEX tip_day_sessions_by_day ON tip_day_sessions (day)"),
         QStringLiteral("INSERT INTO tip_day_sessions (tag, num, day, session_id) SELECT DISTINCT tag, num, day, session_id FROM reports "
                        "WHERE kind = 'event' AND session_id <> ''"),
         QStringLiteral("INSERT INTO tip_day_figures (tag, num, day, pop, click, close, disappear, sessions) "
                        "SELECT tag, num, day, SUM(CASE WHEN action = 'pop' THEN 1 ELSE 0 END), SUM(CASE WHEN action = 'click' THEN 1 ELSE 0 END), "
                        "SUM(CASE WHEN action = 'close' THEN 1 ELSE 0 END), SUM(CASE WHEN action = 'disappear' THEN 1 ELSE 0 END), "
                        "COUNT(DISTINCT CASE WHEN session_id <> '' THEN session_id END) FROM reports WHERE kind = 'event' GROUP BY tag, num, day"),
         QStringLiteral("DROP INDEX reports_by_tip"),
     },
     &SqlBackend::partitionReportsByDay},
    // Figures rows per writer (each server's connection is one), summed where they are read: servers
    // that added to one row per tip and day waited for each other's commits on it and, taking the
    // rows in different orders, deadlocked. The rows per tip and day written so far stay where they
    // are, and the release before this one goes on adding to them while a fleet is upgraded, so the
    // figures read are the sum of both tables.
    {{
        QStringLiteral("CREATE TABLE tip_day_writer_figures (tag TEXT NOT NULL, num TEXT NOT NULL, day TEXT NOT NULL, writer INTEGER NOT NULL, "
                       "pop BIGINT NOT NULL, click BIGINT NOT NULL, close BIGINT NOT NULL, disappear BIGINT NOT NULL, sessions BIGINT NOT NULL, "
                       "PRIMARY KEY (tag, num, day, writer)){withoutRowid}"),
        QStringLiteral("CREATE INDEX tip_day_writer_figures_by_day ON tip_day_writer_figures (day)"),
        QStringLiteral("CREATE VIEW tip_day_totals AS SELECT tag, num, day, CAST(SUM(pop) AS BIGINT) AS pop, CAST(SUM(click) AS BIGINT) AS click, "
                       "CAST(SUM(close) AS BIGINT) AS close, CAST(SUM(disappear) AS BIGINT) AS disappear, CAST(SUM(sessions) AS BIGINT) AS sessions "
                       "FROM (SELECT tag, num, day, pop, click, close, disappear, sessions FROM tip_day_figures UNION ALL "
                       "SELECT tag, num, day, pop, click, close, disappear, sessions FROM tip_day_writer_figures) AS rows GROUP BY tag, num, day"),
    }},
    // Each tip's tag and number beside its document, so that a save sees at once whether another
    // tip has them.
    {{
         QStringLiteral("ALTER TABLE tips ADD COLUMN tag TEXT NOT NULL DEFAULT ''"),
         QStringLiteral("ALTER TABLE tips ADD COLUMN num TEXT NOT NULL DEFAULT ''"),
         QStringLiteral("CREATE INDEX tips_by_name ON tips (tag, num)"),
     },
     &SqlBackend::nameTipsFromDocuments},
    // Deleted tips stay, archived, so that their tag and number stay taken and they can come back;
    // every change of a tip is kept with its time, so that figures can be read beside it.
    {{
        QStringLiteral("ALTER TABLE tips ADD COLUMN archived_at BIGINT"),
        QStringLiteral("CREATE TABLE tip_changes (id {id}, tip_id BIGINT NOT NULL, at BIGINT NOT NULL, tag TEXT NOT NULL, num TEXT NOT NULL, "
                       "change TEXT NOT NULL)"),
        QStringLiteral("CREATE INDEX tip_changes_by_tag ON tip_changes (tag, at)"),
        // The sessions that clicked each tip on each day, beside those that saw it, so that variants
        // are compared by the session without reading the raw reports.
        QStringLiteral("CREATE TABLE tip_day_click_sessions (tag TEXT NOT NULL, num TEXT NOT NULL, day TEXT NOT NULL, session_id TEXT NOT NULL, "
                       "PRIMARY KEY (tag, num, day, session_id)){withoutRowid}"),
        QStringLiteral("CREATE INDEX tip_day_click_sessions_by_day ON tip_day_click_sessions (day)"),
        QStringLiteral("INSERT INTO tip_day_click_sessions (tag, num, day, session_id) SELECT DISTINCT tag, num, day, session_id FROM reports "
                       "WHERE kind = 'event' AND action = 'click' AND session_id <> ''"),
    }},
    // The same rows of both figures tables, not yet summed: SQLite takes a reader's tip and day
    // into each table's key only through a view without GROUP BY, and read every row of both
    // tables for each tip through tip_day_totals (a tip's page took 50 ms at 30,000 tip-days). The
    // figures are read from here, summed per tip and day by each reader. The sessions are keyed by
    // tip and session before the day, so that a tip's distinct sessions over all days are read in
    // order, each once, rather than sorted (see the backends' keySessionsBySession()).
    {{
         QStringLiteral("CREATE VIEW tip_day_rows AS SELECT tag, num, day, pop, click, close, disappear, sessions FROM tip_day_figures UNION ALL "
                        "SELECT tag, num, day, pop, click, close, disappear, sessions FROM tip_day_writer_figures"),
     },
     &SqlBackend::keySessionsBySession},
    // Operators' accounts: a name each, a role, an Argon2id hash.
    {{
        QStringLiteral("CREATE TABLE accounts (id {id}, name TEXT NOT NULL UNIQUE, role TEXT NOT NULL, enabled INTEGER NOT NULL, "
                       "password_hash TEXT NOT NULL, created_at BIGINT NOT NULL)"),
    }},
    // Dashboard sessions shared by every server: a hash of each browser's id, and the secret that
    // signs the sign-in form's token.
    {{
        QStringLiteral("CREATE TABLE sessions (id_hash TEXT PRIMARY KEY, account_id BIGINT NOT NULL, token_fingerprint TEXT NOT NULL, "
                       "created_at BIGINT NOT NULL, expires_at BIGINT NOT NULL){withoutRowid}"),
        QStringLiteral("CREATE INDEX sessions_by_account ON sessions (account_id)"),
        QStringLiteral("CREATE INDEX sessions_by_expiry ON sessions (expires_at)"),
        QStringLiteral("CREATE TABLE server_secrets (name TEXT PRIMARY KEY, value TEXT NOT NULL){withoutRowid}"),
    }},
    // The audit: append-only, each entry holding the hash of the one before; its end's one row is
    // what servers appending at once take turns on.
    {{
        QStringLiteral("CREATE TABLE audit (id BIGINT PRIMARY KEY, at BIGINT NOT NULL, who TEXT NOT NULL, what TEXT NOT NULL, "
                       "subject TEXT NOT NULL, before_fields TEXT NOT NULL, after_fields TEXT NOT NULL, previous_hash TEXT NOT NULL, "
                       "hash TEXT NOT NULL)"),
        QStringLiteral("CREATE INDEX audit_by_subject ON audit (subject, id)"),
        QStringLiteral("CREATE INDEX audit_by_who ON audit (who, id)"),
        QStringLiteral("CREATE INDEX audit_by_time ON audit (at)"),
        QStringLiteral("CREATE TABLE audit_end (last_id BIGINT NOT NULL, last_hash TEXT NOT NULL)"),
        QStringLiteral("INSERT INTO audit_end (last_id, last_hash) VALUES (0, '0000000000000000000000000000000000000000000000000000000000000000')"),
    }},
    // Operators' tokens for the JSON API, kept as hashes.
    {{
        QStringLiteral("CREATE TABLE api_tokens (id {id}, account_id BIGINT NOT NULL, label TEXT NOT NULL, token_hash TEXT NOT NULL UNIQUE, "
                       "created_at BIGINT NOT NULL)"),
        QStringLiteral("CREATE INDEX api_tokens_by_account ON api_tokens (account_id)"),
    }},
    // Failed sign-ins per name, shared by every server, under a hash of the name: what is typed
    // into the name field may be a password.
    {{
        QStringLiteral("CREATE TABLE sign_in_failures (name_key TEXT PRIMARY KEY, window_start BIGINT NOT NULL, failures INTEGER NOT NULL)"),
    }},
    // An optional second factor per account: its sealed secret, the last step taken, and the
    // hashes of its recovery codes.
    {{
        QStringLiteral("ALTER TABLE accounts ADD COLUMN totp_secret TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("ALTER TABLE accounts ADD COLUMN totp_last_step BIGINT NOT NULL DEFAULT 0"),
        QStringLiteral("CREATE TABLE recovery_codes (account_id BIGINT NOT NULL, code_hash TEXT NOT NULL, PRIMARY KEY (account_id, code_hash))"),
    }},
};

// The schema version from which each tip's tag and number have columns of their own.
constexpr int kTipNamesVersion = 5;
constexpr int kRetentionStep = 5000;
constexpr int kBusyWaitMs = 5000;
constexpr int kReopenPauseMs = 1000;

// QtSql binds a null text as NULL; the columns hold empty texts instead.
QString notNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// Pops, clicks, closes, disappears and sessions in five columns from the first one given.
TipFigures countsFrom(const QSqlQuery &row, int first)
{
    TipFigures figures;
    figures.pop = row.value(first).toLongLong();
    figures.click = row.value(first + 1).toLongLong();
    figures.close = row.value(first + 2).toLongLong();
    figures.disappear = row.value(first + 3).toLongLong();
    figures.sessions = row.value(first + 4).toLongLong();
    return figures;
}

QString documentText(const QJsonObject &document)
{
    return QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact));
}

QString tagOf(const QJsonObject &document)
{
    return notNull(document.value(QStringLiteral("propertyTag")).toString());
}

QString numOf(const QJsonObject &document)
{
    return notNull(document.value(QStringLiteral("propertyTagNum")).toString());
}

} // namespace

// Rolled back unless committed, so no early return leaves one open. One begun inside another
// joins it: only the outermost commits, and it rolls back instead when an inner one was left
// without its commit.
class SqlTipStore::Transaction
{
public:
    // begin: the statements that open it, when the driver's plain begin is not the one wanted.
    explicit Transaction(SqlTipStore &store, const QStringList &begin = {})
        : m_store(store), m_database(QSqlDatabase::database(store.m_connectionName, false)), m_inner(store.m_transactionDepth > 0)
    {
        if (m_inner)
            m_open = true;
        else if (begin.isEmpty())
            m_open = m_database.transaction() || m_store.fail(QStringLiteral("begin"), m_database.lastError());
        else
            m_open = beginWith(begin);
        if (m_open)
            ++m_store.m_transactionDepth;
    }
    ~Transaction()
    {
        if (!m_open)
            return;
        --m_store.m_transactionDepth;
        if (m_inner) {
            m_store.m_transactionSpoilt = true;
        } else {
            m_database.rollback();
            m_store.m_transactionSpoilt = false;
        }
    }
    bool isOpen() const { return m_open; }
    // A commit that PostgreSQL wrote but its synchronous standby never confirmed may go with this
    // server: it is refused, although it stays.
    bool commit()
    {
        m_open = false;
        --m_store.m_transactionDepth;
        if (m_inner)
            return true;
        if (std::exchange(m_store.m_transactionSpoilt, false)) {
            m_database.rollback();
            return false;
        }
        m_store.m_commitUnconfirmed = false;
        if (!m_database.commit())
            return m_store.fail(QStringLiteral("commit"), m_database.lastError());
        return !m_store.m_commitUnconfirmed
               || m_store.fail(QStringLiteral("commit"), QStringLiteral("the database committed without its synchronous standby's confirmation "
                                                                        "(the wait for it was cancelled), so it may lose what it committed"));
    }

private:
    bool beginWith(const QStringList &begin)
    {
        for (const QString &statement : begin) {
            QSqlQuery query(m_database);
            if (!query.exec(statement)) {
                m_store.fail(statement, query.lastError());
                m_database.rollback();
                return false;
            }
        }
        return true;
    }

    SqlTipStore &m_store;
    QSqlDatabase m_database;
    const bool m_inner;
    bool m_open = false;
};

SqlTipStore::SqlTipStore(std::unique_ptr<SqlBackend> backend, int keepReportsDays)
    : m_backend(std::move(backend)), m_keepReportsDays(keepReportsDays),
      m_connectionName(QStringLiteral("zotipsd-%1").arg(++connectionCounter)), m_operators(std::make_unique<SqlOperatorStore>(*this))
{
}

SqlTipStore::~SqlTipStore()
{
    qDeleteAll(m_statements);
    m_statements.clear();
    if (QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase::database(m_connectionName, false).close();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

bool SqlTipStore::open()
{
    m_usable = connect() && migrate() && checkAtStart();
    m_openedOnce = m_openedOnce || m_usable;
    return m_usable;
}

int SqlTipStore::builtSchemaVersion()
{
    return int(kMigrations.size());
}

// A database lost after it was reached is tried again at most once a second, whatever asks for
// it in between: reports get their refusal at once, and a standby promoted meanwhile is reached
// within a second of its promotion.
bool SqlTipStore::ensureOpen()
{
    if (m_usable)
        return true;
    if (m_openedOnce && !m_nextReopen.hasExpired())
        return false;
    // Inside a transaction a lost connection is not made again: the transaction went with it.
    if (m_transactionDepth > 0)
        return false;
    m_nextReopen.setRemainingTime(kReopenPauseMs);
    return open();
}

bool SqlTipStore::inTransaction(const std::function<bool()> &work)
{
    if (!ensureOpen())
        return false;
    Transaction transaction(*this, m_transactionDepth > 0 ? QStringList() : m_backend->beginWriting());
    return transaction.isOpen() && work() && transaction.commit();
}

bool SqlTipStore::connect()
{
    qDeleteAll(m_statements);
    m_statements.clear();
    m_preparedDays.clear();
    if (QSqlDatabase::contains(m_connectionName))
        QSqlDatabase::database(m_connectionName, false).close();
    else
        QSqlDatabase::addDatabase(m_backend->driverName(), m_connectionName);
    QSqlDatabase database = QSqlDatabase::database(m_connectionName, false);
    if (!database.isValid())
        return fail(QStringLiteral("load the %1 driver").arg(m_backend->driverName()), database.lastError());
    QString error;
    if (!m_backend->configure(database, &error))
        return fail(m_backend->description(), error);
    if (!database.open())
        return fail(QStringLiteral("connect to %1").arg(m_backend->description()), database.lastError());
    for (const QString &statement : m_backend->sessionStatements()) {
        if (!execWhileBusy(statement))
            return false;
    }
    m_backend->watchCommits(database, &m_commitUnconfirmed);
    return claimWriter();
}

bool SqlTipStore::claimWriter()
{
    const std::optional<qint64> writer = valueOf(m_backend->claimWriter());
    if (!writer)
        return false;
    m_writer = int(*writer);
    return true;
}

std::optional<qint64> SqlTipStore::valueOf(const QString &statement)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (!query.exec(statement)) {
        fail(statement, query.lastError());
        return std::nullopt;
    }
    if (!query.next()) {
        fail(statement, QStringLiteral("no value"));
        return std::nullopt;
    }
    return query.value(0).toLongLong();
}

// A server that starts beside another one finds the file locked for a moment while that one
// switches its journal or migrates; the driver's busy time-out does not cover a journal switch.
bool SqlTipStore::execWhileBusy(const QString &statement)
{
    const QDeadlineTimer deadline(kBusyWaitMs);
    for (;;) {
        QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
        if (query.exec(statement))
            return true;
        // Named with the database: a damaged file may fail already at the session's first statement.
        if (!m_backend->isBusy(query.lastError()) || deadline.hasExpired())
            return fail(QStringLiteral("%1 on %2").arg(statement, m_backend->description()), query.lastError());
        QThread::msleep(10);
    }
}

bool SqlTipStore::migrate()
{
    Transaction transaction(*this, m_backend->beginMigration());
    if (!transaction.isOpen() || !exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
        return false;
    const std::optional<int> current = readSchemaVersion();
    if (!current)
        return false;
    // A newer release migrated the database: this one does not know what its steps changed, so it
    // does not start on it. One that was running already goes on, since a step keeps the schema the
    // release before it used (see kMigrations).
    if (*current > builtSchemaVersion() && !m_openedOnce)
        return fail(m_backend->description(),
                    QStringLiteral("the database's schema is version %1, and this zotipsd knows versions up to %2: a newer release "
                                   "migrated it; run that release or a later one here")
                        .arg(*current)
                        .arg(builtSchemaVersion()));
    for (int version = *current; version < kMigrations.size(); ++version) {
        const SchemaStep &step = kMigrations.at(version);
        QStringList statements = step.statements;
        if (step.backendStatements)
            statements += (m_backend.get()->*step.backendStatements)();
        for (QString sql : statements) {
            sql.replace(QLatin1String("{id}"), m_backend->idColumn())
                .replace(QLatin1String("{bytes}"), m_backend->bytesType())
                .replace(QLatin1String("{withoutRowid}"), m_backend->keyedTable());
            QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
            if (!query.exec(sql))
                return fail(QStringLiteral("bring the schema of %1 to version %2").arg(m_backend->description()).arg(version + 1), query.lastError());
        }
        QSqlQuery record(QSqlDatabase::database(m_connectionName, false));
        record.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
        record.addBindValue(version + 1);
        if (!record.exec())
            return fail(QStringLiteral("record version %1").arg(version + 1), record.lastError());
    }
    return transaction.commit();
}

// A damaged file is refused before anything is served from it. The tables read to serve are
// checked whole; the raw reports, which may be millions of rows, are checked where they are
// written, and whole by "zotipsd check".
bool SqlTipStore::checkAtStart()
{
    for (const QString &statement : m_backend->startChecks()) {
        QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
        if (!query.exec(statement))
            return fail(QStringLiteral("check %1").arg(m_backend->description()), query.lastError());
        QStringList problems;
        while (query.next()) {
            if (query.value(0).toString() != QLatin1String("ok"))
                problems.append(query.value(0).toString());
        }
        if (!problems.isEmpty())
            return fail(QStringLiteral("check %1").arg(m_backend->description()),
                        QStringLiteral("the database is damaged (%1); see \"zotipsd check\"").arg(problems.mid(0, 3).join(QStringLiteral("; "))));
    }
    return true;
}

std::optional<QStringList> SqlTipStore::check()
{
    if (!connect())
        return std::nullopt;
    QStringList problems;
    for (const QString &statement : m_backend->fullChecks()) {
        QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
        if (!query.exec(statement)) {
            fail(QStringLiteral("check %1").arg(m_backend->description()), query.lastError());
            problems.append(m_lastError);
            continue;
        }
        while (query.next()) {
            if (query.value(0).toString() != QLatin1String("ok"))
                problems.append(query.value(0).toString());
        }
    }
    // A database not yet brought up to date has no columns to compare; its next start adds them.
    if (readSchemaVersion().value_or(0) < kTipNamesVersion)
        return problems;
    const std::optional<QStringList> shared = sharedNames();
    if (!shared)
        problems.append(m_lastError);
    return problems + shared.value_or(QStringList());
}

// Tips saved with one tag and number before a save refused that: they are still offered, and
// their figures are counted together.
std::optional<QStringList> SqlTipStore::sharedNames()
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (!query.exec(QStringLiteral("SELECT id, tag, num FROM tips WHERE EXISTS (SELECT 1 FROM tips AS other WHERE other.tag = tips.tag "
                                   "AND other.num = tips.num AND other.id <> tips.id) ORDER BY tag, num, id"))) {
        fail(QStringLiteral("check the tips' tags and numbers"), query.lastError());
        return std::nullopt;
    }
    QList<std::tuple<QString, QString, QStringList>> groups;
    while (query.next()) {
        const QString tag = query.value(1).toString();
        const QString num = query.value(2).toString();
        if (groups.isEmpty() || std::get<0>(groups.last()) != tag || std::get<1>(groups.last()) != num)
            groups.append({tag, num, {}});
        std::get<2>(groups.last()).append(query.value(0).toString());
    }
    QStringList problems;
    for (const auto &[tag, num, ids] : groups) {
        problems.append(QStringLiteral("tips %1 and %2 have the same tag \"%3\" and number \"%4\", so their figures are counted together; "
                                       "give all but one of them another number")
                            .arg(ids.mid(0, ids.size() - 1).join(QStringLiteral(", ")), ids.last(), tag, num));
    }
    return problems;
}

// Without a migration: an older release's database is copied as it is.
bool SqlTipStore::backup(const QString &path)
{
    const QString statement = m_backend->backupInto();
    if (statement.isEmpty())
        return fail(m_backend->description(), QStringLiteral("PostgreSQL's own tools take its backups: pg_dump for a copy of the database, "
                                                             "pg_basebackup for one of the cluster (see docs/operations.md)"));
    if (!connect())
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.prepare(statement);
    query.addBindValue(path);
    return query.exec() || fail(QStringLiteral("back %1 up into %2").arg(m_backend->description(), path), query.lastError());
}

int SqlTipStore::schemaVersion()
{
    return readSchemaVersion().value_or(-1);
}

std::optional<int> SqlTipStore::readSchemaVersion()
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (!query.exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_version")) || !query.next()) {
        fail(QStringLiteral("read the schema version of %1").arg(m_backend->description()), query.lastError());
        return std::nullopt;
    }
    return query.value(0).toInt();
}

QSqlQuery *SqlTipStore::prepared(const QString &sql)
{
    if (QSqlQuery *query = m_statements.value(sql))
        return query;
    auto query = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connectionName, false));
    // Every result is read once, front to back: the driver need not keep the rows it handed out.
    query->setForwardOnly(true);
    if (!query->prepare(sql)) {
        fail(QStringLiteral("prepare"), query->lastError());
        return nullptr;
    }
    return m_statements.insert(sql, query.release()).value();
}

bool SqlTipStore::run(QSqlQuery *query)
{
    return query->exec() || fail(QStringLiteral("run"), query->lastError());
}

bool SqlTipStore::exec(const QString &statement)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    return query.exec(statement) || fail(statement, query.lastError());
}

bool SqlTipStore::fail(const QString &what, const QString &why)
{
    m_lastError = QStringLiteral("%1: %2").arg(what, why);
    m_lastTakenName = {};
    m_lastErrorInTheRows = false;
    m_lastErrorUnreachable = false;
    m_usable = false;
    return false;
}

// A failure may mean the connection is gone: the next operation reconnects first, unless the
// rows were at fault, which leaves the connection as it was.
bool SqlTipStore::fail(const QString &what, const QSqlError &error)
{
    const bool inTheRows = m_backend->isRowError(error);
    const bool usable = m_usable;
    fail(what, error.text());
    m_lastErrorInTheRows = inTheRows;
    m_lastErrorUnreachable = m_backend->isConnectionError(error);
    m_usable = inTheRows && usable;
    return false;
}

// The catalogue's revision is moved first: on PostgreSQL its row is then locked until the commit,
// so that changes of the catalogue made by several servers take turns, and each sees the tags and
// numbers the one before it saved (SQLite's writers take turns anyway).
bool SqlTipStore::beginCatalogueChange()
{
    QSqlQuery *bump = prepared(QStringLiteral("UPDATE catalogue_revision SET revision = revision + 1"));
    return bump && run(bump);
}

// Fails when another tip than `id` (0: none) has the document's tag and number.
bool SqlTipStore::checkNameFree(const QJsonObject &document, qint64 id, int position)
{
    QSqlQuery *select = prepared(QStringLiteral("SELECT id FROM tips WHERE tag = ? AND num = ? AND id <> ? ORDER BY id LIMIT 1"));
    if (!select)
        return false;
    select->addBindValue(tagOf(document));
    select->addBindValue(numOf(document));
    select->addBindValue(id);
    if (!run(select))
        return false;
    const qint64 holder = select->next() ? select->value(0).toLongLong() : 0;
    select->finish();
    if (holder == 0)
        return true;
    m_lastError = QStringLiteral("tip %1 has the tag and number of this document").arg(holder);
    m_lastErrorInTheRows = false;
    m_lastErrorUnreachable = false;
    m_lastTakenName = {holder, position};
    return false;
}

bool SqlTipStore::insertTipRow(const QJsonObject &document, qint64 *id)
{
    QSqlQuery *insert = prepared(QStringLiteral("INSERT INTO tips (document, tag, num) VALUES (?, ?, ?) RETURNING id"));
    if (!insert)
        return false;
    insert->addBindValue(documentText(document));
    insert->addBindValue(tagOf(document));
    insert->addBindValue(numOf(document));
    if (!run(insert) || !insert->next())
        return false;
    *id = insert->value(0).toLongLong();
    insert->finish();
    return true;
}

bool SqlTipStore::writeTipRow(qint64 id, const QJsonObject &document, bool *found)
{
    QSqlQuery *update = prepared(QStringLiteral("UPDATE tips SET document = ?, tag = ?, num = ? WHERE id = ? AND archived_at IS NULL"));
    if (!update)
        return false;
    update->addBindValue(documentText(document));
    update->addBindValue(tagOf(document));
    update->addBindValue(numOf(document));
    update->addBindValue(id);
    if (!run(update))
        return false;
    *found = update->numRowsAffected() > 0;
    return true;
}

// In the change's own transaction, with the tip's tag and number as it leaves them.
bool SqlTipStore::recordChange(qint64 id, const QString &change)
{
    QSqlQuery *insert = prepared(QStringLiteral("INSERT INTO tip_changes (tip_id, at, tag, num, change) SELECT id, ?, tag, num, ? FROM tips WHERE id = ?"));
    if (!insert)
        return false;
    insert->addBindValue(nowSeconds());
    insert->addBindValue(change);
    insert->addBindValue(id);
    return run(insert);
}

OperatorStore &SqlTipStore::operators()
{
    return *m_operators;
}

std::optional<qint64> SqlTipStore::insertTip(const QJsonObject &document)
{
    const std::optional<QList<qint64>> ids = insertTips({document});
    return ids ? std::optional<qint64>(ids->first()) : std::nullopt;
}

std::optional<QList<qint64>> SqlTipStore::insertTips(const QList<QJsonObject> &documents)
{
    m_lastTakenName = {};
    if (!ensureOpen())
        return std::nullopt;
    Transaction transaction(*this);
    if (!transaction.isOpen() || !beginCatalogueChange())
        return std::nullopt;
    QList<qint64> ids;
    for (const QJsonObject &document : documents) {
        qint64 id = 0;
        if (!checkNameFree(document, 0, int(ids.size())) || !insertTipRow(document, &id) || !recordChange(id, QStringLiteral("made")))
            return std::nullopt;
        ids.append(id);
    }
    if (!transaction.commit())
        return std::nullopt;
    return ids;
}

std::optional<bool> SqlTipStore::updateTip(qint64 id, const QJsonObject &document)
{
    m_lastTakenName = {};
    if (!ensureOpen())
        return std::nullopt;
    Transaction transaction(*this);
    bool found = false;
    if (!transaction.isOpen() || !beginCatalogueChange() || !writeTipRow(id, document, &found))
        return std::nullopt;
    if (!found)
        return false;
    if (!checkNameFree(document, id, 0) || !recordChange(id, QStringLiteral("edited")) || !transaction.commit())
        return std::nullopt;
    return true;
}

// A tip's stored document, in the archive or out of it; an empty one when there is none.
std::optional<QJsonObject> SqlTipStore::tipDocument(qint64 id, bool archived)
{
    QSqlQuery *select = prepared(archived ? QStringLiteral("SELECT document FROM tips WHERE id = ? AND archived_at IS NOT NULL")
                                          : QStringLiteral("SELECT document FROM tips WHERE id = ? AND archived_at IS NULL"));
    if (!select)
        return std::nullopt;
    select->addBindValue(id);
    if (!run(select))
        return std::nullopt;
    const QJsonObject document = select->next() ? QJsonDocument::fromJson(select->value(0).toString().toUtf8()).object() : QJsonObject();
    select->finish();
    return document;
}

// In one change of the catalogue: the stored document of tip id, in the archive or out of it, given
// to `write`, which changes and stores it. False inside: no such tip.
std::optional<bool> SqlTipStore::changeStoredTip(qint64 id, bool archived, const std::function<bool(QJsonObject &)> &write)
{
    if (!ensureOpen())
        return std::nullopt;
    Transaction transaction(*this);
    if (!transaction.isOpen() || !beginCatalogueChange())
        return std::nullopt;
    std::optional<QJsonObject> document = tipDocument(id, archived);
    if (!document)
        return std::nullopt;
    if (document->isEmpty())
        return false;
    if (!write(*document) || !transaction.commit())
        return std::nullopt;
    return true;
}

std::optional<bool> SqlTipStore::setTipEnabled(qint64 id, bool enabled)
{
    return changeStoredTip(id, false, [this, id, enabled](QJsonObject &document) {
        document.insert(QStringLiteral("enabled"), enabled);
        bool found = false;
        return writeTipRow(id, document, &found) && recordChange(id, enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"));
    });
}

std::optional<bool> SqlTipStore::deleteTip(qint64 id)
{
    if (!ensureOpen())
        return std::nullopt;
    Transaction transaction(*this);
    QSqlQuery *archive = prepared(QStringLiteral("UPDATE tips SET archived_at = ? WHERE id = ? AND archived_at IS NULL"));
    if (!transaction.isOpen() || !beginCatalogueChange() || !archive)
        return std::nullopt;
    archive->addBindValue(nowSeconds());
    archive->addBindValue(id);
    if (!run(archive))
        return std::nullopt;
    const bool found = archive->numRowsAffected() > 0;
    if ((found && !recordChange(id, QStringLiteral("archived"))) || !transaction.commit())
        return std::nullopt;
    return found;
}

std::optional<QList<QJsonObject>> SqlTipStore::archivedTips()
{
    QSqlQuery *select = ensureOpen() ? prepared(QStringLiteral(
        "SELECT id, document, archived_at FROM tips WHERE archived_at IS NOT NULL ORDER BY archived_at DESC, id DESC")) : nullptr;
    if (!select || !run(select))
        return std::nullopt;
    QList<QJsonObject> tips;
    while (select->next()) {
        QJsonObject document = QJsonDocument::fromJson(select->value(1).toString().toUtf8()).object();
        document.insert(QStringLiteral("id"), select->value(0).toLongLong());
        document.insert(QStringLiteral("archivedAt"), select->value(2).toLongLong());
        tips.append(document);
    }
    return tips;
}

std::optional<bool> SqlTipStore::restoreTip(qint64 id)
{
    m_lastTakenName = {};
    return changeStoredTip(id, true, [this, id](QJsonObject &document) {
        document.insert(QStringLiteral("enabled"), false);
        QSqlQuery *restore = prepared(QStringLiteral("UPDATE tips SET archived_at = NULL, document = ? WHERE id = ?"));
        if (!restore || !checkNameFree(document, id, 0))
            return false;
        restore->addBindValue(documentText(document));
        restore->addBindValue(id);
        return run(restore) && recordChange(id, QStringLiteral("restored"));
    });
}

std::optional<QList<QJsonObject>> SqlTipStore::tips()
{
    QSqlQuery *select = ensureOpen() ? prepared(QStringLiteral("SELECT id, document FROM tips WHERE archived_at IS NULL ORDER BY id")) : nullptr;
    if (!select || !run(select))
        return std::nullopt;
    QList<QJsonObject> tips;
    while (select->next()) {
        QJsonObject document = QJsonDocument::fromJson(select->value(1).toString().toUtf8()).object();
        document.insert(QStringLiteral("id"), select->value(0).toLongLong());
        tips.append(document);
    }
    return tips;
}

std::optional<QJsonObject> SqlTipStore::tip(qint64 id)
{
    QSqlQuery *select = ensureOpen() ? prepared(QStringLiteral("SELECT document FROM tips WHERE id = ? AND archived_at IS NULL") + m_backend->lockingRead()) : nullptr;
    if (!select)
        return std::nullopt;
    select->addBindValue(id);
    if (!run(select))
        return std::nullopt;
    QJsonObject document;
    if (select->next()) {
        document = QJsonDocument::fromJson(select->value(0).toString().toUtf8()).object();
        document.insert(QStringLiteral("id"), id);
    }
    select->finish();
    return document;
}

std::optional<qint64> SqlTipStore::catalogueRevision()
{
    QSqlQuery *select = ensureOpen() ? prepared(QStringLiteral("SELECT revision FROM catalogue_revision")) : nullptr;
    if (!select || !run(select) || !select->next())
        return std::nullopt;
    const qint64 revision = select->value(0).toLongLong();
    select->finish();
    return revision;
}

bool SqlTipStore::prepareReportDays(const QList<StatsReport> &reports)
{
    for (const StatsReport &report : reports) {
        if (m_preparedDays.contains(report.day) || !isDayText(report.day))
            continue;
        for (const QString &statement : m_backend->prepareReportDay(report.day)) {
            if (!exec(statement))
                return false;
        }
        m_preparedDays.insert(report.day);
    }
    return true;
}

bool SqlTipStore::addReports(const QList<StatsReport> &reports)
{
    if (!ensureOpen() || !prepareReportDays(reports))
        return false;
    Transaction transaction(*this);
    return transaction.isOpen() && writeReports(reports) && addFigures(reports) && transaction.commit();
}

// The raw reports in the database's bulk form.
bool SqlTipStore::writeReports(const QList<StatsReport> &reports)
{
    static const QStringList kColumns = {QStringLiteral("received_at"), QStringLiteral("day"), QStringLiteral("kind"), QStringLiteral("session_id"),
                                         QStringLiteral("zouid"), QStringLiteral("action"), QStringLiteral("tag"), QStringLiteral("num"),
                                         QStringLiteral("tips_times"), QStringLiteral("query")};
    static const QByteArray kSession = QByteArrayLiteral("session");
    static const QByteArray kEvent = QByteArrayLiteral("event");
    SqlBackend::Rows rows;
    rows.reserve(reports.size());
    for (const StatsReport &report : reports) {
        rows.append({QByteArray::number(report.receivedAt), report.day.toUtf8(), report.kind == StatsReport::Kind::Session ? kSession : kEvent,
                     report.sessionId.toUtf8(), report.zouid.toUtf8(), report.action.toUtf8(), report.tag.toUtf8(), report.num.toUtf8(),
                     QByteArray::number(report.tipsTimes), report.query.toUtf8()});
    }
    QSqlError error;
    QSqlDatabase database = QSqlDatabase::database(m_connectionName, false);
    return m_backend->writeRows(database, QStringLiteral("reports"), kColumns, rows, &error) || fail(QStringLiteral("write the reports"), error);
}

// The batch's counts per tip and day added to those kept, by statements on the database from the
// batch's events; a session counts once per tip and day, when its row is new.
bool SqlTipStore::addFigures(const QList<StatsReport> &reports)
{
    static const QStringList kColumns = {QStringLiteral("tag"), QStringLiteral("num"), QStringLiteral("day"), QStringLiteral("session_id"),
                                         QStringLiteral("action")};
    SqlBackend::Rows rows;
    rows.reserve(reports.size());
    for (const StatsReport &report : reports) {
        if (report.kind == StatsReport::Kind::Event)
            rows.append({report.tag.toUtf8(), report.num.toUtf8(), report.day.toUtf8(), report.sessionId.toUtf8(), report.action.toUtf8()});
    }
    QSqlError error;
    QSqlDatabase database = QSqlDatabase::database(m_connectionName, false);
    if (!m_backend->passBatchEvents(database, kColumns, rows, m_writer, &error))
        return fail(QStringLiteral("add the batch's events to the figures"), error);
    for (const QString &statement : m_backend->figuresFromBatchEvents()) {
        QSqlQuery *add = prepared(statement);
        if (!add || !run(add))
            return false;
    }
    return true;
}

std::optional<TipFigures> SqlTipStore::figures(const QString &tag, const QString &num, const QString &day)
{
    QSqlQuery *select = !ensureOpen() ? nullptr
                        : day.isEmpty() ? prepared(QStringLiteral(
                              "SELECT counts.pop, counts.click, counts.close, counts.disappear, kept.sessions, days.first_day, days.last_day FROM "
                              "(SELECT COUNT(*) AS sessions FROM (SELECT DISTINCT session_id FROM tip_day_sessions WHERE tag = ? AND num = ?) "
                              "AS distinct_sessions) AS kept CROSS JOIN "
                              "(SELECT COALESCE(SUM(pop), 0) AS pop, COALESCE(SUM(click), 0) AS click, COALESCE(SUM(close), 0) AS close, "
                              "COALESCE(SUM(disappear), 0) AS disappear FROM tip_day_rows WHERE tag = ? AND num = ?) AS counts CROSS JOIN "
                              "(SELECT COALESCE(MIN(day), '') AS first_day, COALESCE(MAX(day), '') AS last_day FROM tip_day_rows "
                              "WHERE tag = ? AND num = ? AND sessions > 0 AND day >= (SELECT MIN(day) FROM tip_day_sessions)) AS days"))
                                        : prepared(QStringLiteral(
                              "SELECT COALESCE(SUM(pop), 0), COALESCE(SUM(click), 0), COALESCE(SUM(close), 0), COALESCE(SUM(disappear), 0), "
                              "COALESCE(SUM(sessions), 0) FROM tip_day_rows WHERE tag = ? AND num = ? AND day = ?"));
    if (!select)
        return std::nullopt;
    for (const QString &value : day.isEmpty() ? QStringList{tag, num, tag, num, tag, num} : QStringList{tag, num, day})
        select->addBindValue(notNull(value));
    if (!run(select))
        return std::nullopt;
    TipFigures figures;
    if (select->next()) {
        figures = countsFrom(*select, 0);
        if (day.isEmpty()) {
            figures.sessionsFirstDay = select->value(5).toString();
            figures.sessionsLastDay = select->value(6).toString();
        }
    }
    select->finish();
    return figures;
}

std::optional<QList<DayFigures>> SqlTipStore::dailyFigures(const QString &firstDay)
{
    QSqlQuery *select = ensureOpen() ? prepared(QStringLiteral(
        "SELECT tag, num, day, SUM(pop), SUM(click), SUM(close), SUM(disappear), SUM(sessions) FROM tip_day_rows WHERE day >= ? "
        "GROUP BY tag, num, day ORDER BY tag, num, day")) : nullptr;
    if (!select)
        return std::nullopt;
    select->addBindValue(firstDay);
    return readDayFigures(select);
}

std::optional<QList<DayFigures>> SqlTipStore::readDayFigures(QSqlQuery *select)
{
    if (!run(select))
        return std::nullopt;
    QList<DayFigures> rows;
    while (select->next()) {
        rows.append({select->value(0).toString(), select->value(1).toString(), select->value(2).toString(), countsFrom(*select, 3)});
    }
    return rows;
}

// Whole days go at once where the database keeps them apart; what is left goes a few thousand
// rows at a time, each step its own short transaction, so that the reports' commits between them
// wait for none of it for long. One server of those sharing a database takes a step at a time.
std::optional<bool> SqlTipStore::expireSomeReports(const QString &today)
{
    if (m_keepReportsDays <= 0)
        return false;
    if (!ensureOpen())
        return std::nullopt;
    const QString firstKept = dayBefore(today, m_keepReportsDays - 1);
    const std::optional<bool> dropped = retentionStep([this, &firstKept] {
        for (const QString &statement : m_backend->dropWholeDaysBefore(firstKept)) {
            if (!exec(statement))
                return false;
        }
        return true;
    });
    if (!dropped || !*dropped)
        return dropped;
    bool more = false;
    const std::optional<bool> deleted = retentionStep([this, &firstKept, &more] {
        for (const QString &sql : {m_backend->deleteSomeReportsBefore(kRetentionStep),
                                   QStringLiteral("DELETE FROM tip_day_sessions WHERE (tag, num, day, session_id) IN (SELECT tag, num, day, session_id "
                                                  "FROM tip_day_sessions WHERE day < ? LIMIT %1)").arg(kRetentionStep),
                                   QStringLiteral("DELETE FROM tip_day_click_sessions WHERE (tag, num, day, session_id) IN (SELECT tag, num, day, "
                                                  "session_id FROM tip_day_click_sessions WHERE day < ? LIMIT %1)").arg(kRetentionStep)}) {
            if (sql.isEmpty())
                continue;
            QSqlQuery *remove = prepared(sql);
            if (!remove)
                return false;
            remove->addBindValue(firstKept);
            if (!run(remove))
                return false;
            more = more || remove->numRowsAffected() >= kRetentionStep;
        }
        return true;
    });
    if (!deleted)
        return std::nullopt;
    return *deleted && more;
}

std::optional<bool> SqlTipStore::retentionStep(const std::function<bool()> &step)
{
    Transaction transaction(*this);
    if (!transaction.isOpen())
        return std::nullopt;
    const std::optional<qint64> turn = valueOf(m_backend->takeRetentionTurn());
    if (!turn)
        return std::nullopt;
    if (*turn == 0)
        return false;
    if (!step() || !transaction.commit())
        return std::nullopt;
    return true;
}

bool SqlTipStore::putImage(const QString &name, const StoredImage &image)
{
    QSqlQuery *insert = ensureOpen() ? prepared(QStringLiteral(
        "INSERT INTO images (name, content_type, bytes) VALUES (?, ?, ?) ON CONFLICT (name) DO NOTHING")) : nullptr;
    if (!insert)
        return false;
    insert->addBindValue(name);
    insert->addBindValue(QString::fromLatin1(image.contentType));
    insert->addBindValue(image.bytes);
    return run(insert);
}

std::optional<StoredImage> SqlTipStore::image(const QString &name)
{
    QSqlQuery *select = ensureOpen() ? prepared(QStringLiteral("SELECT content_type, bytes FROM images WHERE name = ?")) : nullptr;
    if (!select)
        return std::nullopt;
    select->addBindValue(name);
    if (!run(select))
        return std::nullopt;
    StoredImage image;
    if (select->next())
        image = {select->value(0).toString().toLatin1(), select->value(1).toByteArray()};
    select->finish();
    return image;
}

std::optional<bool> SqlTipStore::deleteImage(const QString &name)
{
    QSqlQuery *remove = ensureOpen() ? prepared(QStringLiteral("DELETE FROM images WHERE name = ?")) : nullptr;
    if (!remove)
        return std::nullopt;
    remove->addBindValue(name);
    if (!run(remove))
        return std::nullopt;
    return remove->numRowsAffected() > 0;
}

std::optional<QStringList> SqlTipStore::imageNames()
{
    QSqlQuery *select = ensureOpen() ? prepared(QStringLiteral("SELECT name FROM images ORDER BY name")) : nullptr;
    if (!select || !run(select))
        return std::nullopt;
    QStringList names;
    while (select->next())
        names.append(select->value(0).toString());
    return names;
}

std::optional<QStringList> SqlTipStore::numbersOfTag(const QString &tag)
{
    QSqlQuery *select = ensureOpen() ? prepared(QStringLiteral("SELECT DISTINCT num FROM tip_day_rows WHERE tag = ? ORDER BY num")) : nullptr;
    if (!select)
        return std::nullopt;
    select->addBindValue(notNull(tag));
    if (!run(select))
        return std::nullopt;
    QStringList numbers;
    while (select->next())
        numbers.append(select->value(0).toString());
    return numbers;
}

std::optional<QList<DayFigures>> SqlTipStore::figuresBetween(const QString &tag, const QString &firstDay, const QString &lastDay)
{
    QSqlQuery *select = !ensureOpen() ? nullptr
                        : tag.isEmpty() ? prepared(QStringLiteral(
                              "SELECT tag, num, day, SUM(pop), SUM(click), SUM(close), SUM(disappear), SUM(sessions) FROM tip_day_rows "
                              "WHERE day >= ? AND day <= ? GROUP BY tag, num, day ORDER BY tag, num, day"))
                                        : prepared(QStringLiteral(
                              "SELECT tag, num, day, SUM(pop), SUM(click), SUM(close), SUM(disappear), SUM(sessions) FROM tip_day_rows "
                              "WHERE tag = ? AND day >= ? AND day <= ? GROUP BY tag, num, day ORDER BY num, day"));
    if (!select)
        return std::nullopt;
    if (!tag.isEmpty())
        select->addBindValue(tag);
    select->addBindValue(firstDay);
    select->addBindValue(lastDay);
    return readDayFigures(select);
}

std::optional<qint64> SqlTipStore::sessionsBetween(const QString &tag, const QString &num, const QString &firstDay, const QString &lastDay)
{
    QSqlQuery *select = !ensureOpen() ? nullptr
                        : num.isEmpty() ? prepared(QStringLiteral(
                              "SELECT COUNT(DISTINCT session_id) FROM tip_day_sessions WHERE tag = ? AND day >= ? AND day <= ?"))
                                        : prepared(QStringLiteral(
                              "SELECT COUNT(*) FROM (SELECT DISTINCT session_id FROM tip_day_sessions WHERE tag = ? AND num = ? "
                              "AND day >= ? AND day <= ?) AS distinct_sessions"));
    if (!select)
        return std::nullopt;
    select->addBindValue(notNull(tag));
    if (!num.isEmpty())
        select->addBindValue(num);
    select->addBindValue(firstDay);
    select->addBindValue(lastDay);
    if (!run(select) || !select->next())
        return std::nullopt;
    const qint64 sessions = select->value(0).toLongLong();
    select->finish();
    return sessions;
}

// The sessions of each number from one of the session tables, whose rows are a tip's, a day's and
// a session's each.
std::optional<QHash<QString, qint64>> SqlTipStore::sessionsPerNumber(const QString &table, const QString &tag, const QString &firstDay,
                                                                     const QString &lastDay)
{
    QSqlQuery *select = prepared(QStringLiteral("SELECT num, COUNT(DISTINCT session_id) FROM %1 WHERE tag = ? AND day >= ? AND day <= ? GROUP BY num")
                                     .arg(table));
    if (!select)
        return std::nullopt;
    select->addBindValue(notNull(tag));
    select->addBindValue(firstDay);
    select->addBindValue(lastDay);
    if (!run(select))
        return std::nullopt;
    QHash<QString, qint64> sessions;
    while (select->next())
        sessions.insert(select->value(0).toString(), select->value(1).toLongLong());
    return sessions;
}

std::optional<QHash<QString, SessionFigures>> SqlTipStore::sessionFigures(const QString &tag, const QString &firstDay, const QString &lastDay)
{
    if (!ensureOpen())
        return std::nullopt;
    const std::optional<QHash<QString, qint64>> shown = sessionsPerNumber(QStringLiteral("tip_day_sessions"), tag, firstDay, lastDay);
    const std::optional<QHash<QString, qint64>> clicked =
        shown ? sessionsPerNumber(QStringLiteral("tip_day_click_sessions"), tag, firstDay, lastDay) : std::nullopt;
    if (!clicked)
        return std::nullopt;
    QHash<QString, SessionFigures> figures;
    for (auto num = shown->cbegin(); num != shown->cend(); ++num)
        figures.insert(num.key(), {num.value(), clicked->value(num.key())});
    return figures;
}

std::optional<QList<TipChange>> SqlTipStore::changesBetween(const QString &tag, qint64 from, qint64 to)
{
    QSqlQuery *select = ensureOpen() ? prepared(QStringLiteral(
        "SELECT tip_id, num, at, change FROM tip_changes WHERE tag = ? AND at >= ? AND at < ? ORDER BY at, id")) : nullptr;
    if (!select)
        return std::nullopt;
    select->addBindValue(notNull(tag));
    select->addBindValue(from);
    select->addBindValue(to);
    if (!run(select))
        return std::nullopt;
    QList<TipChange> changes;
    while (select->next())
        changes.append({select->value(0).toLongLong(), select->value(1).toString(), select->value(2).toLongLong(), select->value(3).toString()});
    return changes;
}

QString SqlTipStore::description() const
{
    return m_backend->description();
}

} // namespace zotipsd
