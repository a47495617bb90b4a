// SPDX-License-Identifier: Apache-2.0
#include "framework/hostcomponentroot.h"

#include "hostapi/ilxcomponentmiscinfo.h"

#include <utility>

// Builds the host's objects from one configuration and leads the component to them. The interface
// objects are members of the root; addService groups the offered ones under service names, and
// getService and queryInterface give counted pointers to what is found. The configuration, ledger
// and recorder are declared before the objects that refer to them, so they are built first and
// destroyed last. While the component runs, withdraw and the two setters change what these objects
// offer or answer.
HostComponentRoot::HostComponentRoot(HostConfig config)
    : m_config(std::move(config)),
      m_propBag(m_ledger, m_config.properties),
      m_eventBus(m_ledger, m_config),
      m_ticketSimulator(m_ledger, m_recorder),
      m_channelInformation(m_ledger, m_config),
      m_channelWindow(m_ledger, m_config),
      m_dataReport(m_ledger, m_recorder),
      m_uiCreator(m_ledger, m_config)
{
    // Needs both a configured value and the part not left out; otherwise the pointer stays null,
    // which queryInterface takes as not offered.
    if (m_config.miscValue && m_config.offers(HostPart::MiscInfo))
        m_miscInfo = std::make_unique<HostMiscInfo>(m_ledger, *m_config.miscValue);

    addService("com.zo.commonservice", HostPart::CommonService,
               {{HostPart::PropBag, &m_propBag},
                {HostPart::EventBus, &m_eventBus},
                {HostPart::TicketSimulator, &m_ticketSimulator}});
    addService("com.zo.channelservice", HostPart::ChannelService,
               {{HostPart::ChannelInformation, &m_channelInformation},
                {HostPart::ChannelWindow, &m_channelWindow}});
    addService("com.zo.mainframeservice", HostPart::MainframeService, {{HostPart::DataReport, &m_dataReport}});
    addService("com.zo.commoncomponentlevelservice", HostPart::ComponentLevelService,
               {{HostPart::UiCreator, &m_uiCreator}});
}

HostComponentRoot::~HostComponentRoot() = default;

void HostComponentRoot::addService(const char *name, HostPart part,
                                   std::initializer_list<std::pair<HostPart, HostCountedObject *>> interfaces)
{
    // A service that is left out takes its interfaces with it: none of them enters
    // m_offeredInterfaces, so withdrawing one later does nothing.
    if (!m_config.offers(part))
        return;
    auto service = std::make_unique<HostService>(m_ledger, name);
    for (const auto &[interfacePart, object] : interfaces) {
        if (m_config.offers(interfacePart)) {
            service->addInterface(object);
            // The raw service pointer stays valid when the unique_ptr moves into m_services below,
            // since the move leaves the service object where it is.
            m_offeredInterfaces[interfacePart] = {service.get(), object};
        }
    }
    m_services.emplace(QByteArray(name), std::move(service));
}

void HostComponentRoot::addRef()
{
    ++m_references;
}

void HostComponentRoot::release()
{
    // The count stays at 0 here, so an extra release does not cancel a later addRef.
    if (m_references == 0) {
        m_ledger.recordMisuse(QStringLiteral("ComponentRoot released without a reference"));
        return;
    }
    --m_references;
}

bool HostComponentRoot::queryInterface(const UuidName &asked, void **out)
{
    if (out == nullptr)
        return false;
    *out = nullptr;
    if (asked == ComponentRoot::uuidName() || asked == IUnk::uuidName()) {
        addRef();
        *out = static_cast<ComponentRoot *>(this);
        return true;
    }
    if (asked == ILxComponentMiscInfo::uuidName() && m_miscInfo) {
        *out = m_miscInfo->acquire();
        return true;
    }
    return false;
}

IUnk *HostComponentRoot::getService(const char *name)
{
    if (name == nullptr)
        return nullptr;
    // The key is a QByteArray, so names are matched by content and not by address.
    const auto found = m_services.find(QByteArray(name));
    if (found == m_services.end())
        return nullptr;
    return static_cast<IUnk *>(found->second->acquire());
}

// Only addService fills the map, so a part that was left out, was withdrawn before or names a
// whole service is ignored.
void HostComponentRoot::withdraw(HostPart part)
{
    const auto offered = m_offeredInterfaces.find(part);
    if (offered == m_offeredInterfaces.end())
        return;
    // Only the service's link to the object goes; the object is a member of the root and lives on
    // with its count.
    offered->second.first->removeInterface(offered->second.second);
    m_offeredInterfaces.erase(offered);
}

void HostComponentRoot::setCurrentChannels(std::uint32_t topChannelId, std::uint32_t subChannelId)
{
    // The channel information object refers to this same m_config, so its next call gives the new
    // ids.
    m_config.topChannelId = topChannelId;
    m_config.subChannelId = subChannelId;
}

void HostComponentRoot::setHostAnswers(const QVariant &joinChannelStyle, const QVariant &popupWindowDisabled)
{
    // The event bus reads these at its next invoke; no event is fired here.
    m_config.joinChannelStyle = joinChannelStyle;
    m_config.popupWindowDisabled = popupWindowDisabled;
}

QMap<QString, int> HostComponentRoot::outstandingReferences() const
{
    QMap<QString, int> outstanding = m_ledger.outstandingReferences();
    // The ledger holds counted objects only, so the root adds its own count. It does so only when
    // it is not 0, to keep an empty map meaning that all is released: two addRef calls and one
    // release give an entry of 1.
    if (m_references != 0)
        outstanding.insert(QStringLiteral("ComponentRoot_UUID"), m_references);
    return outstanding;
}
