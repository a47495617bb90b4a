// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// The parts of a tip's link "zo://<action>-[<argument>]", and the from text at the end of the argument.
struct TipLink
{
    QString action;
    QString argument;
    // What follows the first "&from=" of the argument, of any case; empty when there is none.
    QString fromText;

    // A text of any other form gives three empty parts.
    static TipLink parse(const QString &linkUrl);
};
