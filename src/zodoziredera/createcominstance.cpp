// SPDX-License-Identifier: Apache-2.0
#include "hostapi/createcominstance.h"

#include "componentclasstable.h"

#ifdef _WIN32
namespace {

// The entries lie between these two.
ZDR_IN_WINDOWS_SECTION("LXCOM$__a") const zdr::ComponentClassEntry *const g_tableStart = nullptr;
ZDR_IN_WINDOWS_SECTION("LXCOM$__z") const zdr::ComponentClassEntry *const g_tableEnd = nullptr;

// The Windows linker sorts sections by the text after the dollar sign, so __a comes before the
// entries and __z after them. The +1 steps over the start marker itself.
const zdr::ComponentClassEntry *const *tableBegin()
{
    return &g_tableStart + 1;
}

const zdr::ComponentClassEntry *const *tableEnd()
{
    return &g_tableEnd;
}

} // namespace
#else
// ld defines these for every section whose name is a C identifier.
extern "C" {
// Hidden, so that each module sees its own table.
extern const zdr::ComponentClassEntry *const __start_zdr_component_classes[] __attribute__((visibility("hidden")));
extern const zdr::ComponentClassEntry *const __stop_zdr_component_classes[] __attribute__((visibility("hidden")));
}

namespace {

const zdr::ComponentClassEntry *const *tableBegin()
{
    return __start_zdr_component_classes;
}

const zdr::ComponentClassEntry *const *tableEnd()
{
    return __stop_zdr_component_classes;
}

} // namespace
#endif

int32_t createComInstance(const char *className, void *outer, void **result)
{
    return zdr::createFromClassTable(tableBegin(), tableEnd(), className, outer, result);
}
