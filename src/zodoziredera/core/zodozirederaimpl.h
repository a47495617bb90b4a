// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "zgnotifychanneltipmgr.h"

#include <QObject>

#include <cstdint>

class ComponentRoot;

// The component's working object: takes the host's root, follows channel joins and leaves through
// the host's event bus and drives the tip manager with them.
class ZoDoziRederaImpl : public QObject
{
    Q_OBJECT

public:
    ZoDoziRederaImpl();
    ~ZoDoziRederaImpl() override;

    bool initialize(ComponentRoot *root);
    bool shutdown();

    ComponentRoot *root() const { return m_root; }
    std::uint32_t miscValue() const { return m_miscValue; }
    std::uint64_t uid() const { return m_uid; }

protected slots:
    void onJoinChannel();
    void onLeaveChannel();

private:
    void readMiscValue();
    void readUid();

    ComponentRoot *m_root = nullptr;
    std::uint32_t m_miscValue = 0;
    std::uint64_t m_uid = 0;
    ZgNotifyChannelTipMgr m_tipMgr;
};
