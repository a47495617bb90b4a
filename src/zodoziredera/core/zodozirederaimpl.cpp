// SPDX-License-Identifier: Apache-2.0
#include "zodozirederaimpl.h"

#include "currentroot.h"
#include "datareporthelper.h"
#include "utf16numbers.h"

#include "hostapi/componentroot.h"
#include "hostapi/ilxcomponentmiscinfo.h"
#include "hostapi/ipropbagwrapper.h"
#include "hostapi/izodebushelper.h"

ZoDoziRederaImpl::ZoDoziRederaImpl() = default;

ZoDoziRederaImpl::~ZoDoziRederaImpl() = default;

bool ZoDoziRederaImpl::initialize(ComponentRoot *root)
{
    if (root == nullptr)
        return false;
    // Stored before the two reads below, which use m_root.
    m_root = root;
    zdr::setCurrentRoot(root);
    readMiscValue();
    readUid();

    InterfacePtr<IZoDebusHelper> eventBus = queryService<IZoDebusHelper>(root, "com.zo.commonservice");
    if (!eventBus)
        return false;
    // The slots are named by text, so renaming one without changing it here still compiles.
    eventBus->subscribe("ChannelService", "channelBeenJoined", this, "onJoinChannel");
    eventBus->subscribe("ChannelService", "channelBeenLeft", this, "onLeaveChannel");
    DataReportHelper::instance()->setRoot(root);
    return true;
}

// The event subscriptions are not withdrawn here; a join that arrives later stops at the null
// m_root.
bool ZoDoziRederaImpl::shutdown()
{
    m_tipMgr.reset();
    zdr::setCurrentRoot(nullptr);
    m_root = nullptr;
    return true;
}

void ZoDoziRederaImpl::onJoinChannel()
{
    if (m_root == nullptr)
        return;
    if (m_tipMgr.init(m_miscValue, m_uid, m_root))
        m_tipMgr.startTipTimer();
}

void ZoDoziRederaImpl::onLeaveChannel()
{
    m_tipMgr.reset();
}

void ZoDoziRederaImpl::readMiscValue()
{
    InterfacePtr<ILxComponentMiscInfo> miscInfo = queryInterfaceAs<ILxComponentMiscInfo>(m_root);
    if (miscInfo)
        m_miscValue = miscInfo->getMiscValue();
}

void ZoDoziRederaImpl::readUid()
{
    InterfacePtr<IPropBagWrapper> propBag = queryService<IPropBagWrapper>(m_root, "com.zo.commonservice");
    if (!propBag)
        return;
    const LxWChar *uidText = propBag->getValue(u"uid");
    // For example, 12345 gives 12345. A missing or empty text skips this and keeps the earlier
    // value.
    if (uidText != nullptr && *uidText != u'\0')
        m_uid = zdr::parseUnsigned64(uidText);
}
