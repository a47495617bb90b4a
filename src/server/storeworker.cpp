/*
 * Callers on other threads put reports and jobs into two queues under one mutex and wake a single
 * thread, which alone uses the store. In a round that thread takes a batch of reports and the
 * waiting jobs, releases the mutex, commits the batch, runs the jobs and, when due, looks for a
 * newer catalogue. Readers get the catalogue as a shared pointer, so replacing it leaves the one
 * they hold intact.
 */
#include "storeworker.h"

#include <QDebug>

namespace zotipsd {

StoreWorker::StoreWorker(StoreFactory factory) : m_factory(std::move(factory))
{
    m_opened.start();
    m_thread = std::thread([this] { loop(); });
}

StoreWorker::~StoreWorker()
{
    {
        // Set under the mutex: otherwise the thread could test the flag, miss the notification and
        // sleep on until the next refresh.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

QFuture<bool> StoreWorker::opened()
{
    return m_opened.future();
}

QString StoreWorker::openError() const
{
    std::lock_guard lock(m_mutex);
    return m_openError;
}

void StoreWorker::addReport(StatsReport report, std::function<void(bool kept)> done)
{
    {
        std::lock_guard lock(m_mutex);
        m_reports.push_back({std::move(report), QPromise<bool>(), std::move(done)});
    }
    m_wake.notify_one();
}

QFuture<bool> StoreWorker::addReport(StatsReport report)
{
    std::unique_lock lock(m_mutex);
    m_reports.push_back({std::move(report), QPromise<bool>(), {}});
    // The promise is started and its future taken before unlocking, as the store's thread may move
    // the entry out of the queue right after.
    QPromise<bool> &promise = m_reports.back().promise;
    promise.start();
    QFuture<bool> future = promise.future();
    lock.unlock();
    m_wake.notify_one();
    return future;
}

void StoreWorker::enqueue(std::function<void(TipStore &)> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

std::shared_ptr<const TipCatalogue> StoreWorker::catalogue() const
{
    std::lock_guard lock(m_mutex);
    return m_catalogue;
}

StoreWorker::Counters StoreWorker::counters() const
{
    std::lock_guard lock(m_mutex);
    Counters counters = m_counters;
    counters.waitingReports = qint64(m_reports.size());
    return counters;
}

void StoreWorker::loop()
{
    const std::unique_ptr<TipStore> store = m_factory();
    const bool opened = store->open();
    {
        std::lock_guard lock(m_mutex);
        m_openError = opened ? QString() : store->lastError();
    }
    // Read before opened() finishes, so a caller that waited for it does not meet the empty
    // initial catalogue unless this read failed.
    if (opened)
        refreshCatalogue(*store);
    m_opened.addResult(opened);
    m_opened.finish();

    auto nextRefresh = std::chrono::steady_clock::now() + kCatalogueRefresh;
    for (;;) {
        std::deque<PendingReport> batch;
        std::deque<std::function<void(TipStore &)>> jobs;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait_until(lock, nextRefresh, [this] { return m_stopping || !m_reports.empty() || !m_jobs.empty(); });
            // Stopping ends the loop once both queues are empty: 12000 reports left over still go
            // through in batches of 5000, 5000 and 2000.
            if (m_stopping && m_reports.empty() && m_jobs.empty())
                return;
            while (!m_reports.empty() && batch.size() < size_t(kMaxBatch)) {
                batch.push_back(std::move(m_reports.front()));
                m_reports.pop_front();
            }
            jobs.swap(m_jobs);
        }
        if (!batch.empty())
            commitBatch(*store, batch);
        for (const auto &job : jobs)
            job(*store);
        // A job may have changed the tips, so the revision is checked right after jobs and not up
        // to a second later.
        if (!jobs.empty() || std::chrono::steady_clock::now() >= nextRefresh) {
            refreshCatalogue(*store);
            nextRefresh = std::chrono::steady_clock::now() + kCatalogueRefresh;
        }
    }
}

void StoreWorker::commitBatch(TipStore &store, std::deque<PendingReport> &batch)
{
    QList<StatsReport> reports;
    reports.reserve(batch.size());
    for (const PendingReport &pending : batch)
        reports.append(pending.report);
    const bool committed = store.addReports(reports);
    if (!committed)
        qWarning().noquote() << "zotipsd: reports not kept:" << store.lastError();
    {
        // Counted before the answers go out, so a caller that has its answer finds the report in
        // counters(). The mutex is free again when the callbacks run, so they may call back into
        // this class.
        std::lock_guard lock(m_mutex);
        ++m_counters.transactions;
        (committed ? m_counters.reports : m_counters.failedReports) += reports.size();
        m_counters.largestBatch = std::max<qint64>(m_counters.largestBatch, reports.size());
    }
    for (PendingReport &pending : batch) {
        if (pending.done) {
            pending.done(committed);
            continue;
        }
        pending.promise.addResult(committed);
        pending.promise.finish();
    }
}

// While the database is away the last catalogue read stays on offer.
void StoreWorker::refreshCatalogue(TipStore &store)
{
    // The revision is read before the tips. A change between the two reads then leaves an older
    // revision on record, and the next check reads again; the other order could miss that change.
    const std::optional<qint64> revision = store.catalogueRevision();
    if (!revision || revision == m_catalogueRevision)
        return;
    const std::optional<QList<QJsonObject>> documents = store.tips();
    if (!documents)
        return;
    QList<TipDocument> tips;
    for (const QJsonObject &document : *documents) {
        if (std::optional<TipDocument> tip = TipDocument::fromJson(document, nullptr))
            tips.append(std::move(*tip));
    }
    auto catalogue = std::make_shared<const TipCatalogue>(std::move(tips));
    std::lock_guard lock(m_mutex);
    m_catalogue = std::move(catalogue);
    m_catalogueRevision = revision;
}

} // namespace zotipsd
