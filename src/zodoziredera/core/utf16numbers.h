// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxtypes.h"

#include <cstdint>

namespace zdr {

// Decimal readers for host texts with the C runtime's rules: leading blanks, an optional sign, then
// digits up to the first other character; no digits (or a null text) read as 0.

// As wcstoull in base 10: a value beyond 64 bits saturates, a minus sign negates modulo 2^64.
std::uint64_t parseUnsigned64(const LxWChar *text);
// As _wtol with its 32-bit long: a value beyond the range saturates at the limit of its sign.
std::int32_t parseSigned32(const LxWChar *text);

} // namespace zdr
