// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/iunk.h"

#include <QVariant>
#include <QVariantList>

class QObject;

// The host's event bus ("com.zo.commonservice").
class IZoDebusHelper : public IUnk
{
public:
    // Asks a host service a question; an invalid QVariant when the host has no answer.
    virtual QVariant invoke(const char *service, const char *interfaceName, const char *method,
                            const QVariantList &arguments) = 0;
    // From now on the slot of receiver, named without signature, is called without arguments each time
    // the event fires.
    virtual bool subscribe(const char *service, const char *event, QObject *receiver, const char *slot) = 0;

    LX_DECLARE_UUID(IZoDebusHelper)

protected:
    ~IZoDebusHelper() = default;
};
