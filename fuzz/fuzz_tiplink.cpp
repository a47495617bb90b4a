// SPDX-License-Identifier: Apache-2.0
// Arbitrary UTF-8 as a tip's link, through the parser the click and the statistics use. Oracle: an
// independent reading of the form "zo://<action>-[<argument>]" (scheme of any case; action of letters,
// digits, marks and "_"; argument without "]" or "."; nothing before or after) gives the same parts,
// and the from text is what follows the argument's first "&from=" of any case.
#include "tiplink.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

bool isActionCharacter(uint codePoint)
{
    switch (QChar::category(codePoint)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return codePoint == U'_';
    }
}

bool isAction(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const uint codePoint : text.toUcs4()) {
        if (!isActionCharacter(codePoint))
            return false;
    }
    return true;
}

TipLink expectedParts(const QString &link)
{
    static const QString scheme = QStringLiteral("zo://");
    TipLink parts;
    if (!link.startsWith(scheme, Qt::CaseInsensitive) || !link.endsWith(QLatin1Char(']')))
        return parts;
    const qsizetype open = link.indexOf(QLatin1String("-["), scheme.size());
    if (open < 0 || open + 3 > link.size())
        return parts;
    const QString action = link.mid(scheme.size(), open - scheme.size());
    const QString argument = link.mid(open + 2, link.size() - open - 3);
    if (!isAction(action) || argument.isEmpty() || argument.contains(QLatin1Char(']')) || argument.contains(QLatin1Char('.')))
        return parts;
    parts.action = action;
    parts.argument = argument;
    const qsizetype from = argument.indexOf(QLatin1String("&from="), 0, Qt::CaseInsensitive);
    if (from >= 0)
        parts.fromText = argument.mid(from + 6);
    return parts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString link = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const TipLink parsed = TipLink::parse(link);
    const TipLink expected = expectedParts(link);
    if (parsed.action != expected.action || parsed.argument != expected.argument
        || parsed.fromText != expected.fromText)
        std::abort();
    return 0;
}
