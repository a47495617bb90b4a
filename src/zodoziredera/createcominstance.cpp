#include "hostapi/createcominstance.h"
#include "hostapi/lxtypes.h"

int32_t createComInstance(const char *, void *, void **)
{
    return E_FAIL;
}
