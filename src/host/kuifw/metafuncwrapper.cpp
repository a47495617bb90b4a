/*
 * Hands each caller the same handlers object, built on the first call.
 */
#include "hostapi/kuifw/metafuncwrapper.h"

KuiDynamicCreateHandlers &kuiDynamicCreateHandlers()
{
    static KuiDynamicCreateHandlers handlers;
    return handlers;
}
