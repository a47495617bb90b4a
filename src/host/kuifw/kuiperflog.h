// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"

#include <chrono>
#include <functional>
#include <string_view>

// The host side of the performance log: the host installs one sink that receives every entry that a
// CPerfLogProxy writes. Without a sink the entries are dropped.
namespace kuifw {

struct PerfLogEntry
{
    // Borrowed from the proxy; valid only during the sink call.
    std::string_view name;
    std::chrono::nanoseconds elapsed{0};
};

// Called under the log's mutex, one entry at a time. An exception it throws is swallowed.
using PerfLogSink = std::function<void(const PerfLogEntry &)>;

KUIFW_API void setPerfLogSink(PerfLogSink sink);

} // namespace kuifw
