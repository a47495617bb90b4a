// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <map>
#include <optional>
#include <set>

class KuiFrameWindow;

// The services and interfaces of the stand-in host; any of them can be left out.
enum class HostPart {
    CommonService,
    PropBag,
    EventBus,
    TicketSimulator,
    ChannelService,
    ChannelInformation,
    ChannelWindow,
    MainframeService,
    DataReport,
    ComponentLevelService,
    UiCreator,
    MiscInfo,
};

// The properties of one channel as the host's channel rows give them.
struct HostChannelRowValues
{
    std::uint8_t btType = 0;
    std::optional<QString> typeString; // absent: the row has no such text
    std::uint32_t templateId = 0;
};

// Everything a host root answers.
struct HostConfig
{
    // Property bag texts by key ("uid", "passport", "jifen"); a key that is missing answers null.
    QMap<QString, QString> properties;
    // Without a value the root answers no misc-info interface.
    std::optional<std::uint32_t> miscValue;
    std::uint32_t topChannelId = 1001;
    std::uint32_t subChannelId = 1002;
    std::map<std::uint32_t, HostChannelRowValues> channelRows;
    // Answers to "joinChannelStyle" and "isPopupWindowDisabled"; invalid when the host has none.
    QVariant joinChannelStyle;
    QVariant popupWindowDisabled;
    // The window the channel service hands out; null when there is none.
    QPointer<KuiFrameWindow> channelFrame;
    std::set<HostPart> leftOut;
    // The UI creator's calls, counted from 1, that build nothing, as a creator short of memory would.
    std::set<int> refusedCreations;

    bool offers(HostPart part) const { return leftOut.count(part) == 0; }
};
