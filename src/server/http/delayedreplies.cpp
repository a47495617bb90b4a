// SPDX-License-Identifier: Apache-2.0
#include "delayedreplies.h"

namespace zotipsd {

// Keeps replies in a map ordered by due time, which one thread empties from the front. m_mutex
// guards the map and m_stopping. The thread is the last member, so that the others exist before
// loop uses them.
DelayedReplies::DelayedReplies() : m_thread([this] { loop(); }) {}

DelayedReplies::~DelayedReplies()
{
    finish();
}

void DelayedReplies::finish()
{
    std::multimap<std::chrono::steady_clock::time_point, Waiting> waiting;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
    }
    m_wake.notify_all();
    // Joined before the map is taken, so loop is no longer answering from it; finish therefore
    // cannot run on that thread.
    m_thread.join();
    std::lock_guard lock(m_mutex);
    waiting.swap(m_waiting);
    for (auto &[due, held] : waiting)
        held.respond(held.reply);
}

void DelayedReplies::after(std::chrono::milliseconds delay, HttpReply reply, Respond respond)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_waiting.emplace(std::chrono::steady_clock::now() + delay, Waiting{std::move(reply), std::move(respond)});
            // The new reply may be due before the one loop is sleeping for.
            m_wake.notify_all();
            return;
        }
    }
    respond(reply);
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
            continue;
        }
        Waiting due = std::move(first->second);
        m_waiting.erase(first);
        // Unlocked while answering, so that a slow respond does not hold up after().
        lock.unlock();
        due.respond(due.reply);
        lock.lock();
    }
}

} // namespace zotipsd
