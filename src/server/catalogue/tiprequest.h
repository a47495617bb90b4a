// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <optional>

class QUrlQuery;

namespace zotipsd {

// The module's tips query. A key that is missing takes the value of a first request from a user
// about whom nothing is known; a key whose value cannot be read makes the whole query unreadable.
struct TipRequest
{
    int tipsTimes = 1;
    bool newUser = false;
    quint32 templateType = 0;
    int channelType = 2;
    QString sonChannelType;
    bool isToday = false;
    QString propertyTag;
    QString zouid;

    static std::optional<TipRequest> fromQuery(const QUrlQuery &query);
};

} // namespace zotipsd
