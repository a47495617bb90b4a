// SPDX-License-Identifier: Apache-2.0
#include "framework/hostuicreatorservice.h"

#include "framework/hostconfig.h"

// Numbers the creation requests and refuses those whose number the configuration lists; the others
// go to the creator.
HostUiCreatorService::HostUiCreatorService(HostLedger &ledger, const HostConfig &config)
    : HostObject<IZoUICreator>(ledger), m_config(config)
{
}

QObject *HostUiCreatorService::createFromLayout(const QString &layoutPath, const QString &name, QWidget *parent)
{
    noteCall("createFromLayout");
    // Counted before the test, so the first call is number 1 and a refused call uses up its number
    // too: with 2 listed, calls 1 and 3 go through.
    if (m_config.refusedCreations.count(++m_creations) != 0)
        return nullptr;
    return m_creator.createFromLayout(layoutPath, name, parent);
}
