// SPDX-License-Identifier: Apache-2.0
#include "storeworker.h"

#include "serverclock.h"

#include <QDebug>
#include <malloc.h>

namespace zotipsd {

bool StoreWorker::Answer::give(bool inTime)
{
    if (given.exchange(true))
        return false;
    done(inTime);
    return true;
}

StoreWorker::StoreWorker(StoreFactory factory, int committers) : m_factory(std::move(factory))
{
    m_opened.start();
    m_firstAttempt.start();
    m_thread = std::thread([this] { loop(); });
    for (int i = 1; i < committers; ++i)
        m_committers.emplace_back([this] { commitLoop(); });
    m_deadlineThread = std::thread([this] { answerLate(); });
}

StoreWorker::~StoreWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_deadlineWake.notify_one();
    m_thread.join();
    for (std::thread &committer : m_committers)
        committer.join();
    m_deadlineThread.join();
}

QFuture<bool> StoreWorker::opened()
{
    return m_opened.future();
}

QFuture<void> StoreWorker::firstAttempt()
{
    return m_firstAttempt.future();
}

QString StoreWorker::openError() const
{
    std::lock_guard lock(m_mutex);
    return m_openError;
}

std::shared_ptr<StoreWorker::Answer> StoreWorker::awaitAnswer(bool isReport, std::function<void(bool)> done)
{
    auto answer = std::make_shared<Answer>();
    answer->done = std::move(done);
    answer->deadline = Clock::now() + kAnswerDeadline;
    answer->isReport = isReport;
    std::unique_lock lock(m_mutex);
    const bool firstUnanswered = m_unanswered.empty();
    m_unanswered.push_back(answer);
    lock.unlock();
    if (firstUnanswered)
        m_deadlineWake.notify_one();
    return answer;
}

void StoreWorker::addReport(StatsReport report, std::function<void(bool kept)> done)
{
    std::shared_ptr<Answer> answer = awaitAnswer(true, std::move(done));
    {
        std::lock_guard lock(m_mutex);
        m_reports.push_back({std::move(report), std::move(answer)});
    }
    m_wake.notify_all();
}

QFuture<bool> StoreWorker::addReport(StatsReport report)
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    addReport(std::move(report), [promise](bool kept) {
        promise->addResult(kept);
        promise->finish();
    });
    return future;
}

void StoreWorker::enqueue(std::function<void(TipStore &)> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_all();
}

std::shared_ptr<const TipCatalogue> StoreWorker::catalogue() const
{
    std::lock_guard lock(m_mutex);
    return m_catalogue;
}

std::shared_ptr<const TipCatalogue> StoreWorker::catalogueAt(qint64 revision) const
{
    std::lock_guard lock(m_mutex);
    return m_catalogueRevision == revision ? m_catalogue : nullptr;
}

StoreWorker::Counters StoreWorker::counters() const
{
    std::lock_guard lock(m_mutex);
    Counters counters = m_counters;
    counters.waitingReports = qint64(m_reports.size());
    return counters;
}

// One line per change of what went wrong, and the same line again at most every ten seconds.
void StoreWorker::log(const QString &line)
{
    std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    if (line == m_lastLogged && now - m_lastLoggedAt < std::chrono::seconds(10))
        return;
    m_lastLogged = line;
    m_lastLoggedAt = now;
    qWarning().noquote() << "zotipsd:" << line;
}

bool StoreWorker::tryToOpen(TipStore &store)
{
    const bool isOpen = store.open();
    const bool retrying = !isOpen && store.lastErrorIsUnreachable();
    {
        std::lock_guard lock(m_mutex);
        m_isOpen = isOpen;
        m_openError = isOpen ? QString() : store.lastError();
    }
    m_wake.notify_all(); // the further committers start with the first
    if (m_isOpen) {
        refreshCatalogue(store);
        m_opened.addResult(true);
        m_opened.finish();
    } else if (retrying) {
        m_metrics.databaseFailed("open", true);
        log(QStringLiteral("%1; trying again in %2 ms, reports are refused meanwhile").arg(store.lastError()).arg(m_openRetry.count()));
        m_nextOpenAttempt = Clock::now() + m_openRetry;
        m_openRetry = std::min(m_openRetry * 2, kLongestRetry);
    } else {
        m_opened.addResult(false);
        m_opened.finish();
    }
    return retrying;
}

void StoreWorker::loop()
{
    const std::unique_ptr<TipStore> store = m_factory();
    bool retrying = tryToOpen(*store);
    m_firstAttempt.finish();

    auto nextRefresh = Clock::now() + kCatalogueRefresh;
    bool expiring = m_isOpen;
    for (;;) {
        std::deque<PendingReport> batch;
        std::deque<std::function<void(TipStore &)>> jobs;
        {
            std::unique_lock lock(m_mutex);
            const Clock::time_point wakeAt = expiring ? Clock::now() : retrying ? std::min(nextRefresh, m_nextOpenAttempt) : nextRefresh;
            m_wake.wait_until(lock, wakeAt, [this] { return m_stopping || !m_reports.empty() || !m_jobs.empty(); });
            if (m_stopping && m_reports.empty() && m_jobs.empty())
                return;
            batch = takeBatch();
            jobs.swap(m_jobs);
        }
        if (retrying && Clock::now() >= m_nextOpenAttempt)
            retrying = tryToOpen(*store);
        if (!batch.empty())
            commitBatch(*store, batch);
        for (const auto &job : jobs)
            job(*store);
        if (m_isOpen && (!jobs.empty() || Clock::now() >= nextRefresh)) {
            refreshCatalogue(*store);
            nextRefresh = Clock::now() + kCatalogueRefresh;
            expiring = expiring || m_expiredUpTo != todayAtUtc8();
        }
        if (m_isOpen && expiring)
            expiring = expireReports(*store);
    }
}

// Batches are taken while the first committer has the database open. The store of its own opens
// then, as the first one's did, not when its first batch comes, and again after its connection
// was lost, inside a commit.
void StoreWorker::commitLoop()
{
    const std::unique_ptr<TipStore> store = m_factory();
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_stopping || m_isOpen; });
        if (m_stopping)
            return;
    }
    store->open();
    for (;;) {
        std::deque<PendingReport> batch;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || (!m_reports.empty() && m_isOpen); });
            if (m_stopping && (m_reports.empty() || !m_isOpen))
                return;
            batch = takeBatch();
        }
        if (!batch.empty())
            commitBatch(*store, batch);
    }
}

std::deque<StoreWorker::PendingReport> StoreWorker::takeBatch()
{
    std::deque<PendingReport> batch;
    while (!m_reports.empty() && batch.size() < size_t(kMaxBatch)) {
        // One already answered by its deadline is not written after all.
        if (!m_reports.front().answer->isGiven())
            batch.push_back(std::move(m_reports.front()));
        m_reports.pop_front();
    }
    return batch;
}

void StoreWorker::commitBatch(TipStore &store, const std::deque<PendingReport> &batch)
{
    {
        std::lock_guard lock(m_mutex);
        m_counters.largestBatch = std::max<qint64>(m_counters.largestBatch, qint64(batch.size()));
    }
    m_metrics.batchTaken(qsizetype(batch.size()));
    commitPart(store, batch, 0, batch.size());
}

// A batch that the database refuses for the values of some of its rows is tried again in halves,
// so that one bad report does not cost the others theirs; a database that is away refuses all.
void StoreWorker::commitPart(TipStore &store, const std::deque<PendingReport> &batch, size_t begin, size_t end)
{
    QList<StatsReport> reports;
    reports.reserve(qsizetype(end - begin));
    for (size_t i = begin; i < end; ++i)
        reports.append(batch[i].report);
    const Clock::time_point started = Clock::now();
    const bool committed = m_isOpen && store.addReports(reports);
    if (committed)
        m_metrics.committed(Clock::now() - started);
    else if (m_isOpen)
        m_metrics.databaseFailed("commit", !store.lastErrorIsInTheRows());
    if (!committed && end - begin > 1 && m_isOpen && store.lastErrorIsInTheRows()) {
        const size_t middle = begin + (end - begin) / 2;
        commitPart(store, batch, begin, middle);
        commitPart(store, batch, middle, end);
        return;
    }
    if (!committed)
        log(QStringLiteral("reports not kept: %1").arg(m_isOpen ? store.lastError() : openError()));
    qint64 late = 0;
    for (size_t i = begin; i < end; ++i)
        late += !batch[i].answer->give(committed);
    std::lock_guard lock(m_mutex);
    ++m_counters.transactions;
    (committed ? m_counters.reports : m_counters.failedReports) += qint64(end - begin) - (committed ? 0 : late);
    while (!m_unanswered.empty() && m_unanswered.front()->isGiven())
        m_unanswered.pop_front();
}

// Built on a thread of its own, so that the catalogue's lasting pieces come from a malloc arena
// apart from the documents read for it; nothing when they cannot be read.
std::shared_ptr<const TipCatalogue> StoreWorker::readCatalogue(TipStore &store)
{
    const std::optional<QList<QJsonObject>> documents = store.tips();
    if (!documents)
        return nullptr;
    std::shared_ptr<const TipCatalogue> catalogue;
    std::thread([&documents, &catalogue] {
        QList<TipDocument> tips;
        for (const QJsonObject &document : *documents) {
            if (std::optional<TipDocument> tip = TipDocument::fromJson(document, nullptr))
                tips.append(std::move(*tip));
        }
        catalogue = std::make_shared<const TipCatalogue>(std::move(tips));
    }).join();
    return catalogue;
}

// While the database is away the last catalogue read stays on offer.
void StoreWorker::refreshCatalogue(TipStore &store)
{
    const std::optional<qint64> revision = store.catalogueRevision();
    if (revision)
        m_metrics.databaseAnswered();
    else
        m_metrics.databaseFailed("catalogue", true);
    if (!revision || revision == m_catalogueRevision)
        return;
    std::shared_ptr<const TipCatalogue> catalogue = readCatalogue(store);
    if (!catalogue) {
        m_metrics.databaseFailed("catalogue", false);
        return;
    }
    m_metrics.catalogueLoaded(catalogue->tips().size(), *revision);
    std::shared_ptr<const TipCatalogue> previous;
    {
        std::lock_guard lock(m_mutex);
        previous = std::exchange(m_catalogue, std::move(catalogue));
        m_catalogueRevision = revision;
    }
    // The documents read for it are gone, and so is the previous catalogue unless an answer still
    // holds it: the pages they took are whole and go back. Mixed with the catalogue on the same
    // pages, 100,000 tips kept 2.5 KB of resident memory each for 0.9 KB in use.
    previous.reset();
    ::malloc_trim(0);
}

// True when more is left to delete right away; after a failure the next refresh tries again.
bool StoreWorker::expireReports(TipStore &store)
{
    const QString today = todayAtUtc8();
    const std::optional<bool> more = store.expireSomeReports(today);
    if (!more) {
        m_metrics.databaseFailed("retention", false);
        log(QStringLiteral("old reports not deleted: %1").arg(store.lastError()));
    } else if (!*more)
        m_expiredUpTo = today;
    return more.value_or(false);
}

// Answers false to every report whose deadline passed before its commit did, and to other work
// that had not ended by its own; a report may still be written by a commit under way, never claimed.
void StoreWorker::answerLate()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        while (!m_unanswered.empty() && m_unanswered.front()->isGiven())
            m_unanswered.pop_front();
        if (m_unanswered.empty()) {
            m_deadlineWake.wait(lock);
            continue;
        }
        const std::shared_ptr<Answer> first = m_unanswered.front();
        if (Clock::now() < first->deadline) {
            m_deadlineWake.wait_until(lock, first->deadline);
            continue;
        }
        m_unanswered.pop_front();
        lock.unlock();
        const bool given = first->give(false);
        lock.lock();
        m_counters.failedReports += given && first->isReport;
    }
}

} // namespace zotipsd
