// SPDX-License-Identifier: Apache-2.0
#include "httprequest.h"

#include <algorithm>

namespace zotipsd {

QByteArray HttpRequest::header(const char *name) const
{
    const auto found = std::find_if(headers.cbegin(), headers.cend(),
                                    [name](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
    // An absent header and one with an empty value both give an empty result; headerCount() tells
    // them apart.
    return found == headers.cend() ? QByteArray() : found->second;
}

int HttpRequest::headerCount(const char *name) const
{
    // Counts entries, not the values inside them: one entry holding "a, b" counts 1.
    return int(std::count_if(headers.cbegin(), headers.cend(),
                             [name](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; }));
}

} // namespace zotipsd
