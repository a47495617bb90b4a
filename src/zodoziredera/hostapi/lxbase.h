// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"
#include "hostapi/lxtypes.h"

#include <cstdint>

// The host log. Every line goes through DoLog2, also for levels that are switched off: the library
// filters. moduleFile is the logging module's own file name.
LXBASE_API void DoLog2(std::uint16_t level, const char *module, const char *file, std::uint16_t line,
                       const char *function, const LxWChar *text, const char *moduleFile);
LXBASE_API bool IsLogLevelEnabled(std::uint16_t level);

// The process-wide id of a name; one name always gives the id that the host's channel rows use.
LXBASE_API std::uint16_t insert_name_id(const LxWChar *name);
