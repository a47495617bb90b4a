/*
 * Opens a statistics session for the user and runs the delay that follows a channel join. init has
 * to come first, since it stores the root through which startTipTimer asks the host whether a wait
 * may start. reset stops both timers and lets go of the history, the popup and the root, after
 * which init is needed again.
 */
#include "zgnotifychanneltipmgr.h"

#include "remindstore.h"
#include "statisticsreport.h"

#include "hostapi/componentroot.h"
#include "hostapi/izodebushelper.h"
#include "hostapi/lxutility/lxutility.h"

#include <QTimerEvent>

namespace {
constexpr int kTipDelayMs = 10000;
}

ZgNotifyChannelTipMgr::ZgNotifyChannelTipMgr(QObject *parent) : QObject(parent) {}

ZgNotifyChannelTipMgr::~ZgNotifyChannelTipMgr()
{
    reset();
}

bool ZgNotifyChannelTipMgr::init(std::uint32_t miscInfoValue, std::uint64_t uid, ComponentRoot *root)
{
    // Refused before anything is stored, so a failed call leaves the earlier state as it was.
    if (root == nullptr)
        return false;
    m_root = root;
    m_miscInfoValue = miscInfoValue;
    m_uid = uid;

    // The report finds the user through zdr::currentRoot, not through the root given here, so
    // setCurrentRoot has to be called before init.
    zdr::sendSessionReport(m_miscInfoValue, m_fromText);

    m_imageCacheFolder = QString::fromStdU16String(LxUtility::AppDataPath::GetBusinessPath())
                         + QStringLiteral("doziredera/channeltip/");
    return true;
}

void ZgNotifyChannelTipMgr::startTipTimer()
{
    InterfacePtr<IZoDebusHelper> eventBus = queryService<IZoDebusHelper>(m_root, "com.zo.commonservice");
    if (!eventBus)
        return;
    if (eventBus->invoke("ChannelService", "IChannel", "joinChannelStyle", {}).toInt() != 0)
        return;
    if (eventBus->invoke("MainframeService", "ILogin", "isPopupWindowDisabled", {}).toBool())
        return;
    // A join that comes while an earlier one still waits starts the wait again; an earlier timer
    // left running would fire every 10 s for ever, its id no longer known to anyone.
    stopTimer(m_delayTimerId);
    m_delayTimerId = startTimer(kTipDelayMs);
}

void ZgNotifyChannelTipMgr::reset()
{
    stopTimer(m_delayTimerId);
    stopTimer(m_showTimerId);
    // Destroying the store does not save it; changes not yet saved are lost here.
    m_remindStore.reset();
    m_tipFrame.clear();
    m_root = nullptr;
}

void ZgNotifyChannelTipMgr::on_tipcontent_response(bool) {}

void ZgNotifyChannelTipMgr::on_tipimage_response(bool) {}

void ZgNotifyChannelTipMgr::on_tipframe_click(int) {}

void ZgNotifyChannelTipMgr::timerEvent(QTimerEvent *event)
{
    // QObject timers repeat, so the first tick has to kill this one to make it a single delay.
    if (event->timerId() == m_delayTimerId)
        stopTimer(m_delayTimerId);
}

void ZgNotifyChannelTipMgr::stopTimer(int &timerId)
{
    if (timerId == 0)
        return;
    killTimer(timerId);
    // Zero stands for no timer, which lets reset run again from the destructor without killing an
    // id twice.
    timerId = 0;
}
