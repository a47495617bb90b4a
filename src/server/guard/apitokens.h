// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>

namespace zotipsd {

// Operators' tokens for the JSON API: "zot_" and 256 random bits in base64url. The store keeps
// only their SHA-256, which is enough for a value that random: none can be guessed from it.
class ApiTokens
{
public:
    static constexpr const char *kPrefix = "zot_";

    static QByteArray make();
    // The form of a token this server makes; anything else is not looked up.
    static bool looksLike(const QByteArray &bearer);
    static QByteArray hashOf(const QByteArray &token);
};

} // namespace zotipsd
