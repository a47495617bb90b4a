// SPDX-License-Identifier: Apache-2.0
#pragma once

class ComponentRoot;

namespace zdr {

// The host's root between initialize and shutdown of the component; null otherwise. Written only by
// the notify implementation, read by the statistics reports, all on the GUI thread.
ComponentRoot *currentRoot();
void setCurrentRoot(ComponentRoot *root);

} // namespace zdr
