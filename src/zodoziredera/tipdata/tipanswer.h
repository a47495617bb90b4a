#pragma once

#include "tipinfo.h"

namespace zdr {

// Reads a tips server's answer, a zero-terminated JSON text: true when its status is the text 200 and
// its "data" object was read into tip, every member of it (missing ones as empty texts and zeros).
// A text that is not JSON, or another status, writes its log line.
bool readTipAnswer(const char *text, TipInfo &tip);

} // namespace zdr
