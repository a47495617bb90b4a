// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"
#include "hostapi/lxtypes.h"

#include <string>

namespace LxUtility {

namespace ufile {
LXUTILITY_API bool FileExist(const LxWString &path);
LXUTILITY_API bool CheckDirectoryExist(const LxWString &path);
// Creates the folder with every missing parent; true when it exists afterwards.
LXUTILITY_API bool CreateAllDirectory(const LxWString &path);
} // namespace ufile

namespace AppDataPath {
// The host's per-user folder for component data, ending in the platform's folder separator.
LXUTILITY_API LxWString GetBusinessPath();
} // namespace AppDataPath

namespace minfo {
// This machine's id.
LXUTILITY_API std::string getMid();
} // namespace minfo

} // namespace LxUtility
