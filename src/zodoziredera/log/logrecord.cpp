// SPDX-License-Identifier: Apache-2.0
#include "logrecord.h"

#include "modulefilename.h"

#include <algorithm>
#include <cuchar>
#include <cwchar>
#include <limits>
#include <new>

namespace {

constexpr LxWChar kReplacementCharacter = 0xFFFD;
constexpr std::size_t kInvalidSequence = static_cast<std::size_t>(-1);
constexpr std::size_t kIncompleteSequence = static_cast<std::size_t>(-2);
constexpr std::size_t kStoredUnit = static_cast<std::size_t>(-3);

// Copies the ASCII run at the start of text, widened to units, and returns its length.
std::size_t widenAsciiPrefix(const char *text, std::size_t length, LxWChar *out)
{
    std::size_t prefix = 0;
    for (; prefix < length && static_cast<unsigned char>(text[prefix]) < 0x80; ++prefix)
        out[prefix] = static_cast<unsigned char>(text[prefix]);
    return prefix;
}

// Like the Windows conversion without MB_ERR_INVALID_CHARS: a byte that starts no character becomes
// U+FFFD and the conversion goes on. Returns the number of units written, at most room.
std::size_t convertFromLocale(const char *in, std::size_t bytes, LxWChar *out, std::size_t room)
{
    std::mbstate_t state{};
    std::size_t written = 0;
    for (;;) {
        // Every locale charset on this platform is ASCII-compatible, and most of a log line is ASCII.
        if (std::mbsinit(&state)) {
            const std::size_t run = widenAsciiPrefix(in, std::min(bytes, room - written), out + written);
            in += run;
            bytes -= run;
            written += run;
            if (bytes == 0)
                return written;
        }
        if (written == room)
            return written;
        // Also called with no bytes left while the state still holds the second unit of a pair.
        char16_t unit = 0;
        const std::size_t used = std::mbrtoc16(&unit, in, bytes, &state);
        if (used == kIncompleteSequence) {
            out[written++] = kReplacementCharacter;
            return written;
        }
        if (used == kInvalidSequence) {
            out[written++] = kReplacementCharacter;
            state = std::mbstate_t{};
            ++in;
            --bytes;
            continue;
        }
        out[written++] = unit;
        if (used == kStoredUnit)
            continue;
        const std::size_t consumed = used == 0 ? 1 : used; // 0: an embedded zero byte, converted as one
        in += consumed;
        bytes -= consumed;
    }
}

} // namespace

LogRecord::~LogRecord()
{
    DoLog2(m_level, m_module, m_file, m_line, m_function, m_text, zdr::moduleFileName());
    if (!usesInlineBuffer())
        delete[] m_text;
}

void LogRecord::appendNarrow(const char *text, std::size_t byteCount)
{
    LxWChar *end = makeRoom(byteCount);
    m_length += static_cast<std::uint32_t>(convertFromLocale(text, byteCount, end, byteCount));
    terminate();
}

void LogRecord::appendWide(const LxWString &text)
{
    std::copy(text.begin(), text.end(), makeRoom(text.size()));
    m_length += static_cast<std::uint32_t>(text.size());
    terminate();
}

LxWChar *LogRecord::makeRoom(std::size_t units)
{
    constexpr std::uint64_t kLargestBlock = std::uint64_t(std::numeric_limits<std::uint32_t>::max()) + 1;
    if (units <= m_capacity - m_length)
        return m_text + m_length;
    // A length that the 32-bit count cannot hold fails like any allocation too large to make.
    if (units >= kLargestBlock - m_length)
        throw std::bad_alloc();
    const std::uint64_t needed = std::uint64_t(m_length) + units + 1;
    std::uint64_t block = kInlineUnits;
    while (block < needed)
        block *= 2;

    auto *grown = new LxWChar[block];
    std::copy(m_text, m_text + m_length, grown);
    grown[m_length] = 0;
    if (!usesInlineBuffer())
        delete[] m_text;
    m_text = grown;
    m_capacity = static_cast<std::uint32_t>(block - 1);
    return m_text + m_length;
}
