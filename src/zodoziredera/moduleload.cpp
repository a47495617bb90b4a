#include "modulefilename.h"
#include "propertynameids.h"
#include "statisticsreport.h"
#include "zgnotifychanneltipframe.h"

namespace {

// What the module does when it is loaded, in this order, and undoes in reverse when it is unloaded.
// The resource tree comes first: the initialiser that qt_add_resources generates belongs to the
// module's own sources, which the linker places (and so runs) ahead of these.
class ModuleLoad
{
public:
    ModuleLoad()
    {
        zdr::registerChannelTipFrameClass();

        zdr::computeModuleFileName();
        zdr::fetchPropertyNameIds();

        zdr::createStatisticsSessionId();
    }

    ~ModuleLoad()
    {
        zdr::destroyStatisticsSessionId();

        zdr::unregisterChannelTipFrameClass();
    }

    ModuleLoad(const ModuleLoad &) = delete;
    ModuleLoad &operator=(const ModuleLoad &) = delete;
};

const ModuleLoad g_moduleLoad;

} // namespace
