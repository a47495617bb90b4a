// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

namespace zdr {

// A text as one value of a URL: its UTF-8 bytes, each one escaped as "%" and two upper-case hex digits
// except the unreserved A-Z, a-z, 0-9, "-", ".", "_" and "~", so that no "&", "#", "%" or blank in it
// can end the value or change the rest of the URL.
inline QString urlValue(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

} // namespace zdr
