// SPDX-License-Identifier: Apache-2.0
#include "delayedreplies.h"

namespace zotipsd {

DelayedReplies::DelayedReplies() : m_thread([this] { loop(); }) {}

DelayedReplies::~DelayedReplies()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    for (auto &[due, waiting] : m_waiting)
        waiting.respond(waiting.reply);
}

void DelayedReplies::after(std::chrono::milliseconds delay, HttpReply reply, Respond respond)
{
    {
        std::lock_guard lock(m_mutex);
        m_waiting.emplace(std::chrono::steady_clock::now() + delay, Waiting{std::move(reply), std::move(respond)});
    }
    m_wake.notify_all();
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
        lock.unlock();
        due.respond(due.reply);
        lock.lock();
    }
}

} // namespace zotipsd
