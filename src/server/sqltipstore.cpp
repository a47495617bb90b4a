/*
 * Keeps tips, images and usage reports in an SQL database through one named QtSql connection per
 * store, with a backend supplying what differs between databases. Operations first call
 * ensureOpen(), which connects and migrates when needed, then fetch a cached prepared statement,
 * bind its values in order and run it. Failures pass through fail(), which keeps the error text
 * and marks the connection unusable, so the next operation reconnects. Changes to tips and batches
 * of reports run in a Transaction, and a tip change raises the catalogue's revision in the same
 * one.
 */
#include "sqltipstore.h"

#include "sqlbackend.h"

#include <QAtomicInteger>
#include <array>
#include <QJsonDocument>
#include <QSqlError>
#include <QVariant>

namespace zotipsd {

namespace {

// QtSql keeps connections by name for the whole process, so each store needs its own name; atomic
// because stores may be created on different threads.
QAtomicInteger<quint64> connectionCounter;

// Each step brings the schema from the version before it to its own; steps are never changed once
// released, only added. {id} is the backend's auto-numbered key, {bytes} its bytes type.
const QList<QStringList> kMigrations = {
    {
        QStringLiteral("CREATE TABLE catalogue_revision (revision BIGINT NOT NULL)"),
        QStringLiteral("INSERT INTO catalogue_revision (revision) VALUES (0)"),
        QStringLiteral("CREATE TABLE tips (id {id}, document TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE images (name TEXT PRIMARY KEY, content_type TEXT NOT NULL, bytes {bytes} NOT NULL)"),
        QStringLiteral("CREATE TABLE reports (id {id}, received_at BIGINT NOT NULL, day TEXT NOT NULL, kind TEXT NOT NULL, "
                       "session_id TEXT NOT NULL, zouid TEXT NOT NULL, action TEXT NOT NULL, tag TEXT NOT NULL, "
                       "num TEXT NOT NULL, tips_times INTEGER NOT NULL, query TEXT NOT NULL)"),
    },
    {
        QStringLiteral("CREATE INDEX reports_by_tip ON reports (tag, num, day)"),
        QStringLiteral("CREATE INDEX reports_by_day ON reports (day)"),
    },
};

// QtSql binds a null text as NULL; the columns hold empty texts instead.
QString notNull(const QString &text)
{
    // A null QString also equals an empty one, so isNull() is the test that tells them apart.
    // Without this, the NOT NULL columns would refuse the row.
    return text.isNull() ? QStringLiteral("") : text;
}

// Compact JSON in UTF-8, the form tips() parses back.
QString documentText(const QJsonObject &document)
{
    return QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact));
}

} // namespace

// Rolled back unless committed, so no early return leaves one open.
class SqlTipStore::Transaction
{
public:
    // The false keeps QtSql from opening a closed connection by itself; that is left to connect(),
    // which also configures it and runs the session statements.
    explicit Transaction(SqlTipStore &store) : m_store(store), m_database(QSqlDatabase::database(store.m_connectionName, false))
    {
        // The constructor cannot return a failure, so callers must check isOpen() before they
        // write.
        m_open = m_database.transaction();
        if (!m_open)
            m_store.fail(QStringLiteral("begin"), m_database.lastError().text());
    }
    ~Transaction()
    {
        if (m_open)
            m_database.rollback();
    }
    bool isOpen() const { return m_open; }
    bool commit()
    {
        // Cleared first, so the destructor does not roll back once a commit has been tried.
        m_open = false;
        return m_database.commit() || m_store.fail(QStringLiteral("commit"), m_database.lastError().text());
    }

private:
    SqlTipStore &m_store;
    QSqlDatabase m_database;
    bool m_open = false;
};

SqlTipStore::SqlTipStore(std::unique_ptr<SqlBackend> backend)
    : m_backend(std::move(backend)), m_connectionName(QStringLiteral("zotipsd-%1").arg(++connectionCounter))
{
}

SqlTipStore::~SqlTipStore()
{
    // The statements refer to the connection and must go first; QtSql warns when a connection is
    // removed while queries still use it. The handle used to close it is a temporary, gone before
    // removeDatabase() runs.
    qDeleteAll(m_statements);
    m_statements.clear();
    if (QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase::database(m_connectionName, false).close();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

bool SqlTipStore::open()
{
    // Usable only when both steps succeed; a failed migration is tried again, after a new connect,
    // by the next operation.
    m_usable = connect() && migrate();
    return m_usable;
}

bool SqlTipStore::ensureOpen()
{
    return m_usable || open();
}

bool SqlTipStore::connect()
{
    // Statements prepared on the old connection do not survive a reconnect. Pointers that
    // prepared() returned earlier are invalid from here on.
    qDeleteAll(m_statements);
    m_statements.clear();
    // On a reconnect the registered connection is closed and configured again, rather than added a
    // second time under its name.
    if (QSqlDatabase::contains(m_connectionName))
        QSqlDatabase::database(m_connectionName, false).close();
    else
        QSqlDatabase::addDatabase(m_backend->driverName(), m_connectionName);
    QSqlDatabase database = QSqlDatabase::database(m_connectionName, false);
    if (!database.isValid())
        return fail(QStringLiteral("load the %1 driver").arg(m_backend->driverName()), database.lastError().text());
    QString error;
    if (!m_backend->configure(database, &error))
        return fail(QStringLiteral("configure"), error);
    if (!database.open())
        return fail(QStringLiteral("connect to %1").arg(m_backend->description()), database.lastError().text());
    for (const QString &statement : m_backend->sessionStatements()) {
        QSqlQuery query(database);
        if (!query.exec(statement))
            return fail(statement, query.lastError().text());
    }
    return true;
}

bool SqlTipStore::migrate()
{
    QSqlDatabase database = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery query(database);
    // Taken before the version is read: of two servers starting together, the second waits, then
    // finds the first one's version and skips the steps already done. An empty text means the
    // backend needs no such lock.
    if (!m_backend->migrationLock().isEmpty() && !query.exec(m_backend->migrationLock()))
        return fail(QStringLiteral("lock the schema"), query.lastError().text());
    // Created only once the lock is held, and run on each way out below. A step's Transaction ends
    // inside the loop, so its commit or rollback comes before the unlock.
    const auto unlock = qScopeGuard([&] {
        if (!m_backend->migrationUnlock().isEmpty())
            QSqlQuery(database).exec(m_backend->migrationUnlock());
    });
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
        return fail(QStringLiteral("create the schema version"), query.lastError().text());
    // The stored version is also the index of the next step: at version 1 the loop runs the second
    // list and records 2; at 2 there is nothing to do.
    for (int version = schemaVersion(); version < kMigrations.size(); ++version) {
        // A step's statements and its version row commit together, so a step that fails is not
        // recorded and starts afresh next time.
        Transaction transaction(*this);
        if (!transaction.isOpen())
            return false;
        for (const QString &statement : kMigrations.at(version)) {
            QString sql = statement;
            sql.replace(QLatin1String("{id}"), m_backend->idColumn()).replace(QLatin1String("{bytes}"), m_backend->bytesType());
            if (!query.exec(sql))
                return fail(QStringLiteral("migrate to version %1").arg(version + 1), query.lastError().text());
        }
        QSqlQuery record(database);
        record.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
        record.addBindValue(version + 1);
        if (!record.exec())
            return fail(QStringLiteral("record version %1").arg(version + 1), record.lastError().text());
        if (!transaction.commit())
            return false;
    }
    return true;
}

int SqlTipStore::schemaVersion()
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (!query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !query.next())
        return -1;
    // On a new, empty table MAX gives a row holding NULL, which toInt() reads as 0, so migration
    // starts at the first step.
    return query.value(0).toInt();
}

QSqlQuery *SqlTipStore::prepared(const QString &sql)
{
    // The SQL text is the key, so a statement is prepared once per connection. The map keeps
    // ownership: callers must not delete the pointer, and must call ensureOpen() before asking,
    // since a reconnect empties the map.
    if (QSqlQuery *query = m_statements.value(sql))
        return query;
    auto query = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connectionName, false));
    if (!query->prepare(sql)) {
        fail(QStringLiteral("prepare"), query->lastError().text());
        return nullptr;
    }
    return m_statements.insert(sql, query.release()).value();
}

bool SqlTipStore::run(QSqlQuery *query)
{
    return query->exec() || fail(QStringLiteral("run"), query->lastError().text());
}

// A failed operation may mean the connection is gone: the next one reconnects first.
bool SqlTipStore::fail(const QString &what, const QString &why)
{
    m_lastError = QStringLiteral("%1: %2").arg(what, why);
    m_usable = false;
    // The fixed false lets callers write "return fail(...)" or put it after "||".
    return false;
}

bool SqlTipStore::bumpRevision()
{
    // Must run inside the caller's transaction, so that the new revision and the changed tip
    // become visible together.
    QSqlQuery *bump = prepared(QStringLiteral("UPDATE catalogue_revision SET revision = revision + 1"));
    return bump && run(bump);
}

std::optional<qint64> SqlTipStore::insertTip(const QJsonObject &document)
{
    if (!ensureOpen())
        return std::nullopt;
    Transaction transaction(*this);
    // RETURNING hands back the new key with the insert itself, so no second query is needed to
    // learn it.
    QSqlQuery *insert = prepared(QStringLiteral("INSERT INTO tips (document) VALUES (?) RETURNING id"));
    if (!transaction.isOpen() || !insert)
        return std::nullopt;
    insert->addBindValue(documentText(document));
    if (!run(insert) || !insert->next())
        return std::nullopt;
    const qint64 id = insert->value(0).toLongLong();
    // Ends the statement's result before the commit; the id has been copied out by then.
    insert->finish();
    if (!bumpRevision() || !transaction.commit())
        return std::nullopt;
    return id;
}

std::optional<bool> SqlTipStore::updateTip(qint64 id, const QJsonObject &document)
{
    if (!ensureOpen())
        return std::nullopt;
    Transaction transaction(*this);
    QSqlQuery *update = prepared(QStringLiteral("UPDATE tips SET document = ? WHERE id = ?"));
    if (!transaction.isOpen() || !update)
        return std::nullopt;
    update->addBindValue(documentText(document));
    update->addBindValue(id);
    if (!run(update))
        return std::nullopt;
    // False means no tip has this id, while nullopt means the database failed. The revision rises
    // in both cases where the statement ran, found or not.
    const bool found = update->numRowsAffected() > 0;
    if (!bumpRevision() || !transaction.commit())
        return std::nullopt;
    return found;
}

std::optional<QList<QJsonObject>> SqlTipStore::tips()
{
    QSqlQuery *select = ensureOpen() ? prepared(QStringLiteral("SELECT id, document FROM tips ORDER BY id")) : nullptr;
    if (!select || !run(select))
        return std::nullopt;
    QList<QJsonObject> tips;
    while (select->next()) {
        QJsonObject document = QJsonDocument::fromJson(select->value(1).toString().toUtf8()).object();
        // The key column decides: an "id" inside the stored document is overwritten. A text that
        // does not parse as an object yields one with only the id.
        document.insert(QStringLiteral("id"), select->value(0).toLongLong());
        tips.append(document);
    }
    return tips;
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

// Many rows per statement save a round trip each; the statements for these row counts are
// prepared once and a batch is cut into them, largest first.
bool SqlTipStore::addReports(const QList<StatsReport> &reports)
{
    // Ends in 1 so that a batch of whatever size can be used up. 150 reports take two statements
    // of 64, one of 16, one of 4 and two of 1: six instead of 150.
    static constexpr std::array<qsizetype, 4> kRowsPerStatement = {64, 16, 4, 1};
    if (!ensureOpen())
        return false;
    Transaction transaction(*this);
    if (!transaction.isOpen())
        return false;
    qsizetype next = 0;
    for (const qsizetype rows : kRowsPerStatement) {
        QSqlQuery *insert = rows <= reports.size() - next ? prepared(reportInsert(rows)) : nullptr;
        // exec() starts the binding positions over, so the same statement takes the next group of
        // rows.
        for (; insert && reports.size() - next >= rows; next += rows) {
            for (qsizetype i = next; i < next + rows; ++i)
                bindReport(*insert, reports.at(i));
            // Leaving here rolls back the groups already inserted: a batch is stored whole or not
            // at all.
            if (!run(insert))
                return false;
        }
    }
    // The count falls short when a statement could not be prepared; the batch is then rolled back.
    // An empty list commits nothing and succeeds.
    return next == reports.size() && transaction.commit();
}

// Ten placeholders per row, in the column order that bindReport() follows; a new column has to be
// added in both places. 64 rows make 640 bound values.
QString SqlTipStore::reportInsert(qsizetype rows)
{
    QStringList values;
    for (qsizetype i = 0; i < rows; ++i)
        values.append(QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    return QStringLiteral("INSERT INTO reports (received_at, day, kind, session_id, zouid, action, tag, num, tips_times, query) VALUES ")
           + values.join(QStringLiteral(", "));
}

void SqlTipStore::bindReport(QSqlQuery &insert, const StatsReport &report)
{
    // Values are bound by position, so the order of these calls is the order of the columns in
    // reportInsert().
    insert.addBindValue(report.receivedAt);
    insert.addBindValue(notNull(report.day));
    insert.addBindValue(report.kind == StatsReport::Kind::Session ? QStringLiteral("session") : QStringLiteral("event"));
    insert.addBindValue(notNull(report.sessionId));
    insert.addBindValue(notNull(report.zouid));
    insert.addBindValue(notNull(report.action));
    insert.addBindValue(notNull(report.tag));
    insert.addBindValue(notNull(report.num));
    insert.addBindValue(report.tipsTimes);
    insert.addBindValue(notNull(report.query));
}

std::optional<TipFigures> SqlTipStore::figures(const QString &tag, const QString &num, const QString &day)
{
    // The CASE without ELSE gives NULL for an empty session id, which COUNT(DISTINCT) skips:
    // reports from sessions "a", "a" and "" count as one session.
    QSqlQuery *select = ensureOpen() ? prepared(QStringLiteral(
        "SELECT SUM(CASE WHEN action = 'pop' THEN 1 ELSE 0 END), SUM(CASE WHEN action = 'click' THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN action = 'close' THEN 1 ELSE 0 END), SUM(CASE WHEN action = 'disappear' THEN 1 ELSE 0 END), "
        "COUNT(DISTINCT CASE WHEN session_id <> '' THEN session_id END) "
        "FROM reports WHERE kind = 'event' AND tag = ? AND num = ? AND (? = '' OR day = ?)")) : nullptr;
    if (!select)
        return std::nullopt;
    select->addBindValue(notNull(tag));
    select->addBindValue(notNull(num));
    // Bound twice, for the two marks in "(? = '' OR day = ?)": an empty day counts the reports of
    // all days. A null would match neither side, hence notNull().
    select->addBindValue(notNull(day));
    select->addBindValue(notNull(day));
    if (!run(select) || !select->next())
        return std::nullopt;
    // Without a matching report the sums are NULL, which toLongLong() turns into 0, so an unknown
    // tip gets zeros and not nullopt.
    const TipFigures figures{select->value(0).toLongLong(), select->value(1).toLongLong(), select->value(2).toLongLong(),
                             select->value(3).toLongLong(), select->value(4).toLongLong()};
    select->finish();
    return figures;
}

std::optional<QList<DayFigures>> SqlTipStore::dailyFigures(const QString &firstDay)
{
    // Days are compared as text, which for eight digits is date order: "20240131" sorts before
    // "20240201". A tip has no row for a day without events. Sessions are distinct within a day,
    // so one seen on two days counts in both rows.
    QSqlQuery *select = ensureOpen() ? prepared(QStringLiteral(
        "SELECT tag, num, day, SUM(CASE WHEN action = 'pop' THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN action = 'click' THEN 1 ELSE 0 END), SUM(CASE WHEN action = 'close' THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN action = 'disappear' THEN 1 ELSE 0 END), "
        "COUNT(DISTINCT CASE WHEN session_id <> '' THEN session_id END) "
        "FROM reports WHERE kind = 'event' AND day >= ? GROUP BY tag, num, day ORDER BY tag, num, day")) : nullptr;
    if (!select)
        return std::nullopt;
    select->addBindValue(firstDay);
    if (!run(select))
        return std::nullopt;
    QList<DayFigures> rows;
    while (select->next()) {
        rows.append({select->value(0).toString(), select->value(1).toString(), select->value(2).toString(),
                     {select->value(3).toLongLong(), select->value(4).toLongLong(), select->value(5).toLongLong(),
                      select->value(6).toLongLong(), select->value(7).toLongLong()}});
    }
    return rows;
}

bool SqlTipStore::putImage(const QString &name, const StoredImage &image)
{
    // An image already stored under the name is kept as it is, and the call still succeeds.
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
    // Stays empty when no image has this name; nullopt is kept for a database failure, so callers
    // must tell the two apart.
    StoredImage image;
    if (select->next())
        image = {select->value(0).toString().toLatin1(), select->value(1).toByteArray()};
    select->finish();
    return image;
}

} // namespace zotipsd
