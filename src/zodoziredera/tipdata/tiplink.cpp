// SPDX-License-Identifier: Apache-2.0
#include "tiplink.h"

#include <QRegularExpression>

namespace {

// Splits a tip's link with two patterns, one after the other: the first has to match the whole
// text and yields the action and the argument, the second searches that argument for the from
// text. Both use these options.
constexpr QRegularExpression::PatternOptions LinkPatternOptions = QRegularExpression::CaseInsensitiveOption
                                                                  | QRegularExpression::UseUnicodePropertiesOption
                                                                  | QRegularExpression::DotMatchesEverythingOption;

} // namespace

TipLink TipLink::parse(const QString &linkUrl)
{
    // The old engine's \w also took combining marks; its "." matched line breaks too.
    static const QRegularExpression link(
        QRegularExpression::anchoredPattern(QStringLiteral("zo://([\\w\\p{M}]+)-\\[([^\\].]+)\\]")),
        LinkPatternOptions);
    static const QRegularExpression from(QStringLiteral("&from=(.*)"), LinkPatternOptions);

    TipLink parts;
    const QRegularExpressionMatch linkMatch = link.match(linkUrl);
    if (!linkMatch.hasMatch())
        return parts;
    parts.action = linkMatch.captured(1);
    parts.argument = linkMatch.captured(2);
    const QRegularExpressionMatch fromMatch = from.match(parts.argument);
    if (fromMatch.hasMatch())
        parts.fromText = fromMatch.captured(1);
    return parts;
}
