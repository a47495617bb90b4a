// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "framework/hostcountedobject.h"
#include "framework/hostuicreator.h"

#include "hostapi/izouicreator.h"

// Puts a counted interface in front of the plain creator and lets the configuration refuse chosen
// calls.
struct HostConfig;

// The UI creator of "com.zo.commoncomponentlevelservice".
class HostUiCreatorService : public HostObject<IZoUICreator>
{
public:
    HostUiCreatorService(HostLedger &ledger, const HostConfig &config);

    QObject *createFromLayout(const QString &layoutPath, const QString &name, QWidget *parent) override;

private:
    // Held by reference: the configuration must outlive the service, and a change to it counts
    // from the next call.
    const HostConfig &m_config;
    HostUiCreator m_creator;
    // Calls so far, refused ones included.
    int m_creations = 0;
};
