// SPDX-License-Identifier: Apache-2.0
#include "hostapi/kuifw/metafuncwrapper.h"

KuiDynamicCreateHandlers &kuiDynamicCreateHandlers()
{
    static KuiDynamicCreateHandlers handlers;
    return handlers;
}
