#include "logrecord.h"

#include "hostapi/lxbase.h"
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

std::size_t asciiPrefixLength(const char *text, std::size_t length)
{
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    std::size_t prefix = 0;
    for (std::uint64_t word; prefix + sizeof word <= length; prefix += sizeof word) {
        std::memcpy(&word, text + prefix, sizeof word);
        if (word & kHighBits)
            break;
    }
    while (prefix < length && static_cast<unsigned char>(text[prefix]) < 0x80)
        ++prefix;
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
            const std::size_t run = asciiPrefixLength(in, std::min(bytes, room - written));
            std::copy(reinterpret_cast<const unsigned char *>(in),
                      reinterpret_cast<const unsigned char *>(in) + run, out + written);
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

LogRecord::LogRecord(const char *module, std::uint16_t level, const char *file, std::uint16_t line,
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

LogRecord::~LogRecord()
{
    DoLog2(m_level, m_module, m_file, m_line, m_function, m_text, zdr::moduleFileName());
    if (!usesInlineBuffer())
        delete[] m_text;
}

LogRecord &LogRecord::append(const char *text, std::size_t byteCount)
{
    if (!m_enabled || !text || byteCount == 0)
        return *this;
    LxWChar *end = makeRoom(byteCount);
    m_length += static_cast<std::uint32_t>(convertFromLocale(text, byteCount, end, byteCount));
    terminate();
    return *this;
}

LogRecord &LogRecord::append(const char *text)
{
    if (!m_enabled || !text)
        return *this;
    return append(text, std::strlen(text));
}

LogRecord &LogRecord::append(const LxWString &text)
{
    if (!m_enabled || text.empty())
        return *this;
    std::copy(text.begin(), text.end(), makeRoom(text.size()));
    m_length += static_cast<std::uint32_t>(text.size());
    terminate();
    return *this;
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
