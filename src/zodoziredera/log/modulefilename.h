// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace zdr {

// Finds this module's own file name (the part after the last folder separator). Runs once while the
// module loads, before any log record is built.
void computeModuleFileName();
// The name computed at load; empty when it could not be found.
const char *moduleFileName();

} // namespace zdr
