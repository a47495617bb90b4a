// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "framework/hostcountedobject.h"

#include "hostapi/ipropbagwrapper.h"

#include <QMap>

// The property bag of "com.zo.commonservice".
class HostPropBag : public HostObject<IPropBagWrapper>
{
public:
    HostPropBag(HostLedger &ledger, const QMap<QString, QString> &properties);

    // A null or unknown key gives null, while a property set to an empty string gives a valid
    // pointer.
    const LxWChar *getValue(const LxWChar *key) override;

private:
    // Filled only by the constructor, so pointers from getValue hold for the bag's life.
    QMap<QString, LxWString> m_values;
};
