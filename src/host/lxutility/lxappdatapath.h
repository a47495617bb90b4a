// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"

#include <QString>

namespace LxUtility {
namespace AppDataPath {

// The folder GetBusinessPath answers from now on; an empty folder restores the default, "zohost/business"
// under the user's generic data location. The folder is not created here.
LXUTILITY_API void SetBusinessPath(const QString &folder);

} // namespace AppDataPath
} // namespace LxUtility
