// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace zdr {

// The host's ids of the channel properties the component reads; keys of the ChannelRow getters.
struct PropertyNameIds
{
    std::uint16_t btType = 0;
    std::uint16_t strTypeString = 0;
    std::uint16_t dwTemplateId = 0;
};

// Asks the host for the three ids; runs once while the module loads.
void fetchPropertyNameIds();
const PropertyNameIds &propertyNameIds();

} // namespace zdr
