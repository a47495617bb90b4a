// SPDX-License-Identifier: Apache-2.0
#include "minimalroot.h"

#include <cstring>

// Hands the component its host services by name and later tells, from their reference counts,
// whether it gave them all back.
MinimalRoot::MinimalRoot(const QString &uid, KuiFrameWindow &channelWindow)
    : m_common(uid), m_channel(channelWindow)
{
}

IUnk *MinimalRoot::getService(const char *name)
{
    IUnk *service = nullptr;
    if (std::strcmp(name, "com.zo.commonservice") == 0)
        service = m_common.unknown();
    else if (std::strcmp(name, "com.zo.channelservice") == 0)
        service = m_channel.unknown();
    else if (std::strcmp(name, "com.zo.commoncomponentlevelservice") == 0)
        service = m_uiCreator.unknown();
    else if (std::strcmp(name, "com.zo.mainframeservice") == 0)
        service = m_dataReport.unknown();
    // The caller owns this reference: unreleased, it keeps allReleased() false. Unknown names give
    // null.
    if (service)
        service->addRef();
    return service;
}

bool MinimalRoot::allReleased() const
{
    // The root counts too, as queryInterface on it adds references.
    return references() == 0 && m_common.references() == 0 && m_channel.allReleased()
           && m_uiCreator.references() == 0 && m_dataReport.references() == 0;
}
