// SPDX-License-Identifier: Apache-2.0
#include "tipanswer.h"

#include "hostapi/lxutility/lxjsondocument.h"

namespace zdr {

// Turns the server's JSON answer into a kind, a message and a data object, then reads a tip's
// fields out of that object. The checks run from the outside in, and the first that fails settles
// the kind, so later steps can rely on a valid root. Null or empty text returns the answer as
// constructed.
TipAnswer readTipAnswer(const char *text)
{
    TipAnswer answer;
    if (text == nullptr || *text == '\0')
        return answer;
    LxJsonDocument document;
    if (!document.loadFromData(text)) {
        answer.kind = TipAnswer::Kind::NotJson;
        return answer;
    }
    const LxJsonObject root = document.rootObject();
    if (!root.isValid()) {
        answer.kind = TipAnswer::Kind::NotAnObject;
        return answer;
    }
    const LxWString status = root.get("status");
    // Read before the status is judged, so a refused answer carries its message too.
    answer.message = root.get("message");
    if (status != u"200") {
        answer.kind = TipAnswer::Kind::Refused;
        return answer;
    }
    answer.kind = TipAnswer::Kind::Accepted;
    answer.data = root.getChildObject("data");
    return answer;
}

bool readTipInfo(const LxJsonObject &data, TipInfo &tip)
{
    // An accepted answer may still lack a usable data object; tip is then left untouched.
    if (!data.isValid())
        return false;
    const auto text = [&data](const char *member) { return QString::fromStdU16String(data.get(member)); };
    tip.propertyTag = text("propertyTag");
    tip.validTagDate = text("validTagDate");
    tip.propertyTagNum = text("propertyTagNum");
    // Numbers are read through their text, and one that does not parse as an int becomes 0.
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

} // namespace zdr
