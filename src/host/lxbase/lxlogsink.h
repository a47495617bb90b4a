// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"
#include "hostapi/lxtypes.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>

// The host side of the log: the host installs one sink that receives every DoLog2 call of an enabled
// level, and sets the threshold that IsLogLevelEnabled and DoLog2 answer against.
namespace lxbase {

// Levels rise with importance; a level is enabled when it is at or above the threshold.
enum LogLevel : std::uint16_t {
    LogDebug = 0,
    LogInfo = 1,
    LogWarning = 2,
    LogError = 3,
    LogNothing = 0xFFFF, // as a threshold: every level off
};

// One DoLog2 call of an enabled level; a call of a disabled level ends in DoLog2 and reaches no sink.
// The texts are the caller's, zero-terminated and never null (a null one arrives empty); they are
// valid only during the sink call and measured only by whoever reads them.
struct LogLine
{
    std::uint16_t level = 0;
    const char *module = "";
    const char *file = "";
    std::uint16_t line = 0;
    const char *function = "";
    const LxWChar *text = u"";
    const char *moduleFile = "";
};

// Called under the log's mutex, one line at a time; it must not log itself. An exception it throws is
// swallowed. An empty sink (the default) writes the lines to stderr.
using LogSink = std::function<void(const LogLine &)>;

LXBASE_API void setLogSink(LogSink sink);
LXBASE_API void setLogThreshold(std::uint16_t threshold);
LXBASE_API std::uint16_t logThreshold();

// {"event":"log","level":..,"module":..,"file":..,"line":..,"function":..,"text":..,"module_file":..}
LXBASE_API QJsonObject logLineToJson(const LogLine &line);
// text on one line: line breaks as \n and \r, other control characters and line or paragraph
// separators as \uXXXX.
LXBASE_API QString oneLine(const QString &text);
// One readable line without a line break: "[level] module file:line function: text (module file)".
LXBASE_API QString formatLogLine(const LogLine &line);

} // namespace lxbase
