// SPDX-License-Identifier: Apache-2.0
#include "hostapi/kuifw/cperflogproxy.h"
#include "kuifw/kuiperflog.h"

#include <mutex>

namespace {

// Times a scope: the proxy notes the steady clock at construction, and its destructor hands the
// elapsed time to the installed sink. One mutex covers both the sink's calls and its replacement,
// so once setPerfLogSink returns, the old sink is no longer running.
std::mutex s_perfLogMutex;
kuifw::PerfLogSink s_perfLogSink;

void writeEntry(const kuifw::PerfLogEntry &entry)
{
    // Held during the sink call, and std::mutex is not recursive: a sink must not use a
    // CPerfLogProxy or call setPerfLogSink itself.
    std::lock_guard<std::mutex> lock(s_perfLogMutex);
    if (!s_perfLogSink)
        return;
    try {
        s_perfLogSink(entry);
    } catch (...) {
        // A failing writer loses its entry; the timed scope never sees the failure.
    }
}

} // namespace

// The name is borrowed and read only in the destructor, so it must live as long as the proxy.
CPerfLogProxy::CPerfLogProxy(const char *name) : m_name(name), m_start(std::chrono::steady_clock::now()) {}

CPerfLogProxy::~CPerfLogProxy()
{
    kuifw::PerfLogEntry entry;
    // A view must not be built from a null pointer, so a null name becomes an empty view.
    entry.name = m_name ? std::string_view(m_name) : std::string_view();
    entry.elapsed = std::chrono::steady_clock::now() - m_start;
    writeEntry(entry);
}

namespace kuifw {

void setPerfLogSink(PerfLogSink sink)
{
    std::lock_guard<std::mutex> lock(s_perfLogMutex);
    s_perfLogSink = std::move(sink);
}

} // namespace kuifw
