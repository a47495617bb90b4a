// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxbase.h"
#include "hostapi/lxtypes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// One line for the host log, built on the stack and handed to DoLog2 once, when it goes out of scope
// (also when an exception leaves the scope). Narrow text is converted from the process locale as it is
// appended; a line of up to 511 units needs no heap. A record of a disabled level does no text work.
class LogRecord
{
public:
    static constexpr std::uint32_t kInlineUnits = 512;

    // Inline with the appends, so that a record of a disabled level costs its two host calls only.
    LogRecord(const char *module, std::uint16_t level, const char *file, std::uint16_t line,
              const char *function)
        : m_text(m_inline),
          m_length(0),
          m_capacity(kInlineUnits - 1),
          m_module(module),
          m_level(level),
          m_file(file),
          m_line(line),
          m_function(function),
          m_enabled(IsLogLevelEnabled(level))
    {
        terminate();
    }
    ~LogRecord();
    LogRecord(const LogRecord &) = delete;
    LogRecord &operator=(const LogRecord &) = delete;

    // byteCount bytes of narrow text, no terminator needed. Throws std::bad_alloc when the text cannot
    // grow; the record keeps what it held.
    LogRecord &append(const char *text, std::size_t byteCount)
    {
        if (m_enabled && text && byteCount != 0)
            appendNarrow(text, byteCount);
        return *this;
    }
    // A zero-terminated narrow string; null appends nothing.
    LogRecord &append(const char *text)
    {
        if (m_enabled && text)
            append(text, std::strlen(text));
        return *this;
    }
    // Copied unit for unit.
    LogRecord &append(const LxWString &text)
    {
        if (m_enabled && !text.empty())
            appendWide(text);
        return *this;
    }

    // A string literal: its length is known at build time and its terminator is not converted.
    template <std::size_t N>
    LogRecord &operator<<(const char (&literal)[N])
    {
        return append(literal, N - 1);
    }
    // A writable buffer holds a string up to its first zero, not a literal of the buffer's size.
    template <std::size_t N>
    LogRecord &operator<<(char (&buffer)[N])
    {
        const void *zero = std::memchr(buffer, 0, N);
        return append(buffer, zero ? static_cast<std::size_t>(static_cast<const char *>(zero) - buffer) : N);
    }
    // A template, so that a literal prefers the overload above instead of this one.
    template <typename Pointer,
              std::enable_if_t<std::is_same_v<Pointer, const char *> || std::is_same_v<Pointer, char *>, int> = 0>
    LogRecord &operator<<(Pointer text)
    {
        return append(text);
    }
    LogRecord &operator<<(const LxWString &text) { return append(text); }

    const LxWChar *text() const { return m_text; }
    std::uint32_t length() const { return m_length; }
    std::uint32_t capacity() const { return m_capacity; }
    bool usesInlineBuffer() const { return m_text == m_inline; }
    bool isEnabled() const { return m_enabled; }

private:
    void appendNarrow(const char *text, std::size_t byteCount);
    void appendWide(const LxWString &text);
    LxWChar *makeRoom(std::size_t units);
    void terminate() { m_text[m_length] = 0; }

    LxWChar m_inline[kInlineUnits];
    LxWChar *m_text;
    std::uint32_t m_length;
    std::uint32_t m_capacity;
    const char *m_module;
    std::uint16_t m_level;
    const char *m_file;
    std::uint16_t m_line;
    const char *m_function;
    bool m_enabled;
};

// The component's records: level 1, module "Component", this source location, the function as
// "Class::method", and the component's prefix already in the text.
#define ZDR_LOG(function)                                                                             \
    LogRecord("Component", 1, __FILE__, static_cast<std::uint16_t>(__LINE__), function)               \
        << "name : com.zo.doziredera; "
