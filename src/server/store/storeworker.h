// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "servermetrics.h"
#include "statsreport.h"
#include "tipcatalogue.h"
#include "tipstore.h"

#include <QFuture>
#include <QPromise>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zotipsd {

// The threads that talk to the database. Reports queue up while a commit runs and go in together
// in the next transaction (group commit); each report's future is fulfilled only after that
// transaction committed, so nothing is answered before it is durable. A database server that
// commits one transaction while it reads the next gets as many transactions in flight as there
// are committers, each with a connection of its own; the first committer does all other work. A
// report not committed within kAnswerDeadline is answered false all the same, so that a stalled
// database gets a quick refusal rather than none; so is other work that an answer waits for.
// Other work runs between the commits, in the order it came. The catalogue is read again whenever
// its revision changed, checked at least once per refresh interval; raw reports past their days
// are deleted in small steps between the commits.
class StoreWorker
{
public:
    using StoreFactory = std::function<std::unique_ptr<TipStore>()>;
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kCatalogueRefresh{1000};
    // Within the HTTP layer's idle time-out (10 s), so that no connection waits on the store for
    // longer than a silent one is kept; above the database's own wait for a lock (PostgreSQL's
    // lock time-out of 4 s), so that a busy database answers before it. PostgreSQL's statements
    // are given as long.
    static constexpr std::chrono::milliseconds kAnswerDeadline{5000};
    static constexpr std::chrono::milliseconds kFirstRetry{250};
    static constexpr std::chrono::milliseconds kLongestRetry{30000};
    static constexpr int kMaxBatch = 5000;

    explicit StoreWorker(StoreFactory factory, int committers = 1);
    // Commits what is queued, then stops the threads.
    ~StoreWorker();

    // True once the database was reached and its schema is up to date; false when it cannot be,
    // for a reason that trying again does not mend. While a database that cannot be reached is
    // tried again (with growing pauses, each failure logged), this stays unfinished and reports
    // are refused.
    QFuture<bool> opened();
    // Finished after the first try to open, whatever its outcome.
    QFuture<void> firstAttempt();
    QString openError() const;

    QFuture<bool> addReport(StatsReport report);
    // The same, with done(kept) called once, on the store's thread or its deadline's, when the
    // report's transaction ended or its deadline passed, for callers that must not add
    // continuations to a future another thread fulfils (with Qt 6.4 that raced and crashed under
    // load).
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

    // The same for an answer that waits: done(result) once, on the store's thread, or done(nothing)
    // from the deadline's once kAnswerDeadline has passed first. Work whose deadline passed before
    // its turn came is not run at all; work under way then goes on, and its result is dropped.
    template<typename Result>
    void run(std::function<Result(TipStore &)> work, std::function<void(std::optional<Result>)> done)
    {
        auto result = std::make_shared<std::optional<Result>>();
        const std::shared_ptr<Answer> answer = awaitAnswer(false, [result, done = std::move(done)](bool inTime) {
            done(inTime ? std::move(*result) : std::nullopt);
        });
        enqueue([answer, result, work = std::move(work)](TipStore &store) {
            if (answer->isGiven())
                return;
            *result = work(store);
            answer->give(true);
        });
    }

    std::shared_ptr<const TipCatalogue> catalogue() const;
    // The catalogue if it was read at this revision of the tips, else null.
    std::shared_ptr<const TipCatalogue> catalogueAt(qint64 revision) const;

    struct Counters
    {
        qint64 transactions = 0;
        qint64 reports = 0;
        qint64 largestBatch = 0;
        qint64 failedReports = 0; // refused by the database, or not committed within the deadline
        qint64 waitingReports = 0; // queued for the next transaction
    };
    Counters counters() const;
    // The server's metrics, the store's own among them, and its readiness.
    ServerMetrics &metrics() { return m_metrics; }

private:
    // An answer given once: by the commit or the work it waits for (true when that succeeded) or
    // by its deadline (false), whichever comes first.
    struct Answer
    {
        std::function<void(bool)> done;
        Clock::time_point deadline;
        bool isReport = true;
        std::atomic<bool> given{false};
        bool give(bool inTime);
        bool isGiven() const { return given; }
    };
    struct PendingReport
    {
        StatsReport report;
        std::shared_ptr<Answer> answer;
    };

    void enqueue(std::function<void(TipStore &)> job);
    // An answer whose deadline starts now, watched by the deadline's thread.
    std::shared_ptr<Answer> awaitAnswer(bool isReport, std::function<void(bool)> done);
    void loop();
    // A further committer's thread: report batches only, on a store of its own.
    void commitLoop();
    // The next batch of reports to commit, taken under the lock.
    std::deque<PendingReport> takeBatch();
    bool tryToOpen(TipStore &store);
    void commitBatch(TipStore &store, const std::deque<PendingReport> &batch);
    void commitPart(TipStore &store, const std::deque<PendingReport> &batch, size_t begin, size_t end);
    void refreshCatalogue(TipStore &store);
    static std::shared_ptr<const TipCatalogue> readCatalogue(TipStore &store);
    bool expireReports(TipStore &store);
    void answerLate();
    void log(const QString &line);

    StoreFactory m_factory;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_deadlineWake;
    std::deque<PendingReport> m_reports;
    std::deque<std::shared_ptr<Answer>> m_unanswered; // in the order of their deadlines, all as long
    std::deque<std::function<void(TipStore &)>> m_jobs;
    bool m_stopping = false;
    QPromise<bool> m_opened;
    QPromise<void> m_firstAttempt;
    std::atomic<bool> m_isOpen{false};
    QString m_openError;
    Clock::time_point m_nextOpenAttempt;
    std::chrono::milliseconds m_openRetry = kFirstRetry;
    std::shared_ptr<const TipCatalogue> m_catalogue = std::make_shared<TipCatalogue>();
    std::optional<qint64> m_catalogueRevision;
    QString m_expiredUpTo; // the day whose retention is done
    QString m_lastLogged;
    Clock::time_point m_lastLoggedAt;
    Counters m_counters;
    ServerMetrics m_metrics;
    std::thread m_thread;
    std::vector<std::thread> m_committers;
    std::thread m_deadlineThread;
};

} // namespace zotipsd
