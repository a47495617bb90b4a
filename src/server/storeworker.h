#pragma once

#include "statsreport.h"
#include "tipcatalogue.h"
#include "tipstore.h"

#include <QFuture>
#include <QPromise>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zotipsd {

// The one thread that talks to the database. Reports queue up while a commit runs and go in
// together in the next transaction (group commit); each report's future is fulfilled only after
// that transaction committed, so nothing is answered before it is durable. Other work runs between
// the commits, in the order it came. The catalogue is read again whenever its revision changed,
// checked at least once per refresh interval.
class StoreWorker
{
public:
    using StoreFactory = std::function<std::unique_ptr<TipStore>()>;
    static constexpr std::chrono::milliseconds kCatalogueRefresh{1000};
    static constexpr int kMaxBatch = 5000;

    explicit StoreWorker(StoreFactory factory);
    // Commits what is queued, then stops the thread.
    ~StoreWorker();

    // True once the database was reached and its schema is up to date.
    QFuture<bool> opened();
    QString openError() const;

    QFuture<bool> addReport(StatsReport report);
    // The same, with done(kept) called on the store thread once the report's transaction ended,
    // for callers that must not add continuations to a future another thread fulfils (with Qt
    // 6.4 that raced and crashed under load).
    void addReport(StatsReport report, std::function<void(bool kept)> done);

    template<typename Result>
    QFuture<Result> run(std::function<Result(TipStore &)> work)
    {
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        enqueue([promise, work = std::move(work)](TipStore &store) {
            promise->addResult(work(store));
            promise->finish();
        });
        return future;
    }

    std::shared_ptr<const TipCatalogue> catalogue() const;

    struct Counters
    {
        qint64 transactions = 0;
        qint64 reports = 0;
        qint64 largestBatch = 0;
        qint64 failedReports = 0;
        qint64 waitingReports = 0; // queued for the next transaction
    };
    Counters counters() const;

private:
    struct PendingReport
    {
        StatsReport report;
        QPromise<bool> promise;
        std::function<void(bool kept)> done;
    };

    void enqueue(std::function<void(TipStore &)> job);
    void loop();
    void commitBatch(TipStore &store, std::deque<PendingReport> &batch);
    void refreshCatalogue(TipStore &store);

    StoreFactory m_factory;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<PendingReport> m_reports;
    std::deque<std::function<void(TipStore &)>> m_jobs;
    bool m_stopping = false;
    QPromise<bool> m_opened;
    QString m_openError;
    std::shared_ptr<const TipCatalogue> m_catalogue = std::make_shared<TipCatalogue>();
    std::optional<qint64> m_catalogueRevision;
    Counters m_counters;
    std::thread m_thread;
};

} // namespace zotipsd
