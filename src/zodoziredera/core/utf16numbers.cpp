// SPDX-License-Identifier: Apache-2.0
#include "utf16numbers.h"

#include <limits>

namespace zdr {

namespace {

struct DecimalScan
{
    bool negative = false;
    bool overflow = false;
    std::uint64_t magnitude = 0;
};

bool isBlank(LxWChar c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

DecimalScan scanDecimal(const LxWChar *text)
{
    DecimalScan scan;
    if (text == nullptr)
        return scan;
    while (isBlank(*text))
        ++text;
    if (*text == u'+' || *text == u'-')
        scan.negative = *text++ == u'-';
    constexpr std::uint64_t maximum = std::numeric_limits<std::uint64_t>::max();
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        const unsigned digit = unsigned(*text - u'0');
        // The limit is tested before multiplying, so the product cannot wrap. After
        // 1844674407370955161 a digit 5 passes and gives exactly the 64-bit maximum, while a digit
        // 6 lowers the limit to 1844674407370955160 and sets overflow.
        if (scan.overflow || scan.magnitude > (maximum - digit) / 10)
            scan.overflow = true;
        else
            scan.magnitude = scan.magnitude * 10 + digit;
    }
    return scan;
}

} // namespace

std::uint64_t parseUnsigned64(const LxWChar *text)
{
    const DecimalScan scan = scanDecimal(text);
    // Overflow is tested before the sign, so a too long number gives the maximum even after a
    // minus. In range, "-1" gives 0 - 1, which is 18446744073709551615.
    if (scan.overflow)
        return std::numeric_limits<std::uint64_t>::max();
    return scan.negative ? 0 - scan.magnitude : scan.magnitude;
}

std::int32_t parseSigned32(const LxWChar *text)
{
    const DecimalScan scan = scanDecimal(text);
    constexpr std::uint64_t largestMagnitude = std::uint64_t(std::numeric_limits<std::int32_t>::max());
    if (scan.negative) {
        // The negative side reaches one further: "-2147483648" passes. It is negated in 64 bits
        // below because 2147483648 itself does not fit the 32-bit type.
        if (scan.overflow || scan.magnitude > largestMagnitude + 1)
            return std::numeric_limits<std::int32_t>::min();
        return std::int32_t(-std::int64_t(scan.magnitude));
    }
    if (scan.overflow || scan.magnitude > largestMagnitude)
        return std::numeric_limits<std::int32_t>::max();
    return std::int32_t(scan.magnitude);
}

} // namespace zdr
