#include "zgnotifychanneltipmgr.h"

#include "datafolder.h"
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

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QTimerEvent>

#include <algorithm>
#include <climits>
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

// The part after the last separator of either kind, so that the file always lies in the cache folder.
QString cacheFileName(const QString &picUrl)
{
    const qsizetype lastSeparator = std::max(picUrl.lastIndexOf(QLatin1Char('/')), picUrl.lastIndexOf(QLatin1Char('\\')));
    return picUrl.mid(lastSeparator + 1);
}

// A control character (a zero above all) makes a name that the file system cuts short or refuses.
bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar unit) { return unit.category() == QChar::Other_Control; });
}

// Far above any popup picture; decoding more would hold the GUI thread for seconds and take hundreds
// of megabytes.
constexpr qint64 kMaxImagePixels = 2048 * 2048;
// A popup's picture is a few kilobytes; a larger cached file is decoded each time instead of kept.
constexpr qint64 kMaxRememberedPictureBytes = 1024 * 1024;

// The picture's size comes from its header, so that an oversized one is refused before it is decoded;
// a picture whose size the header does not tell is refused too. Null when refused or undecodable.
QImage decodeBoundedImage(QImageReader &reader)
{
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > kMaxImagePixels)
        return {};
    return reader.read();
}

QImage decodeBoundedImage(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return decodeBoundedImage(reader);
}

// Show times outside 0 .. INT_MAX / 1000 s would start no timer, and the popup would never go.
int showIntervalMs(int tipsShowTimes)
{
    const qint64 milliseconds = qint64(std::max(tipsShowTimes, 0)) * 1000;
    return int(std::min<qint64>(milliseconds, INT_MAX));
}

} // namespace

ZgNotifyChannelTipMgr::ZgNotifyChannelTipMgr(QObject *parent) : QObject(parent) {}

// The popups are objects of the module's code: none may outlive it.
ZgNotifyChannelTipMgr::~ZgNotifyChannelTipMgr()
{
    reset();
    deletePopups();
}

bool ZgNotifyChannelTipMgr::init(std::uint32_t miscInfoValue, std::uint64_t uid, ComponentRoot *root)
{
    if (root == nullptr)
        return false;
    beginCycle();
    m_root = root;
    m_miscInfoValue = miscInfoValue;
    m_uid = uid;

    zdr::sendSessionReport(m_miscInfoValue, m_fromText);

    m_businessFolder = QString::fromStdU16String(LxUtility::AppDataPath::GetBusinessPath());
    m_imageCacheFolder = m_businessFolder + QStringLiteral("doziredera/channeltip/");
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
    m_delayTimerId = startTimer(kTipDelayMs, Qt::PreciseTimer);
}

void ZgNotifyChannelTipMgr::reset()
{
    beginCycle();
    stopTimer(m_showTimerId);
    m_remindStore.reset();
    m_tipFrame.clear();
    m_root = nullptr;
}

void ZgNotifyChannelTipMgr::timerEvent(QTimerEvent *event)
{
    const int timerId = event->timerId();
    if (timerId == 0)
        return;
    if (timerId == m_delayTimerId) {
        stopTimer(m_delayTimerId);
        m_remindStore = std::make_unique<RemindStore>(m_uid, QString::number(m_uid));
        if (m_remindStore->mayRequest())
            requestTipDatas();
    } else if (timerId == m_showTimerId) {
        endShowing();
    }
}

// The wait of an earlier join ends too, also when the host's answers now forbid a new one.
void ZgNotifyChannelTipMgr::beginCycle()
{
    ++m_cycle;
    m_awaitedAnswer.clear();
    stopTimer(m_delayTimerId);
}

void ZgNotifyChannelTipMgr::awaitAnswer(LxHttpResponse *response)
{
    m_awaitedAnswer = response;
}

bool ZgNotifyChannelTipMgr::takeAwaitedAnswer(const QObject *sender)
{
    if (sender == nullptr || sender != m_awaitedAnswer)
        return false;
    m_awaitedAnswer.clear();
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
    return response != nullptr;
}

bool ZgNotifyChannelTipMgr::makeRequestUrl(QString &url)
{
    url = tipsServer() + QStringLiteral("/tipsConf/getTipsInfo.do");
    if (m_remindStore)
        url += QStringLiteral("?tipsTimes=") + QString::number(m_remindStore->remindTimes());
    url += QStringLiteral("&newUser=") + boolText(isNewUser());

    InterfacePtr<IZoChannelInfomation> channelInfo =
        queryService<IZoChannelInfomation>(m_root, "com.zo.channelservice");
    if (!channelInfo)
        return false;
    const InterfacePtr<ChannelRow> subChannelRow(channelInfo->getChannelRow(channelInfo->getSubChannelId()));
    if (!subChannelRow)
        return false;
    url += QStringLiteral("&templateType=")
           + QString::number(subChannelRow->getUInt32(zdr::propertyNameIds().dwTemplateId));
    url += QStringLiteral("&channelType=") + QString::number(channelType());

    QString typeString;
    if (sonChannelType(typeString) && !typeString.isEmpty())
        typeString = zdr::urlValue(typeString);
    url += QStringLiteral("&sonChannelType=") + typeString;

    const bool isToday = m_remindStore && m_remindStore->isToday();
    url += QStringLiteral("&isToday=") + boolText(isToday);
    if (isToday)
        url += QStringLiteral("&propertyTag=") + zdr::urlValue(m_remindStore->todayPropertyTag());
    url += QStringLiteral("&zouid=") + QString::number(m_uid);
    return true;
}

bool ZgNotifyChannelTipMgr::isNewUser()
{
    InterfacePtr<IPropBagWrapper> propBag = queryService<IPropBagWrapper>(m_root, "com.zo.commonservice");
    if (!propBag)
        return false;
    const std::int32_t jifen = zdr::parseSigned32(propBag->getValue(u"jifen"));
    return static_cast<std::uint32_t>(jifen) < 6;
}

int ZgNotifyChannelTipMgr::channelType()
{
    const InterfacePtr<ChannelRow> row = topChannelRow();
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

InterfacePtr<ChannelRow> ZgNotifyChannelTipMgr::topChannelRow()
{
    const InterfacePtr<IZoChannelInfomation> channelInfo =
        queryService<IZoChannelInfomation>(m_root, "com.zo.channelservice");
    if (!channelInfo)
        return {};
    return InterfacePtr<ChannelRow>(channelInfo->getChannelRow(channelInfo->getTopChannelId()));
}

void ZgNotifyChannelTipMgr::on_tipcontent_response(bool bSuccessed)
{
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
    if (!m_remindStore)
        return;
    const QString key = m_tip.propertyTag + QLatin1Char('_') + m_tip.propertyTagNum;
    if (!m_remindStore->checkAndRecord(key, m_tip.validTagDate, m_tip.intervals))
        return;
    parseLinkUrl();
    if (needDownloadImage())
        requestTipImage();
    else
        showTipWidget();
}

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
    return zdr::readTipInfo(data, m_tip);
}

void ZgNotifyChannelTipMgr::parseLinkUrl()
{
    const TipLink link = TipLink::parse(m_tip.linkUrl);
    m_linkAction = link.action;
    m_linkArgument = link.argument;
    m_fromText = link.fromText;
}

bool ZgNotifyChannelTipMgr::needDownloadImage()
{
    const QString fileName = cacheFileName(m_tip.picUrl);
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..")
        || hasControlCharacter(fileName)) {
        m_imagePath = DefaultImage;
        return false;
    }
    m_imagePath = m_imageCacheFolder + fileName;
    // Nothing is taken from a cache folder that is not a real one: the download's save tells why.
    if (!imageCacheFolderProblem(false).isEmpty() || !LxUtility::ufile::FileExist(m_imagePath.toStdU16String()))
        return true;
    // A cached file is kept whatever it holds, but one that does not decode would show a blank slot.
    if (!cachedPictureDecodes())
        m_imagePath = failureImage();
    return false;
}

QString ZgNotifyChannelTipMgr::imageCacheFolderProblem(bool create) const
{
    return zdr::dataFolderProblem(m_businessFolder, {QStringLiteral("doziredera"), QStringLiteral("channeltip")},
                                  create);
}

bool ZgNotifyChannelTipMgr::cachedPictureDecodes()
{
    QFile file(m_imagePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (file.size() > kMaxRememberedPictureBytes) {
        QImageReader reader(&file);
        return !decodeBoundedImage(reader).isNull();
    }
    const QByteArray bytes = file.readAll();
    if (m_imagePath == m_decodedPicturePath && bytes == m_decodedPictureBytes)
        return true;
    if (decodeBoundedImage(bytes).isNull())
        return false;
    m_decodedPicturePath = m_imagePath;
    m_decodedPictureBytes = bytes;
    return true;
}

void ZgNotifyChannelTipMgr::requestTipImage()
{
    awaitAnswer(LxHttpManager::getNocachedResponse(m_tip.picUrl, HttpTag, this, SLOT(on_tipimage_response(bool))));
    ZDR_LOG("ZgNotifyChannelTipMgr::requestTipImage") << "request channeltip image datas";
}

void ZgNotifyChannelTipMgr::on_tipimage_response(bool bSuccessed)
{
    if (!takeAwaitedAnswer(sender()))
        return;
    auto *response = qobject_cast<LxHttpResponse *>(sender());
    // An answer that is no HTTP response or is obsolete wrote no cache file either.
    const bool cached = bSuccessed && response != nullptr && !response->isObsoleted()
                        && cacheDownloadedImage(response->readAll());
    if (!cached)
        m_imagePath = failureImage();
    showTipWidget();
}

// The cache file appears whole or not at all: a broken file would be taken as cached from then on.
bool ZgNotifyChannelTipMgr::cacheDownloadedImage(const QByteArray &body)
{
    const QString folderProblem = imageCacheFolderProblem(true);
    if (!folderProblem.isEmpty()) {
        ZDR_LOG("ZgNotifyChannelTipMgr::cacheDownloadedImage") << "image not cached: " << folderProblem.toStdU16String();
        return false;
    }
    const QImage image = decodeBoundedImage(body);
    if (image.isNull())
        return false;
    // QSaveFile writes through a link to wherever it points, outside the cache folder too.
    if (QFileInfo(m_imagePath).isSymLink()) {
        zdr::appendServerText(ZDR_LOG("ZgNotifyChannelTipMgr::cacheDownloadedImage") << "cache file is a link, not written: ",
                         m_imagePath.toStdU16String());
        return false;
    }
    // A name whose suffix names no format Qt writes is no fault of the disk.
    const QByteArray format = QFileInfo(m_imagePath).suffix().toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format))
        return false;
    QSaveFile file(m_imagePath);
    QImageWriter writer(&file, format);
    // commit() takes a failed write of the last buffered bytes for success and would leave an empty
    // file under the cache name: they go out first, and any failure discards the new file.
    const bool cached = file.open(QIODevice::WriteOnly) && writer.write(image) && file.flush() && file.commit();
    if (!cached) {
        const QString reason = file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
        zdr::appendServerText(ZDR_LOG("ZgNotifyChannelTipMgr::cacheDownloadedImage") << "image not cached: ",
                              m_imagePath.toStdU16String())
            << ": " << reason.toStdU16String();
    }
    return cached;
}

QString ZgNotifyChannelTipMgr::failureImage() const
{
    return m_tip.tipsStyle == 2 ? BackgroundImage : DefaultImage;
}

void ZgNotifyChannelTipMgr::showTipWidget()
{
    if (m_tip.tipsStyle == 1 && m_tip.tipsContent.isEmpty())
        return;
    InterfacePtr<IZoChannelWindow> channelWindow = queryService<IZoChannelWindow>(m_root, "com.zo.channelservice");
    if (!channelWindow)
        return;
    KuiFrameWindow *channelFrame = channelWindow->getChannelFrame();
    if (channelFrame == nullptr)
        return;
    InterfacePtr<IZoUICreator> uiCreator =
        queryService<IZoUICreator>(m_root, "com.zo.commoncomponentlevelservice");
    if (!uiCreator)
        return;

    auto *frame = qobject_cast<ZgNotifyChannelTipFrame *>(uiCreator->createFromLayout(LayoutPath, QString(), channelFrame));
    if (frame == nullptr)
        return;
    // The popup still within its display time gives way only to one that exists.
    if (m_showTimerId != 0)
        endShowing();
    m_popups.removeIf([](const TipPopup &popup) { return popup.frame.isNull(); });
    m_popups.append({frame, m_cycle, m_tip});
    m_tipFrame = frame;
    m_shownTip = m_tip;
    // Closed popups go with their close; kept until the channel window goes they would pile up.
    m_tipFrame->setAttribute(Qt::WA_DeleteOnClose);
    m_tipFrame->setWindowFlags(m_tipFrame->windowFlags() | Qt::Tool | Qt::WindowStaysOnTopHint);
    connect(m_tipFrame, &ZgNotifyChannelTipFrame::clicked, this, &ZgNotifyChannelTipMgr::on_tipframe_click);

    if (m_tip.tipsStyle == 1) {
        m_tipFrame->setImagePath(m_imagePath);
        m_tipFrame->setContentText(m_tip.tipsContent);
        m_tipFrame->setTitleText(m_tip.tipsTitle);
    } else if (m_tip.tipsStyle == 2) {
        m_tipFrame->setBackground(m_imagePath);
    }
    m_tipFrame->updatePosition();
    m_tipFrame->show();
    m_showTimerId = startTimer(showIntervalMs(m_tip.tipsShowTimes), Qt::PreciseTimer);

    if (m_remindStore)
        m_remindStore->save();
    zdr::sendEventReport(tipEventText("pop/channel_tips/%1_%2/%3", m_shownTip));
    reportShownTip();
}

void ZgNotifyChannelTipMgr::reportShownTip()
{
    InterfacePtr<IZoChannelInfomation> channelInfo =
        queryService<IZoChannelInfomation>(m_root, "com.zo.channelservice");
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
    const auto clicked = std::find_if(m_popups.cbegin(), m_popups.cend(),
                                      [source](const TipPopup &popup) { return popup.frame.data() == source; });
    if (clicked == m_popups.cend())
        return;
    const TipPopup popup = *clicked;
    closePopup(popup.frame);
    if (nWhich == kCloseClick) {
        zdr::sendEventReport(tipEventText("close/channel_tips/%1_%2/%3", popup.tip));
        return;
    }
    if (popup.cycle != m_cycle)
        return;
    InterfacePtr<IZoTicketSimulator> ticketSimulator =
        queryService<IZoTicketSimulator>(m_root, "com.zo.commonservice");
    if (ticketSimulator)
        ticketSimulator->simulateTicket(m_linkAction.toStdU16String().c_str(), m_linkArgument.toStdU16String().c_str());
    zdr::sendEventReport(tipEventText("click/channel_tips/%1_%2/%3", popup.tip));
}

void ZgNotifyChannelTipMgr::endShowing()
{
    stopTimer(m_showTimerId);
    closePopup(m_tipFrame);
    zdr::sendEventReport(tipEventText("disappear/channel_tips/%1_%2/%3", m_shownTip));
}

void ZgNotifyChannelTipMgr::closePopup(ZgNotifyChannelTipFrame *frame)
{
    if (frame == nullptr)
        return;
    if (frame == m_tipFrame)
        m_tipFrame.clear();
    frame->close();
}

// Deleted at once, not later: the event loop may run again only after the module's code is gone.
void ZgNotifyChannelTipMgr::deletePopups()
{
    for (const TipPopup &popup : std::exchange(m_popups, {}))
        delete popup.frame;
}

QString ZgNotifyChannelTipMgr::tipEventText(const char *format, const TipInfo &tip)
{
    return QString::fromLatin1(format).arg(zdr::urlValue(tip.propertyTag), zdr::urlValue(tip.propertyTagNum),
                                           QString::number(tip.tipsTimes));
}

void ZgNotifyChannelTipMgr::stopTimer(int &timerId)
{
    if (timerId == 0)
        return;
    killTimer(timerId);
    timerId = 0;
}
