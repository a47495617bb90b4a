// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "logrecord.h"

#include "hostapi/lxtypes.h"

namespace zdr {

// Server texts enter the log up to a bound, then an ellipsis and their whole length: one answer must
// not write megabytes into the log on every join.
constexpr std::size_t kLoggedServerTextUnits = 1024;

// A zero-terminated narrow text, cut at a character boundary, with its length in bytes when cut.
LogRecord &appendServerText(LogRecord &record, const char *text);
// A wide text, cut at a character boundary, with its length in characters when cut.
LogRecord &appendServerText(LogRecord &record, const LxWString &text);

} // namespace zdr
