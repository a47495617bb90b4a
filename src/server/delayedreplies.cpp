/*
 * Holds replies back until they are due, on one background thread. after stores a promise under
 * its due time in m_waiting and wakes loop, which fulfils the front entry once its time has come
 * and sleeps otherwise. m_mutex guards both the map and m_stopping.
 */
#include "delayedreplies.h"

namespace zotipsd {

namespace {

void fulfil(QPromise<HttpReply> &promise, const HttpReply &reply)
{
    promise.addResult(reply);
    promise.finish();
}

} // namespace

DelayedReplies::DelayedReplies() : m_thread([this] { loop(); }) {}

DelayedReplies::~DelayedReplies()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    // The thread has ended, so the map is read without the lock. Replies still waiting are given
    // early, which leaves no future unfinished.
    for (auto &[due, waiting] : m_waiting)
        fulfil(*waiting.promise, waiting.reply);
}

QFuture<HttpReply> DelayedReplies::after(std::chrono::milliseconds delay, HttpReply reply)
{
    auto promise = std::make_shared<QPromise<HttpReply>>();
    promise->start();
    QFuture<HttpReply> future = promise->future();
    {
        std::lock_guard lock(m_mutex);
        m_waiting.emplace(std::chrono::steady_clock::now() + delay, Waiting{std::move(reply), promise});
    }
    m_wake.notify_all();
    return future;
}

void DelayedReplies::loop()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_waiting.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto first = m_waiting.begin();
        if (first->first > std::chrono::steady_clock::now()) {
            m_wake.wait_until(lock, first->first);
            // Looks at the map afresh after each wake, since an earlier entry may have arrived.
            continue;
        }
        Waiting due = std::move(first->second);
        m_waiting.erase(first);
        // Fulfilled without the lock: a continuation may run right here, and one that called after
        // would otherwise deadlock.
        lock.unlock();
        fulfil(*due.promise, due.reply);
        lock.lock();
    }
}

} // namespace zotipsd
