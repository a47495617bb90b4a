#include "framework/hostuicreatorservice.h"

HostUiCreatorService::HostUiCreatorService(HostLedger &ledger) : HostObject<IZoUICreator>(ledger) {}

QObject *HostUiCreatorService::createFromLayout(const QString &layoutPath, const QString &name, QWidget *parent)
{
    noteCall("createFromLayout");
    return m_creator.createFromLayout(layoutPath, name, parent);
}
