// SPDX-License-Identifier: Apache-2.0
#include "currentroot.h"

namespace zdr {

namespace {
// Holds one plain pointer to the host's root, neither owning nor checking it.
ComponentRoot *g_currentRoot = nullptr;
}

ComponentRoot *currentRoot()
{
    return g_currentRoot;
}

void setCurrentRoot(ComponentRoot *root)
{
    g_currentRoot = root;
}

} // namespace zdr
