// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QtGlobal>

// One remembered tip of one user. The texts are kept exactly as the history file gave them, so that a
// save writes back what was read; they are read as numbers only where a decision needs them.
//
// Every stored number reads by one rule, QString's whole-text parse: optional blanks around an
// optional "+" and decimal digits. Anything else ("7x", "-5", "0x7"), or a value that does not fit
// the type, reads as 0.
struct RemindItem
{
    QString propertyTag;
    QString validTagDate;
    QString lastTickCount;
    QString remindCount;
    QString month;
    qint32 interval = 0;
};
