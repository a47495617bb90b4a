// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "framework/hostchannelinformation.h"
#include "framework/hostchannelwindow.h"
#include "framework/hostconfig.h"
#include "framework/hostdatareportchannel.h"
#include "framework/hosteventbus.h"
#include "framework/hostledger.h"
#include "framework/hostmiscinfo.h"
#include "framework/hostpropbag.h"
#include "framework/hostrecorder.h"
#include "framework/hostservice.h"
#include "framework/hostticketsimulator.h"
#include "framework/hostuicreatorservice.h"

#include "hostapi/componentroot.h"

#include <QByteArray>

#include <map>
#include <memory>

// The host's root object, its services and interfaces filled from a configuration. The host lends the
// root to the component (it is not counted for it); every other pointer it hands out is counted.
class HostComponentRoot : public ComponentRoot
{
public:
    explicit HostComponentRoot(HostConfig config);
    ~HostComponentRoot();
    HostComponentRoot(const HostComponentRoot &) = delete;
    HostComponentRoot &operator=(const HostComponentRoot &) = delete;

    void addRef() override;
    void release() override;
    bool queryInterface(const UuidName &asked, void **out) override;
    int reserved() override { return 0; }
    IUnk *getService(const char *name) override;

    const HostConfig &config() const { return m_config; }
    HostEventBus &eventBus() { return m_eventBus; }
    HostRecorder &recorder() { return m_recorder; }

    // The host stops offering an interface of one of its services from now on (what it handed out
    // stays valid), the user moves to other channels, or the host's answers to "joinChannelStyle"
    // and "isPopupWindowDisabled" change, while the component runs.
    void withdraw(HostPart part);
    void setCurrentChannels(std::uint32_t topChannelId, std::uint32_t subChannelId);
    void setHostAnswers(const QVariant &joinChannelStyle, const QVariant &popupWindowDisabled);

    // References the component took and has not released yet, by interface; empty when it is square.
    QMap<QString, int> outstandingReferences() const;
    // Releases without a reference and calls made without holding one.
    const QStringList &misuses() const { return m_ledger.misuses(); }

private:
    void addService(const char *name, HostPart part, std::initializer_list<std::pair<HostPart, HostCountedObject *>> interfaces);

    HostConfig m_config;
    HostLedger m_ledger;
    HostRecorder m_recorder;
    int m_references = 0;
    HostPropBag m_propBag;
    HostEventBus m_eventBus;
    HostTicketSimulator m_ticketSimulator;
    HostChannelInformation m_channelInformation;
    HostChannelWindow m_channelWindow;
    HostDataReportChannel m_dataReport;
    HostUiCreatorService m_uiCreator;
    std::unique_ptr<HostMiscInfo> m_miscInfo;
    std::map<QByteArray, std::unique_ptr<HostService>> m_services;
    std::map<HostPart, std::pair<HostService *, HostCountedObject *>> m_offeredInterfaces;
};
