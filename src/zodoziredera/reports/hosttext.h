// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxtypes.h"

#include <QString>

namespace zdr {

// A text the host handed out; a null one reads as empty.
inline QString hostText(const LxWChar *text)
{
    return text == nullptr ? QString() : QString::fromUtf16(text);
}

} // namespace zdr
