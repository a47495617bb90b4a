// SPDX-License-Identifier: Apache-2.0
// zotipsd's HTTP layer and store worker over a store that keeps nothing and answers at once:
// what /data.do costs before the database's own work, for zotipsd_wrk.sh to measure beside nginx
// answering 200. Prints "listening on port N" and serves until killed.
#include "storeworker.h"
#include "tipsserver.h"
#include "zotipsdcommand.h"

#include <QCoreApplication>
#include <cstdio>

using namespace zotipsd;

namespace {

// Refuses whatever is asked of it: the calls that return an optional give std::nullopt, and
// addSession, clearSignInFailures and appendAudit give false. A std::nullopt is not the same
// answer as an empty list or a count of 0, so a caller asking for the accounts is not told that
// there are none. It has no fields, so an answer cannot depend on earlier calls.
class KeepNoOperators : public OperatorStore
{
public:
    std::optional<QList<Account>> accounts() override { return std::nullopt; }
    std::optional<Account> account(const QString &) override { return std::nullopt; }
    std::optional<qint64> addAccount(const Account &) override { return std::nullopt; }
    std::optional<bool> updateAccount(const Account &) override { return std::nullopt; }
    std::optional<bool> rehashPassword(qint64, const QByteArray &, const QByteArray &) override { return std::nullopt; }
    std::optional<bool> deleteAccount(qint64) override { return std::nullopt; }
    bool addSession(const Session &, qint64) override { return false; }
    std::optional<Session> session(const QByteArray &, qint64) override { return std::nullopt; }
    std::optional<int> endSession(const QByteArray &) override { return std::nullopt; }
    std::optional<int> endSessionsOf(qint64) override { return std::nullopt; }
    std::optional<QHash<qint64, int>> openSessions(qint64) override { return std::nullopt; }
    std::optional<qint64> addApiToken(const ApiToken &, const QByteArray &) override { return std::nullopt; }
    std::optional<QList<ApiToken>> apiTokens(qint64) override { return std::nullopt; }
    std::optional<Account> tokenAccount(const QByteArray &) override { return std::nullopt; }
    std::optional<bool> revokeApiToken(qint64, qint64) override { return std::nullopt; }
    std::optional<bool> setSecondFactor(qint64, const QByteArray &, const QList<QByteArray> &) override { return std::nullopt; }
    std::optional<bool> takeTotpStep(qint64, qint64) override { return std::nullopt; }
    std::optional<bool> takeRecoveryCode(qint64, const QByteArray &) override { return std::nullopt; }
    std::optional<FailureWindow> signInFailures(const QByteArray &) override { return std::nullopt; }
    std::optional<FailureWindow> countSignInFailure(const QByteArray &, qint64, qint64) override { return std::nullopt; }
    bool clearSignInFailures(const QByteArray &) override { return false; }
    bool appendAudit(AuditEntry &, qint64) override { return false; }
    std::optional<QList<AuditEntry>> auditEntries(const AuditFilter &) override { return std::nullopt; }
    std::optional<std::pair<qint64, QByteArray>> auditEnd() override { return std::nullopt; }
    std::optional<QByteArray> serverSecret() override { return std::nullopt; }
};

// Splits its answers in two. open, check, tips, catalogueRevision, addReports and
// expireSomeReports give a present or successful result, so that the server can start and take
// reports; the other reads and writes give std::nullopt or false. Moving a call from the first
// group to the second would have the benchmark measure a failing path instead.
class KeepNothingStore : public TipStore
{
public:
    // The function passed in is not called, so work wrapped in a transaction does not run at all.
    bool inTransaction(const std::function<bool()> &) override { return false; }
    // The reference is to a member, so it is valid only as long as this store is.
    OperatorStore &operators() override { return m_operators; }
    bool open() override { return true; }
    QString lastError() const override { return {}; }
    bool lastErrorIsInTheRows() const override { return false; }
    bool lastErrorIsUnreachable() const override { return false; }
    std::optional<QStringList> check() override { return QStringList(); }
    std::optional<qint64> insertTip(const QJsonObject &) override { return std::nullopt; }
    std::optional<QList<qint64>> insertTips(const QList<QJsonObject> &) override { return std::nullopt; }
    std::optional<bool> updateTip(qint64, const QJsonObject &) override { return std::nullopt; }
    std::optional<bool> setTipEnabled(qint64, bool) override { return std::nullopt; }
    TakenName lastTakenName() const override { return {}; }
    // An empty list that is present, unlike the std::nullopt of tip() and archivedTips().
    std::optional<QList<QJsonObject>> tips() override { return QList<QJsonObject>(); }
    std::optional<QJsonObject> tip(qint64) override { return std::nullopt; }
    // A constant, in step with tips(): the catalogue never changes, so a caller comparing
    // revisions sees the same one each time.
    std::optional<qint64> catalogueRevision() override { return 1; }
    // Returns without looking at the list, so a batch of 5,000 reports costs no more here than a
    // batch of one.
    bool addReports(const QList<StatsReport> &) override { return true; }
    std::optional<TipFigures> figures(const QString &, const QString &, const QString &) override { return std::nullopt; }
    std::optional<QList<DayFigures>> dailyFigures(const QString &) override { return std::nullopt; }
    // A present false, which is a different answer from std::nullopt.
    std::optional<bool> expireSomeReports(const QString &) override { return false; }
    bool putImage(const QString &, const StoredImage &) override { return false; }
    std::optional<StoredImage> image(const QString &) override { return std::nullopt; }
    std::optional<bool> deleteImage(const QString &) override { return std::nullopt; }
    std::optional<bool> deleteTip(qint64) override { return std::nullopt; }
    std::optional<QList<QJsonObject>> archivedTips() override { return std::nullopt; }
    std::optional<bool> restoreTip(qint64) override { return std::nullopt; }
    std::optional<QStringList> imageNames() override { return std::nullopt; }
    std::optional<QStringList> numbersOfTag(const QString &) override { return std::nullopt; }
    std::optional<QList<DayFigures>> figuresBetween(const QString &, const QString &, const QString &) override { return std::nullopt; }
    std::optional<qint64> sessionsBetween(const QString &, const QString &, const QString &, const QString &) override { return std::nullopt; }
    std::optional<QHash<QString, SessionFigures>> sessionFigures(const QString &, const QString &, const QString &) override { return std::nullopt; }
    std::optional<QList<TipChange>> changesBetween(const QString &, qint64, qint64) override { return std::nullopt; }

private:
    KeepNoOperators m_operators;
};

} // namespace

int main(int argc, char **argv)
{
    // Constructed first, so it is destroyed last, after the server and the store worker;
    // app.exec() below needs it too.
    QCoreApplication app(argc, argv);
    ZotipsdCommand::preferThroughput();
    // The worker gets a function that makes the store, not a store, and the std::unique_ptr it
    // returns hands over ownership.
    StoreWorker store([] { return std::make_unique<KeepNothingStore>(); });
    if (!store.opened().result())
        return 1;
    // Declared after the store worker it is given, so it is destroyed before it.
    TipsServer server(store, AdminAuth());
    // Port 0 as the argument leaves the choice to the system, so that runs do not collide on a
    // fixed port; 0 as the result means that listening failed.
    const quint16 port = server.listen(QHostAddress::LocalHost, 0, {});
    if (port == 0)
        return 1;
    std::printf("listening on port %u\n", port);
    // stdout is buffered in full when it goes to a pipe or a file, and app.exec() does not return
    // while serving, so without the flush a waiting script would not see the port.
    std::fflush(stdout);
    return app.exec();
}
