// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxexport.h"
#include "hostapi/lxtypes.h"

#include <cstdint>

namespace lxbase {

// The name that insert_name_id gave id; empty for an id it never gave.
LXBASE_API LxWString nameOfId(std::uint16_t id);

} // namespace lxbase
