#include "tipanswer.h"

#include "logrecord.h"
#include "servertext.h"

#include "hostapi/lxutility/lxjsondocument.h"

namespace zdr {

namespace {

bool parseTipInfo(const LxJsonObject &data, TipInfo &tip)
{
    if (!data.isValid())
        return false;
    const auto text = [&data](const char *member) { return QString::fromStdU16String(data.get(member)); };
    tip.propertyTag = text("propertyTag");
    tip.validTagDate = text("validTagDate");
    tip.propertyTagNum = text("propertyTagNum");
    tip.tipsTimes = text("tipsTimes").toInt();
    tip.tipsStyle = text("tipsStyle").toInt();
    tip.picUrl = text("picUrl");
    tip.tipsContent = text("tipsContent");
    tip.tipsTitle = text("tipsTitle");
    tip.linkUrl = text("linkUrl");
    tip.tipsShowTimes = text("tipsShowTimes").toInt();
    tip.intervals = text("intervals").toInt();
    return true;
}

} // namespace

bool readTipAnswer(const char *text, TipInfo &tip)
{
    if (text == nullptr || *text == '\0')
        return false;
    LxJsonDocument document;
    if (!document.loadFromData(text)) {
        appendServerText(ZDR_LOG("ZgNotifyChannelTipMgr::loadTipDatas") << "load string: ", text) << " failed.";
        return false;
    }
    const LxJsonObject root = document.rootObject();
    if (!root.isValid())
        return false;
    const LxWString status = root.get("status");
    const LxWString message = root.get("message");
    if (status == u"200") {
        const LxJsonObject data = root.getChildObject("data");
        return data.isValid() && parseTipInfo(data, tip);
    }
    appendServerText(ZDR_LOG("ZgNotifyChannelTipMgr::loadTipDatas") << "error code message: ", message);
    return false;
}

} // namespace zdr
