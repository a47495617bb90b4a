// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "tipinfo.h"

#include "hostapi/lxtypes.h"
#include "hostapi/lxutility/lxjsonobject.h"

namespace zdr {

// What a tips server's answer, a zero-terminated JSON text, holds: a tip to read, or why not.
struct TipAnswer
{
    enum class Kind {
        // No text, or an empty one.
        Empty,
        NotJson,
        // JSON, but not an object.
        NotAnObject,
        // A status other than the text 200; message says why.
        Refused,
        // Status 200; data is the tip, invalid when "data" is missing or not an object.
        Accepted,
    };

    Kind kind = Kind::Empty;
    LxWString message;
    LxJsonObject data;
};

TipAnswer readTipAnswer(const char *text);

// Every member of the answer's "data" object into tip, missing ones as empty texts and zeros; false,
// with tip untouched, when data is not valid.
bool readTipInfo(const LxJsonObject &data, TipInfo &tip);

} // namespace zdr
