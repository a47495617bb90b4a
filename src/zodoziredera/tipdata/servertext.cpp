// SPDX-License-Identifier: Apache-2.0
#include "servertext.h"

#include <QByteArray>
#include <QChar>

#include <cstring>

namespace zdr {

// Writes a server's text to a log record, whole when it fits the bound and otherwise cut, with its
// full length added. Both overloads move the cut back when it would split a character.
LogRecord &appendServerText(LogRecord &record, const char *text)
{
    const std::size_t bytes = std::strlen(text);
    if (bytes <= kLoggedServerTextUnits)
        return record.append(text, bytes);
    std::size_t shown = kLoggedServerTextUnits;
    while (shown > 0 && (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80) // inside a UTF-8 sequence
        --shown;
    return record.append(text, shown) << u"\u2026 (" << QByteArray::number(qulonglong(bytes)).constData()
                                      << " bytes)";
}

LogRecord &appendServerText(LogRecord &record, const LxWString &text)
{
    if (text.size() <= kLoggedServerTextUnits)
        return record << text;
    std::size_t shown = kLoggedServerTextUnits;
    // A high surrogate as the last unit kept has its other half beyond the cut, so it is dropped
    // and 1023 units are shown.
    if (QChar::isHighSurrogate(text[shown - 1]))
        --shown;
    return record << text.substr(0, shown) << u"\u2026 (" << QByteArray::number(qulonglong(text.size())).constData()
                  << " characters)";
}

} // namespace zdr
