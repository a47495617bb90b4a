#pragma once

#include "framework/hostcountedobject.h"
#include "framework/hostuicreator.h"

#include "hostapi/izouicreator.h"

// The UI creator of "com.zo.commoncomponentlevelservice".
class HostUiCreatorService : public HostObject<IZoUICreator>
{
public:
    explicit HostUiCreatorService(HostLedger &ledger);

    QObject *createFromLayout(const QString &layoutPath, const QString &name, QWidget *parent) override;

private:
    HostUiCreator m_creator;
};
