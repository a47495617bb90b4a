// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/lxtypes.h"

#include <cstring>

namespace zdr {

// One component class of the module: its name and the function that hands out its entry object.
struct ComponentClassEntry
{
    const char *className;
    LxResult (*creator)(void *outer, void **result);
};

// The table is assembled by the linker: every component class puts a pointer to its entry into one
// section, and the walk runs over what lies between the section's start and end. Null pointers in the
// range are padding and are skipped.
// On Windows the linker merges LXCOM$__a, LXCOM$__m and LXCOM$__z into one section, sorted by the
// names' ends; MinGW's linker does the same for sections that GCC and clang place by attribute.
#if defined(_WIN32) && defined(_MSC_VER)
#  pragma section("LXCOM$__a", read)
#  pragma section("LXCOM$__m", read)
#  pragma section("LXCOM$__z", read)
#  define ZDR_IN_WINDOWS_SECTION(name) __declspec(allocate(name))
#elif defined(_WIN32)
#  define ZDR_IN_WINDOWS_SECTION(name) __attribute__((used, section(name)))
#endif

#ifdef _WIN32
#  define ZDR_COMPONENT_CLASS_SECTION ZDR_IN_WINDOWS_SECTION("LXCOM$__m")
#else
#  define ZDR_COMPONENT_CLASS_SECTION __attribute__((used, section("zdr_component_classes")))
#endif

// Puts entry (a ComponentClassEntry with static storage) into the table.
#define ZDR_REGISTER_COMPONENT_CLASS(tableSlot, entry)                                                    \
    ZDR_COMPONENT_CLASS_SECTION const zdr::ComponentClassEntry *const tableSlot = &(entry)

// The first entry in [begin, end) whose name is className (the same pointer, or the same characters
// with letter case respected) creates the object; E_FAIL, with result untouched, when none matches.
inline LxResult createFromClassTable(const ComponentClassEntry *const *begin,
                                     const ComponentClassEntry *const *end, const char *className,
                                     void *outer, void **result)
{
    if (className == nullptr)
        return E_FAIL;
    for (const ComponentClassEntry *const *slot = begin; slot != end; ++slot) {
        const ComponentClassEntry *entry = *slot;
        if (entry == nullptr || entry->className == nullptr)
            continue;
        if (entry->className == className || std::strcmp(entry->className, className) == 0)
            return entry->creator(outer, result);
    }
    return E_FAIL;
}

} // namespace zdr
