// SPDX-License-Identifier: Apache-2.0
#include "propertynameids.h"

#include "hostapi/lxbase.h"

namespace zdr {

namespace {
PropertyNameIds g_propertyNameIds;
}

// The getter returns this same object by reference, so the values stored here also show through
// references taken earlier; until then each id is 0.
void fetchPropertyNameIds()
{
    g_propertyNameIds.btType = insert_name_id(u"btType");
    g_propertyNameIds.strTypeString = insert_name_id(u"strTypeString");
    g_propertyNameIds.dwTemplateId = insert_name_id(u"dwTemplateId");
}

const PropertyNameIds &propertyNameIds()
{
    return g_propertyNameIds;
}

} // namespace zdr
