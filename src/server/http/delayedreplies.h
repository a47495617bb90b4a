// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "httpreply.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace zotipsd {

// Answers handed out after a delay, from a thread of their own, so that holding a refusal back
// holds no connection's thread. What is still waiting when it finishes is answered at once.
class DelayedReplies
{
public:
    DelayedReplies();
    ~DelayedReplies();

    using Respond = std::function<void(HttpReply)>;

    // respond(reply) once delay has passed, on this object's thread; at once after finish().
    void after(std::chrono::milliseconds delay, HttpReply reply, Respond respond);
    // Answers every reply held back, now, and every later one at once.
    void finish();

private:
    struct Waiting
    {
        HttpReply reply;
        Respond respond;
    };
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<std::chrono::steady_clock::time_point, Waiting> m_waiting;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace zotipsd
