// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/ilxcomponententry.h"
#include "hostapi/lxtypes.h"

#include <QObject>

#include <memory>

class ZoDoziRederaImpl;

// The module's entry object, handed to the host as its ILxComponentEntry view. The IUnk operations
// come from ComponentObject; the work is done by the implementation between initialize and
// uninitialize.
class ZoDoziRedera : public QObject, public ILxComponentEntry
{
    Q_OBJECT

public:
    ZoDoziRedera();
    ~ZoDoziRedera() override;

    bool initialize(ComponentRoot *root, void *context) override;
    bool uninitialize(void *context) override;

private:
    std::unique_ptr<ZoDoziRederaImpl> m_impl;
};

namespace zdr {
// The creator of the "com.zo.doziredera" component class.
LxResult createZoDoziRedera(void *outer, void **result);
} // namespace zdr
