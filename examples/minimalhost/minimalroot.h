// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "channelservice.h"
#include "commonservice.h"
#include "datareportservice.h"
#include "minimalobject.h"
#include "uicreatorservice.h"

#include "hostapi/componentroot.h"
#include "hostapi/ilxcomponentmiscinfo.h"

class KuiFrameWindow;

// The root the component is initialised with: the four services it asks for by name, and the misc
// value it reads from the root itself.
class MinimalRoot : public MinimalObject<ComponentRoot, ILxComponentMiscInfo>
{
public:
    MinimalRoot(const QString &uid, KuiFrameWindow &channelWindow);

    IUnk *getService(const char *name) override;
    std::uint32_t getMiscValue() override { return 0; }

    CommonService &commonService() { return m_common; }
    UiCreatorService &uiCreator() { return m_uiCreator; }
    DataReportService &dataReport() { return m_dataReport; }
    // True when the component holds none of the root's objects any more.
    bool allReleased() const;

private:
    CommonService m_common;
    ChannelService m_channel;
    UiCreatorService m_uiCreator;
    DataReportService m_dataReport;
};
