// SPDX-License-Identifier: Apache-2.0
#include "hostapi/lxbase.h"
#include "lxbase/lxlogsink.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

std::mutex s_logMutex;
lxbase::LogSink s_sink;
std::atomic<std::uint16_t> s_threshold{lxbase::LogDebug};

const char *orEmpty(const char *text)
{
    return text ? text : "";
}

const LxWChar *orEmpty(const LxWChar *text)
{
    return text ? text : u"";
}

void writeToStderr(const lxbase::LogLine &line)
{
    std::fprintf(stderr, "%s\n", lxbase::formatLogLine(line).toLocal8Bit().constData());
}

} // namespace

void DoLog2(std::uint16_t level, const char *module, const char *file, std::uint16_t line,
            const char *function, const LxWChar *text, const char *moduleFile)
{
    // Most calls are of a level that is off: they cost one load, and never wait for another line.
    if (!IsLogLevelEnabled(level))
        return;
    lxbase::LogLine logLine;
    logLine.level = level;
    logLine.module = orEmpty(module);
    logLine.file = orEmpty(file);
    logLine.line = line;
    logLine.function = orEmpty(function);
    logLine.text = orEmpty(text);
    logLine.moduleFile = orEmpty(moduleFile);

    // Held through the sink call, so lines do not mix and the sink cannot be replaced while it
    // runs.
    std::lock_guard<std::mutex> lock(s_logMutex);
    try {
        if (s_sink)
            s_sink(logLine);
        else
            writeToStderr(logLine);
    } catch (...) {
        // A failing writer loses its line; the logging module never sees the failure.
    }
}

bool IsLogLevelEnabled(std::uint16_t level)
{
    // Relaxed order is enough because the threshold guards no other data; a thread may only see a
    // change a little late. With LogWarning (2) as threshold, levels 2 and 3 pass, 0 and 1 do not.
    return level >= s_threshold.load(std::memory_order_relaxed);
}

namespace lxbase {

// Texts can carry what a server sent; a line break in one must not start a forged line in the log.
QString oneLine(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\n')
            escaped += QLatin1String("\\n");
        else if (c == u'\r')
            escaped += QLatin1String("\\r");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Separator_Line
                 || c.category() == QChar::Separator_Paragraph)
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

void setLogSink(LogSink sink)
{
    // Waits for a sink call in progress, so once this returns the old sink is not called again and
    // what it refers to may go.
    std::lock_guard<std::mutex> lock(s_logMutex);
    s_sink = std::move(sink);
}

void setLogThreshold(std::uint16_t threshold)
{
    s_threshold.store(threshold, std::memory_order_relaxed);
}

std::uint16_t logThreshold()
{
    return s_threshold.load(std::memory_order_relaxed);
}

QJsonObject logLineToJson(const LogLine &line)
{
    // The texts skip oneLine() here: writing the object out as JSON escapes line breaks anyway,
    // and a reader gets the text back unchanged.
    return QJsonObject{
        {QStringLiteral("event"), QStringLiteral("log")},
        {QStringLiteral("level"), line.level},
        {QStringLiteral("module"), QString::fromUtf8(line.module)},
        {QStringLiteral("file"), QString::fromUtf8(line.file)},
        {QStringLiteral("line"), line.line},
        {QStringLiteral("function"), QString::fromUtf8(line.function)},
        {QStringLiteral("text"), QString::fromUtf16(line.text)},
        {QStringLiteral("module_file"), QString::fromUtf8(line.moduleFile)},
    };
}

QString formatLogLine(const LogLine &line)
{
    return QStringLiteral("[%1] %2 %3:%4 %5: %6 (%7)")
        .arg(line.level)
        .arg(oneLine(QString::fromUtf8(line.module)), oneLine(QString::fromUtf8(line.file)))
        .arg(line.line)
        .arg(oneLine(QString::fromUtf8(line.function)), oneLine(QString::fromUtf16(line.text)),
             oneLine(QString::fromUtf8(line.moduleFile)));
}

} // namespace lxbase
