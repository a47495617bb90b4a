// SPDX-License-Identifier: Apache-2.0
// Arbitrary bytes as the tips server's answer, through the reader the tip cycle runs, then the remind
// history's decision and the link parse as the cycle takes them. Oracles: the answer is accepted exactly
// when an independent JSON reading finds the status text 200 and a "data" object; an accepted tip holds
// every text member as sent; a refusal is of the kind an independent reading gives, the reader itself
// logs nothing, and the server texts that the tip manager's log lines quote stay within their bound.
#include "lxbase/lxlogsink.h"
#include "lxutility/lxappdatapath.h"

#include "remindclock.h"
#include "remindstore.h"
#include "servertext.h"
#include "tipanswer.h"
#include "tiplink.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr quint64 user = 1;
// The ellipsis after a cut server text, with a length of up to 20 digits.
constexpr std::size_t kLineOverhead = 40;

QStringList g_lines;

const QTemporaryDir &businessFolder()
{
    static const QTemporaryDir folder;
    return folder;
}

qint64 fixedNow()
{
    return 1705284000;
}

void check(bool holds)
{
    if (!holds)
        std::abort();
}

// What the reader must have taken from the member: strings as sent, missing members as empty.
// Other JSON kinds are rendered by the host's JSON library, which this target does not check.
void checkTextMember(const QJsonObject &data, const char *member, const QString &stored)
{
    const QJsonValue value = data.value(QLatin1String(member));
    if (value.isUndefined())
        check(stored.isEmpty());
    else if (value.isString())
        check(stored == value.toString());
}

void checkNumberMember(const QJsonObject &data, const char *member, int stored)
{
    const QJsonValue value = data.value(QLatin1String(member));
    if (value.isUndefined())
        check(stored == 0);
    else if (value.isString())
        check(stored == value.toString().toInt());
}

void checkAcceptedTip(const QJsonObject &data, const TipInfo &tip)
{
    checkTextMember(data, "propertyTag", tip.propertyTag);
    checkTextMember(data, "validTagDate", tip.validTagDate);
    checkTextMember(data, "propertyTagNum", tip.propertyTagNum);
    checkNumberMember(data, "tipsTimes", tip.tipsTimes);
    checkNumberMember(data, "tipsStyle", tip.tipsStyle);
    checkTextMember(data, "picUrl", tip.picUrl);
    checkTextMember(data, "tipsContent", tip.tipsContent);
    checkTextMember(data, "tipsTitle", tip.tipsTitle);
    checkTextMember(data, "linkUrl", tip.linkUrl);
    checkNumberMember(data, "tipsShowTimes", tip.tipsShowTimes);
    checkNumberMember(data, "intervals", tip.intervals);
}

// The units a server text takes in a log line, quoted as the tip manager quotes it.
template <typename Text>
std::size_t quotedLength(const Text &text)
{
    LogRecord record("Component", 1, __FILE__, __LINE__, "fuzz");
    return zdr::appendServerText(record, text).length();
}

void decideAsTheCycleDoes(const TipInfo &tip)
{
    QFile::remove(businessFolder().path() + QStringLiteral("/doziredera/1.xml"));
    RemindStore store(user, QString::number(user));
    if (store.mayRequest()
        && store.checkAndRecord(tip.propertyTag + QLatin1Char('_') + tip.propertyTagNum, tip.validTagDate, tip.intervals))
        (void)TipLink::parse(tip.linkUrl);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool prepared = [] {
        LxUtility::AppDataPath::SetBusinessPath(businessFolder().path());
        zdr::setRemindClock(fixedNow);
        lxbase::setLogThreshold(lxbase::LogDebug);
        lxbase::setLogSink([](const lxbase::LogLine &line) { g_lines.append(QString::fromUtf16(line.text)); });
        RemindStore created(user, QString::number(user)); // creates the folder
        return true;
    }();
    (void)prepared;

    // The cycle hands the body on as a zero-terminated text.
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray text = body.left(body.indexOf('\0') < 0 ? body.size() : body.indexOf('\0'));
    g_lines.clear();
    TipInfo tip;
    const zdr::TipAnswer answer = zdr::readTipAnswer(text.constData());
    const bool accepted = answer.kind == zdr::TipAnswer::Kind::Accepted && zdr::readTipInfo(answer.data, tip);
    check(g_lines.isEmpty());
    check(quotedLength(text.constData()) <= zdr::kLoggedServerTextUnits + kLineOverhead);
    check(quotedLength(answer.message) <= zdr::kLoggedServerTextUnits + kLineOverhead);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (text.isEmpty()) {
        check(answer.kind == zdr::TipAnswer::Kind::Empty);
    } else if (error.error != QJsonParseError::NoError) {
        check(answer.kind == zdr::TipAnswer::Kind::NotJson);
    } else if (!document.isObject()) {
        check(answer.kind == zdr::TipAnswer::Kind::NotAnObject);
    } else {
        const QJsonObject root = document.object();
        const QJsonValue status = root.value(QLatin1String("status"));
        const QJsonValue tipData = root.value(QLatin1String("data"));
        if (status.isString() && status.toString() == QLatin1String("200")) {
            check(accepted == tipData.isObject());
            if (accepted)
                checkAcceptedTip(tipData.toObject(), tip);
        } else if (status.isString() || status.isUndefined() || status.isNull()) {
            check(answer.kind == zdr::TipAnswer::Kind::Refused);
        }
    }
    if (accepted)
        decideAsTheCycleDoes(tip);
    return 0;
}
