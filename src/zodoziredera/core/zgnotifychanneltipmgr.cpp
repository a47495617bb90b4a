// SPDX-License-Identifier: Apache-2.0
#include "zgnotifychanneltipmgr.h"

#include "datareporthelper.h"
#include "hosttext.h"
#include "logrecord.h"
#include "propertynameids.h"
#include "remindstore.h"
#include "setting.h"
#include "servertext.h"
#include "statisticsreport.h"
#include "tipanswer.h"
#include "tiplink.h"
#include "urltext.h"
#include "utf16numbers.h"
#include "zgnotifychanneltipframe.h"

#include "hostapi/componentroot.h"
#include "hostapi/ipropbagwrapper.h"
#include "hostapi/izochannelinfomation.h"
#include "hostapi/izochannelwindow.h"
#include "hostapi/izodebushelper.h"
#include "hostapi/izoticketsimulator.h"
#include "hostapi/izouicreator.h"
#include "hostapi/kuifw/lxhttpmanager.h"
#include "hostapi/kuifw/lxhttpresponse.h"
#include "hostapi/lxutility/lxjsonobject.h"
#include "hostapi/lxutility/lxutility.h"

#include <QFutureWatcher>
#include <QTimerEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <climits>
#include <type_traits>
#include <utility>

namespace {

// Both timers are precise: a coarse one may fire up to 5% early.
constexpr int kTipDelayMs = 10000;
constexpr int kCloseClick = 4;

const QString HttpTag = QStringLiteral("doziredera");
const QString LayoutPath = QStringLiteral(":/theme/doziredera/layout/zogamechanneltipwidget.xml");
const QString DefaultImage = QStringLiteral(":/theme/doziredera/channeltip_default_image.png");
const QString BackgroundImage = QStringLiteral(":/theme/doziredera/channeltip_bk_image.png");

QString tipsServer()
{
    return zdr::setting("ZODOZIREDERA_TIPS_SERVER", ZODOZIREDERA_DEFAULT_TIPS_SERVER);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Show times outside 0 .. INT_MAX / 1000 s would start no timer, and the popup would never go.
int showIntervalMs(int tipsShowTimes)
{
    // Widened before multiplying, so large show times cannot overflow an int: 5 gives 5000, -3
    // gives 0, and 3000000 gives 3000000000, which is cut to 2147483647.
    const qint64 milliseconds = qint64(std::max(tipsShowTimes, 0)) * 1000;
    return int(std::min<qint64>(milliseconds, INT_MAX));
}

// The host service that offers each interface the manager asks for.
constexpr char CommonService[] = "com.zo.commonservice";
constexpr char ChannelService[] = "com.zo.channelservice";
constexpr char ComponentLevelService[] = "com.zo.commoncomponentlevelservice";
// The null default is what the static_assert in hostService tests: an interface used there without
// a specialization below stops the build instead of failing at run time.
template <typename Interface>
constexpr const char *serviceOf = nullptr;
template <>
constexpr const char *serviceOf<IZoDebusHelper> = CommonService;
template <>
constexpr const char *serviceOf<IPropBagWrapper> = CommonService;
template <>
constexpr const char *serviceOf<IZoTicketSimulator> = CommonService;
template <>
constexpr const char *serviceOf<IZoChannelInfomation> = ChannelService;
template <>
constexpr const char *serviceOf<IZoChannelWindow> = ChannelService;
template <>
constexpr const char *serviceOf<IZoUICreator> = ComponentLevelService;

} // namespace

template <typename Interface>
InterfacePtr<Interface> ZgNotifyChannelTipMgr::hostService() const
{
    // The lookup goes through m_root, which init sets and reset clears, so callers belong between
    // the two and test the result before using it.
    static_assert(serviceOf<Interface> != nullptr, "no service offers this interface");
    return queryService<Interface>(m_root, serviceOf<Interface>);
}

ZgNotifyChannelTipMgr::ZgNotifyChannelTipMgr(QObject *parent) : QObject(parent)
{
    // With a single thread the picture jobs run one after another, so a check queued behind a save
    // of the same file sees the finished file.
    m_pictureThread.setMaxThreadCount(1);
}

// The popups are objects of the module's code: none may outlive it.
ZgNotifyChannelTipMgr::~ZgNotifyChannelTipMgr()
{
    // reset stops both timers and moves to a new cycle but leaves open popups in m_popups, so they
    // still have to be deleted afterwards.
    reset();
    deletePopups();
}

bool ZgNotifyChannelTipMgr::init(std::uint32_t miscInfoValue, std::uint64_t uid, ComponentRoot *root)
{
    // A null root is refused before anything changes, so the earlier cycle, its timers and its
    // root stay as they were.
    if (root == nullptr)
        return false;
    beginCycle();
    m_root = root;
    m_miscInfoValue = miscInfoValue;
    m_uid = uid;

    // m_fromText is taken from the link of the last tip parsed. Neither init nor reset clears it,
    // so this report carries the text of an earlier cycle's tip, if there was one.
    zdr::sendSessionReport(m_miscInfoValue, m_fromText);

    m_imageCache.setBusinessFolder(QString::fromStdU16String(LxUtility::AppDataPath::GetBusinessPath()));
    return true;
}

// Needs init first, for the root that the host services are asked from. The wait starts only if
// the host answers 0 for the join style and does not report popup windows as disabled.
void ZgNotifyChannelTipMgr::startTipTimer()
{
    InterfacePtr<IZoDebusHelper> eventBus = hostService<IZoDebusHelper>();
    if (!eventBus)
        return;
    if (eventBus->invoke("ChannelService", "IChannel", "joinChannelStyle", {}).toInt() != 0)
        return;
    if (eventBus->invoke("MainframeService", "ILogin", "isPopupWindowDisabled", {}).toBool())
        return;
    // A join that comes while an earlier one still waits starts the wait again; an earlier timer
    // left running would fire every 10 s for ever, its id no longer known to anyone.
    stopTimer(m_delayTimerId);
    m_delayTimerId = startTimer(kTipDelayMs, Qt::PreciseTimer);
}

// Ends the cycle without closing its popup. Only m_tipFrame is dropped; the frame stays in
// m_popups, where a later click still finds it, and no disappear event is sent.
void ZgNotifyChannelTipMgr::reset()
{
    beginCycle();
    stopTimer(m_showTimerId);
    m_cycle.remindStore.reset();
    m_tipFrame.clear();
    m_root = nullptr;
}

void ZgNotifyChannelTipMgr::timerEvent(QTimerEvent *event)
{
    const int timerId = event->timerId();
    // Both timer members hold 0 while their timer is not running, so an id of 0 would match them
    // below.
    if (timerId == 0)
        return;
    if (timerId == m_delayTimerId) {
        // Qt timers repeat, so the wait is stopped at its first firing to make it happen once.
        stopTimer(m_delayTimerId);
        // The store must exist before the request: makeRequestUrl reads the reminder count and the
        // day's state from it, and on_tipcontent_response drops an answer when there is none.
        m_cycle.remindStore = std::make_unique<RemindStore>(m_uid, QString::number(m_uid));
        if (m_cycle.remindStore->mayRequest())
            requestTipDatas();
    } else if (timerId == m_showTimerId) {
        endShowing();
    }
}

// The wait of an earlier join ends too, also when the host's answers now forbid a new one.
void ZgNotifyChannelTipMgr::beginCycle()
{
    // Work that began earlier keeps the old number. offGuiThread and on_tipframe_click compare it
    // with this one, which is how late pictures and old popups are told apart from the current
    // cycle.
    ++m_cycle.id;
    // A response still under way is not cancelled, but takeAwaitedAnswer no longer recognises it
    // when it finishes.
    m_cycle.awaitedAnswer.clear();
    stopTimer(m_delayTimerId);
}

void ZgNotifyChannelTipMgr::awaitAnswer(LxHttpResponse *response)
{
    m_cycle.awaitedAnswer = response;
}

bool ZgNotifyChannelTipMgr::takeAwaitedAnswer(const QObject *sender)
{
    // The null test comes first because a cleared awaitedAnswer is null too and would equal a
    // missing sender. A match clears the pointer, so each response is accepted at most once and a
    // repeated signal is ignored.
    if (sender == nullptr || sender != m_cycle.awaitedAnswer)
        return false;
    m_cycle.awaitedAnswer.clear();
    return true;
}

bool ZgNotifyChannelTipMgr::requestTipDatas()
{
    QString url;
    if (!makeRequestUrl(url)) {
        ZDR_LOG("ZgNotifyChannelTipMgr::requestTipDatas") << "make request url error";
        return false;
    }
    LxHttpResponse *response = LxHttpManager::getNocachedResponse(url, HttpTag, this, SLOT(on_tipcontent_response(bool)));
    awaitAnswer(response);
    ZDR_LOG("ZgNotifyChannelTipMgr::requestTipDatas") << "request channeltip content datas";
    // True means only that a request went out. What the server answered arrives later in
    // on_tipcontent_response.
    return response != nullptr;
}

// Appends to url as it goes, so after a false return url holds an unfinished address that the
// caller must not use. The query opens with tipsTimes, which comes from the store that timerEvent
// makes just before.
bool ZgNotifyChannelTipMgr::makeRequestUrl(QString &url)
{
    url = tipsServer() + QStringLiteral("/tipsConf/getTipsInfo.do");
    const RemindStore *remindStore = m_cycle.remindStore.get();
    if (remindStore)
        url += QStringLiteral("?tipsTimes=") + QString::number(remindStore->remindTimes());
    url += QStringLiteral("&newUser=") + boolText(isNewUser());

    InterfacePtr<IZoChannelInfomation> channelInfo = hostService<IZoChannelInfomation>();
    if (!channelInfo)
        return false;
    const InterfacePtr<ChannelRow> subChannelRow(channelInfo->getChannelRow(channelInfo->getSubChannelId()));
    if (!subChannelRow)
        return false;
    // The template comes from the sub channel the user is in, while channelType and sonChannelType
    // below describe the top channel. Only a missing sub channel row stops the request; the other
    // two have fallbacks.
    url += QStringLiteral("&templateType=")
           + QString::number(subChannelRow->getUInt32(zdr::propertyNameIds().dwTemplateId));
    url += QStringLiteral("&channelType=") + QString::number(channelType());

    QString typeString;
    // When there is no top channel row typeString stays empty, and the parameter is still sent,
    // without a value.
    if (sonChannelType(typeString) && !typeString.isEmpty())
        typeString = zdr::urlValue(typeString);
    url += QStringLiteral("&sonChannelType=") + typeString;

    const bool isToday = remindStore && remindStore->isToday();
    url += QStringLiteral("&isToday=") + boolText(isToday);
    if (isToday)
        url += QStringLiteral("&propertyTag=") + zdr::urlValue(remindStore->todayPropertyTag());
    url += QStringLiteral("&zouid=") + QString::number(m_uid);
    return true;
}

bool ZgNotifyChannelTipMgr::isNewUser()
{
    InterfacePtr<IPropBagWrapper> propBag = hostService<IPropBagWrapper>();
    if (!propBag)
        return false;
    const std::int32_t jifen = zdr::parseSigned32(propBag->getValue(u"jifen"));
    // The unsigned cast turns negative values into very large ones, so only 0 to 5 count as new:
    // -1 becomes 4294967295 and gives false. A null text or one without digits reads as 0 and
    // gives true.
    return static_cast<std::uint32_t>(jifen) < 6;
}

int ZgNotifyChannelTipMgr::channelType()
{
    const InterfacePtr<ChannelRow> row = topChannelRow();
    // A missing row does not fail the request; it goes out with channelType=2.
    return row ? row->getByte(zdr::propertyNameIds().btType) : 2;
}

bool ZgNotifyChannelTipMgr::sonChannelType(QString &typeString)
{
    const InterfacePtr<ChannelRow> row = topChannelRow();
    if (!row)
        return false;
    typeString = zdr::hostText(row->getString(zdr::propertyNameIds().strTypeString, -1));
    return true;
}

// A missing service and a missing row both come back as an empty pointer, so callers need a single
// test.
InterfacePtr<ChannelRow> ZgNotifyChannelTipMgr::topChannelRow()
{
    const InterfacePtr<IZoChannelInfomation> channelInfo = hostService<IZoChannelInfomation>();
    if (!channelInfo)
        return {};
    return InterfacePtr<ChannelRow>(channelInfo->getChannelRow(channelInfo->getTopChannelId()));
}

void ZgNotifyChannelTipMgr::on_tipcontent_response(bool bSuccessed)
{
    // Tested before bSuccessed, so that a late failure from an earlier cycle is neither logged nor
    // taken for the current answer.
    if (!takeAwaitedAnswer(sender()))
        return;
    if (!bSuccessed) {
        ZDR_LOG("ZgNotifyChannelTipMgr::on_tipcontent_response") << "tip content response failed.";
        return;
    }
    auto *response = qobject_cast<LxHttpResponse *>(sender());
    if (response == nullptr || response->isObsoleted())
        return;
    // Handed on as a zero-terminated text: a zero byte inside the body ends it.
    const QByteArray body = response->readAll();
    if (body.isEmpty() || body.at(0) == '\0')
        return;
    if (!loadTipDatas(body.constData()))
        return;
    if (!m_cycle.remindStore)
        return;
    const TipInfo &tip = m_cycle.tip;
    // Tag and number form one key, so tag "a" with number "7" is looked up as "a_7". When the
    // store refuses the key the cycle ends here, before any picture is fetched.
    const QString key = tip.propertyTag + QLatin1Char('_') + tip.propertyTagNum;
    if (!m_cycle.remindStore->checkAndRecord(key, tip.validTagDate, tip.intervals))
        return;
    parseLinkUrl();
    // needDownloadImage also sets m_cycle.imagePath, so it has to run before the comparison below.
    // A tip without a usable file name gets the built-in picture and needs no decoding check.
    if (needDownloadImage())
        requestTipImage();
    else if (m_cycle.imagePath == DefaultImage)
        showTipWidget();
    else
        showCachedImage();
}

// Only an accepted answer with a valid data object that parseTipInfo can read lets the tip go on.
// Broken JSON and refusals are logged with the server's text; empty answers and non-objects end
// quietly.
bool ZgNotifyChannelTipMgr::loadTipDatas(const char *text)
{
    const zdr::TipAnswer answer = zdr::readTipAnswer(text);
    switch (answer.kind) {
    case zdr::TipAnswer::Kind::Accepted:
        return answer.data.isValid() && parseTipInfo(answer.data);
    case zdr::TipAnswer::Kind::NotJson:
        zdr::appendServerText(ZDR_LOG("ZgNotifyChannelTipMgr::loadTipDatas") << "load string: ", text) << " failed.";
        return false;
    case zdr::TipAnswer::Kind::Refused:
        zdr::appendServerText(ZDR_LOG("ZgNotifyChannelTipMgr::loadTipDatas") << "error code message: ", answer.message);
        return false;
    case zdr::TipAnswer::Kind::Empty:
    case zdr::TipAnswer::Kind::NotAnObject:
        break;
    }
    return false;
}

bool ZgNotifyChannelTipMgr::parseTipInfo(const LxJsonObject &data)
{
    return zdr::readTipInfo(data, m_cycle.tip);
}

void ZgNotifyChannelTipMgr::parseLinkUrl()
{
    const TipLink link = TipLink::parse(m_cycle.tip.linkUrl);
    // The action and argument wait in the cycle until a click on its popup uses them. m_fromText
    // lies outside the cycle because the next init reports it.
    m_cycle.linkAction = link.action;
    m_cycle.linkArgument = link.argument;
    m_fromText = link.fromText;
}

// Decides and prepares at once: on true, m_cycle.imagePath is the file the download will be saved
// to; on false, it is either the built-in default or a file that exists in the cache.
bool ZgNotifyChannelTipMgr::needDownloadImage()
{
    m_cycle.imagePath = m_imageCache.pathFor(m_cycle.tip.picUrl);
    if (m_cycle.imagePath.isEmpty()) {
        m_cycle.imagePath = DefaultImage;
        return false;
    }
    // Nothing is taken from a cache folder that is not a real one: the download's save tells why.
    return !m_imageCache.folderIsReal() || !LxUtility::ufile::FileExist(m_cycle.imagePath.toStdU16String());
}

// A cached file is kept whatever it holds, but one that does not decode would show a blank slot.
void ZgNotifyChannelTipMgr::showCachedImage()
{
    // The worker gets copies of the cache and the path, so it never touches members that the GUI
    // thread may change. The result returns to the GUI thread, and only there is m_imageCache
    // updated through remember.
    offGuiThread([cache = m_imageCache, path = m_cycle.imagePath] { return cache.check(path); },
                 [this](const ImageCache::Checked &checked, bool cycleGoesOn) {
                     if (!cycleGoesOn)
                         return;
                     m_imageCache.remember(checked.remembered);
                     // Only the path for this popup changes; the undecodable file stays in the
                     // folder and is found again the next time this picture is named.
                     if (!checked.decodes)
                         m_cycle.imagePath = failureImage();
                     showTipWidget();
                 });
}

void ZgNotifyChannelTipMgr::requestTipImage()
{
    awaitAnswer(LxHttpManager::getNocachedResponse(m_cycle.tip.picUrl, HttpTag, this, SLOT(on_tipimage_response(bool))));
    ZDR_LOG("ZgNotifyChannelTipMgr::requestTipImage") << "request channeltip image datas";
}

void ZgNotifyChannelTipMgr::on_tipimage_response(bool bSuccessed)
{
    if (!takeAwaitedAnswer(sender()))
        return;
    auto *response = qobject_cast<LxHttpResponse *>(sender());
    // An answer that is no HTTP response or is obsolete wrote no cache file either.
    if (!bSuccessed || response == nullptr || response->isObsoleted()) {
        // A failed download does not cost the user the tip: the popup appears with a built-in
        // picture instead.
        m_cycle.imagePath = failureImage();
        showTipWidget();
        return;
    }
    cacheDownloadedImage(response->readAll());
}

void ZgNotifyChannelTipMgr::cacheDownloadedImage(const QByteArray &body)
{
    // Copied because a new cycle may replace m_cycle.imagePath before the save is done. The log
    // line must still name the file that was written for this download.
    const QString path = m_cycle.imagePath;
    offGuiThread([cache = m_imageCache, path, body] { return cache.save(path, body); },
                 [this, path](const ImageCache::Saved &saved, bool cycleGoesOn) {
                     // Logged before the cycle test, so a failed save leaves its trace even if the
                     // user has left the channel meanwhile.
                     const bool cached = logSaved(path, saved);
                     if (!cycleGoesOn)
                         return;
                     if (!cached)
                         m_cycle.imagePath = failureImage();
                     showTipWidget();
                 });
}

// The work owns only its copies; a leave or a join that begins another cycle meanwhile leaves its
// popup unshown.
template <typename Work, typename Then>
void ZgNotifyChannelTipMgr::offGuiThread(Work work, Then then)
{
    using Result = std::invoke_result_t<Work>;
    auto *watcher = new QFutureWatcher<Result>(this);
    // Connected before setFuture so that a job that finishes at once is not missed. The cycle
    // number is captured now, at the start of the work, and compared when it ends. With this
    // object as context, the callback runs on its thread and is dropped if the manager is
    // destroyed first.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, then, cycle = m_cycle.id] {
        // The deletion waits for the event loop, so the watcher can still hand out its result on
        // the next statement.
        watcher->deleteLater();
        then(watcher->result(), cycle == m_cycle.id);
    });
    watcher->setFuture(QtConcurrent::run(&m_pictureThread, std::move(work)));
}

// True only if the picture was kept; the caller then shows the file instead of a built-in picture.
// A body that is no picture and a suffix without a format return false without a log line.
bool ZgNotifyChannelTipMgr::logSaved(const QString &path, const ImageCache::Saved &saved)
{
    switch (saved.failure) {
    case ImageCache::Failure::None:
        return true;
    case ImageCache::Failure::Folder:
        ZDR_LOG("ZgNotifyChannelTipMgr::cacheDownloadedImage") << "image not cached: " << saved.reason.toStdU16String();
        break;
    case ImageCache::Failure::Link:
        zdr::appendServerText(ZDR_LOG("ZgNotifyChannelTipMgr::cacheDownloadedImage") << "cache file is a link, not written: ",
                              path.toStdU16String());
        break;
    case ImageCache::Failure::Write:
        zdr::appendServerText(ZDR_LOG("ZgNotifyChannelTipMgr::cacheDownloadedImage") << "image not cached: ",
                              path.toStdU16String())
            << ": " << saved.reason.toStdU16String();
        break;
    case ImageCache::Failure::CutShort:
        zdr::appendServerText(ZDR_LOG("ZgNotifyChannelTipMgr::cacheDownloadedImage") << "image cut short, not cached: ",
                              path.toStdU16String());
        break;
    case ImageCache::Failure::NotAPicture:
    case ImageCache::Failure::NoFormat:
        break;
    }
    return false;
}

QString ZgNotifyChannelTipMgr::failureImage() const
{
    // Style 2 uses the picture as the background of the whole popup, the others get the small
    // default picture, so the replacement has to suit the place it fills.
    return m_cycle.tip.tipsStyle == 2 ? BackgroundImage : DefaultImage;
}

// Everything that can fail comes first: a tip without text in style 1, a missing service or a
// frame that cannot be built returns while the earlier popup, its timer and m_shownTip are still
// untouched.
void ZgNotifyChannelTipMgr::showTipWidget()
{
    const TipInfo &tip = m_cycle.tip;
    if (tip.tipsStyle == 1 && tip.tipsContent.isEmpty())
        return;
    InterfacePtr<IZoChannelWindow> channelWindow = hostService<IZoChannelWindow>();
    if (!channelWindow)
        return;
    KuiFrameWindow *channelFrame = channelWindow->getChannelFrame();
    if (channelFrame == nullptr)
        return;
    InterfacePtr<IZoUICreator> uiCreator = hostService<IZoUICreator>();
    if (!uiCreator)
        return;

    auto *frame = qobject_cast<ZgNotifyChannelTipFrame *>(uiCreator->createFromLayout(LayoutPath, QString(), channelFrame));
    if (frame == nullptr)
        return;
    // The popup still within its display time gives way only to one that exists.
    if (m_showTimerId != 0)
        endShowing();
    // A closed popup deletes itself and its pointer here turns null. Such entries are swept out at
    // each new popup, which keeps the list from growing over many joins.
    m_popups.erase(std::remove_if(m_popups.begin(), m_popups.end(),
                                  [](const TipPopup &popup) { return popup.frame.isNull(); }),
                   m_popups.end());
    // The entry holds its own copy of the tip and the cycle number, because m_cycle.tip may
    // describe another tip by the time this popup is clicked.
    m_popups.push_back({frame, m_cycle.id, tip});
    // Set only after endShowing, which closes whatever m_tipFrame points to and reports
    // m_shownTip; set earlier, the new popup would be closed in place of the old one.
    m_tipFrame = frame;
    m_shownTip = tip;
    // Closed popups go with their close; kept until the channel window goes they would pile up.
    m_tipFrame->setAttribute(Qt::WA_DeleteOnClose);
    m_tipFrame->setWindowFlags(m_tipFrame->windowFlags() | Qt::Tool | Qt::WindowStaysOnTopHint);
    connect(m_tipFrame, &ZgNotifyChannelTipFrame::clicked, this, &ZgNotifyChannelTipMgr::on_tipframe_click);

    if (tip.tipsStyle == 1) {
        m_tipFrame->setImagePath(m_cycle.imagePath);
        m_tipFrame->setContentText(tip.tipsContent);
        m_tipFrame->setTitleText(tip.tipsTitle);
    } else if (tip.tipsStyle == 2) {
        m_tipFrame->setBackground(m_cycle.imagePath);
    }
    m_tipFrame->updatePosition();
    m_tipFrame->show();
    // The display time counts from the moment the popup is shown. The id is kept so that
    // endShowing, reset or the next popup can stop the timer.
    m_showTimerId = startTimer(showIntervalMs(tip.tipsShowTimes), Qt::PreciseTimer);

    // The store is saved only here, after show, so a cycle that ends before its popup appears does
    // not reach this save.
    if (m_cycle.remindStore)
        m_cycle.remindStore->save();
    zdr::sendEventReport(tipEventText("pop/channel_tips/%1_%2/%3", m_shownTip));
    reportShownTip();
}

void ZgNotifyChannelTipMgr::reportShownTip()
{
    InterfacePtr<IZoChannelInfomation> channelInfo = hostService<IZoChannelInfomation>();
    if (!channelInfo) {
        ZDR_LOG("ZgNotifyChannelTipMgr::showTipWidget") << "NULL == spChannelInfo";
        return;
    }
    const std::uint32_t subChannelId = channelInfo->getSubChannelId();
    const InterfacePtr<ChannelRow> subChannelRow(channelInfo->getChannelRow(subChannelId));
    if (!subChannelRow) {
        ZDR_LOG("ZgNotifyChannelTipMgr::showTipWidget") << "NULL == spCurSubChannelRow";
        return;
    }
    // The report helper is a shared instance that collects values between calls, so all fields are
    // set before report sends them.
    DataReportHelper *dataReport = DataReportHelper::instance();
    dataReport->addQueryParam("statis_obj", 1);
    dataReport->setJsonField("temp_id", subChannelRow->getUInt32(zdr::propertyNameIds().dwTemplateId));
    dataReport->setJsonField("ssid", subChannelId);
    dataReport->setJsonField("sid", channelInfo->getTopChannelId());
    dataReport->report("40003386", 0);
}

// The clicked popup may be one that a leave or a later join left on screen: it closes and names its own
// tip, and opens nothing, as after a leave.
void ZgNotifyChannelTipMgr::on_tipframe_click(int nWhich)
{
    const QObject *source = sender();
    // The sender is looked up in the list instead of being compared with m_tipFrame, since popups
    // from earlier cycles stay connected and can be clicked too.
    const auto clicked = std::find_if(m_popups.cbegin(), m_popups.cend(),
                                      [source](const TipPopup &popup) { return popup.frame.data() == source; });
    if (clicked == m_popups.cend())
        return;
    // A copy, not a reference into m_popups: the tip and cycle number are needed after the close,
    // whatever happens to the list in between.
    const TipPopup popup = *clicked;
    closePopup(popup.frame);
    if (nWhich == kCloseClick) {
        zdr::sendEventReport(tipEventText("close/channel_tips/%1_%2/%3", popup.tip));
        return;
    }
    // linkAction and linkArgument belong to the current cycle. A popup from an earlier one would
    // open the link of a different tip.
    if (popup.cycle != m_cycle.id)
        return;
    InterfacePtr<IZoTicketSimulator> ticketSimulator = hostService<IZoTicketSimulator>();
    // The temporary strings live until the end of this statement, so the pointers are valid during
    // the call and not beyond it.
    if (ticketSimulator)
        ticketSimulator->simulateTicket(m_cycle.linkAction.toStdU16String().c_str(),
                                        m_cycle.linkArgument.toStdU16String().c_str());
    zdr::sendEventReport(tipEventText("click/channel_tips/%1_%2/%3", popup.tip));
}

void ZgNotifyChannelTipMgr::endShowing()
{
    // Stopped first because the timer would otherwise fire again after each interval.
    stopTimer(m_showTimerId);
    closePopup(m_tipFrame);
    // Names m_shownTip and not m_cycle.tip, which a newer join may already have filled with the
    // tip about to replace this one.
    zdr::sendEventReport(tipEventText("disappear/channel_tips/%1_%2/%3", m_shownTip));
}

void ZgNotifyChannelTipMgr::closePopup(ZgNotifyChannelTipFrame *frame)
{
    // m_tipFrame is null when the popup was closed before its display time ran out; there is then
    // nothing left to close.
    if (frame == nullptr)
        return;
    // Forgotten before the close, since the frame deletes itself once closed and must not be
    // reached through m_tipFrame any more.
    if (frame == m_tipFrame)
        m_tipFrame.clear();
    frame->close();
}

// Deleted at once, not later: the event loop may run again only after the module's code is gone.
void ZgNotifyChannelTipMgr::deletePopups()
{
    // The list is emptied before the first deletion, so no code run by a frame's destructor sees
    // half-deleted entries. Popups that have already gone are null here, and deleting null does
    // nothing.
    for (const TipPopup &popup : std::exchange(m_popups, {}))
        delete popup.frame;
}

QString ZgNotifyChannelTipMgr::tipEventText(const char *format, const TipInfo &tip)
{
    // All three values go into one arg call, so a "%2" inside a tag is kept as text and not
    // replaced by the next value. Tag "a", number "7" and 3 times turn "pop/channel_tips/%1_%2/%3"
    // into "pop/channel_tips/a_7/3".
    return QString::fromLatin1(format).arg(zdr::urlValue(tip.propertyTag), zdr::urlValue(tip.propertyTagNum),
                                           QString::number(tip.tipsTimes));
}

// Takes the member by reference to set it back to 0, the mark for no running timer that timerEvent
// and showTipWidget test. Stopping twice is therefore harmless.
void ZgNotifyChannelTipMgr::stopTimer(int &timerId)
{
    if (timerId == 0)
        return;
    killTimer(timerId);
    timerId = 0;
}
