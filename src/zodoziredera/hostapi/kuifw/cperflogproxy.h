// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"

#include <chrono>

// Marks the lifetime of a scope in the host's performance log: one entry with the name and the time
// the scope took, written when the proxy is destroyed. The name must outlive the proxy.
class KUIFW_API CPerfLogProxy
{
public:
    explicit CPerfLogProxy(const char *name);
    ~CPerfLogProxy();

    CPerfLogProxy(const CPerfLogProxy &) = delete;
    CPerfLogProxy &operator=(const CPerfLogProxy &) = delete;

private:
    const char *m_name;
    std::chrono::steady_clock::time_point m_start;
};
