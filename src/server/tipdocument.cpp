/*
 * Turns a tip's JSON document into a checked TipDocument, and that into the answers sent to
 * clients. fromJson() reads all members through one DocumentReader, which remembers the first
 * error, and lets prepareAnswer() serialise the answer only if there was none. answer() then
 * merely adds the day and count that the tip leaves open, while offeredTo() tests a request
 * against the tip's limits. The serialised answer is also the store of the answer's members, from
 * which toJson() takes them back.
 */
#include "tipdocument.h"

#include "serverclock.h"
#include "tiprequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

namespace zotipsd {

namespace {

const QStringList kTextMembers = {
    QStringLiteral("propertyTag"), QStringLiteral("propertyTagNum"), QStringLiteral("validTagDate"),
    QStringLiteral("picUrl"), QStringLiteral("tipsContent"), QStringLiteral("tipsTitle"), QStringLiteral("linkUrl"),
};
const QStringList kNumberMembers = {
    QStringLiteral("tipsTimes"), QStringLiteral("tipsStyle"), QStringLiteral("tipsShowTimes"), QStringLiteral("intervals"),
};
// A member's position here is its bit in m_givenMembers. The eleven names fit the 16 bits; more
// than sixteen would not.
const QStringList kAnswerMembers = kTextMembers + kNumberMembers;
// Position 2 gives the mask 4 for the day, and position 7 the mask 128 for the count. Both names
// must stay in the list, since indexOf() would otherwise give -1 as the shift.
const quint16 kGivesDay = quint16(1u << kAnswerMembers.indexOf(QStringLiteral("validTagDate")));
const quint16 kGivesCount = quint16(1u << kAnswerMembers.indexOf(QStringLiteral("tipsTimes")));
// Our own members after the data object, in the order the serialiser sorts them.
const QByteArray kAnswerTail = QByteArrayLiteral("},\"message\":\"ok\",\"status\":\"200\"}");
// Positions are cast to and from Users, so the order has to follow that enum.
const QStringList kUsers = {QStringLiteral("all"), QStringLiteral("new"), QStringLiteral("existing")};

// Reads the members of one document and collects the first thing wrong with it.
class DocumentReader
{
public:
    explicit DocumentReader(QString *error) : m_error(error) {}

    bool ok() const { return m_ok; }

    void fail(const QString &why)
    {
        // The caller may pass no error text to fill, as the catalogue's refresh does.
        if (m_ok && m_error)
            *m_error = why;
        m_ok = false;
    }

    // Takes a JSON number or a text holding one: 12, 12.0 and "12" give 12, while 12.5 is refused.
    // Numbers from 1e15 on are refused too, which stays well within what a double holds exactly.
    std::optional<qint64> integer(const QJsonValue &value, const QString &name)
    {
        if (value.isDouble() && value.toDouble() == std::floor(value.toDouble()) && std::abs(value.toDouble()) < 1e15)
            return static_cast<qint64>(value.toDouble());
        if (value.isString()) {
            bool converted = false;
            const qint64 number = value.toString().toLongLong(&converted);
            if (converted)
                return number;
        }
        fail(QStringLiteral("\"%1\" must be a whole number").arg(name));
        return std::nullopt;
    }

    std::optional<int> smallInteger(const QJsonValue &value, const QString &name)
    {
        const std::optional<qint64> number = integer(value, name);
        // Checked before the cast to int, which would change a value such as 3000000000.
        if (number && (*number < INT_MIN || *number > INT_MAX)) {
            fail(QStringLiteral("\"%1\" is out of range").arg(name));
            return std::nullopt;
        }
        return number ? std::optional<int>(static_cast<int>(*number)) : std::nullopt;
    }

    QString text(const QJsonValue &value, const QString &name)
    {
        if (value.isString())
            return value.toString();
        // A number is accepted as text. The default of six digits would turn 20240105 into
        // "2.02401e+07"; with 17 it stays "20240105".
        if (value.isDouble())
            return QString::number(value.toDouble(), 'g', 17);
        fail(QStringLiteral("\"%1\" must be a text").arg(name));
        return {};
    }

    QList<qint64> integers(const QJsonValue &value, const QString &name)
    {
        QList<qint64> list;
        for (const QJsonValue &item : array(value, name)) {
            // A bad item is left out of the list, but integer() has already marked the document as
            // failed.
            if (const std::optional<qint64> number = integer(item, name))
                list.append(*number);
        }
        return list;
    }

    QStringList texts(const QJsonValue &value, const QString &name)
    {
        QStringList list;
        for (const QJsonValue &item : array(value, name))
            list.append(text(item, name));
        return list;
    }

    QString day(const QJsonValue &value, const QString &name)
    {
        // A missing day is no error: the empty text means no limit on that side.
        if (value.isUndefined() || value.isNull())
            return {};
        const QString day = value.isDouble() ? QString::number(value.toInteger()) : value.toString();
        if (!isDayText(day))
            fail(QStringLiteral("\"%1\" must be a day of eight digits").arg(name));
        return day;
    }

private:
    QJsonArray array(const QJsonValue &value, const QString &name)
    {
        // A missing list reads as empty, which anyOrContains() takes as no restriction. Something
        // other than a list also yields an empty array, but with the failure recorded.
        if (value.isUndefined() || value.isNull())
            return {};
        if (!value.isArray())
            fail(QStringLiteral("\"%1\" must be a list").arg(name));
        return value.toArray();
    }

    QString *m_error;
    bool m_ok = true;
};

template<typename T>
QJsonArray toArray(const QList<T> &list)
{
    QJsonArray array;
    for (const T &item : list)
        array.append(item);
    return array;
}

template<typename T>
bool anyOrContains(const QList<T> &list, const T &value)
{
    // An empty list in a tip means that any value will do.
    return list.isEmpty() || list.contains(value);
}

} // namespace

std::optional<TipDocument> TipDocument::fromJson(const QJsonObject &object, QString *error)
{
    TipDocument tip;
    DocumentReader read(error);
    QJsonObject given;
    // Only members present in the document go into given, because prepareAnswer() treats a missing
    // day or count differently from an empty one.
    for (const QString &name : kTextMembers) {
        if (object.contains(name))
            given.insert(name, read.text(object.value(name), name));
    }
    for (const QString &name : kNumberMembers) {
        if (object.contains(name)) {
            // Kept as text, the form the answer uses; reading it as a number first normalises it,
            // so "007" becomes "7".
            if (const std::optional<int> number = read.smallInteger(object.value(name), name))
                given.insert(name, QString::number(*number));
        }
    }
    // Checked after text() has run, so a day written as a number is covered as well. The result is
    // dropped, as only a failure matters here.
    if (given.contains(QStringLiteral("validTagDate")))
        read.day(given.value(QStringLiteral("validTagDate")), QStringLiteral("validTagDate"));
    // The zero byte keeps tag "ab" with number "c" apart from tag "a" with number "bc". The
    // catalogue's draw hashes these bytes, so changing their form would reassign users among tips.
    tip.m_identity = given.value(QStringLiteral("propertyTag")).toString().toUtf8() + '\0'
                     + given.value(QStringLiteral("propertyTagNum")).toString().toUtf8();
    if (tip.propertyTag().isEmpty() || tip.propertyTagNum().isEmpty())
        read.fail(QStringLiteral("\"propertyTag\" and \"propertyTagNum\" name the tip and must be given"));

    const QJsonValue audienceValue = object.value(QStringLiteral("audience"));
    if (!audienceValue.isUndefined() && !audienceValue.isNull() && !audienceValue.isObject())
        read.fail(QStringLiteral("\"audience\" must be an object"));
    // Without an audience this object is empty, so the lists stay empty and the users are "all".
    const QJsonObject audience = audienceValue.toObject();
    tip.m_templateTypes = read.integers(audience.value(QStringLiteral("templateTypes")), QStringLiteral("templateTypes"));
    tip.m_channelTypes = read.integers(audience.value(QStringLiteral("channelTypes")), QStringLiteral("channelTypes"));
    tip.m_sonChannelTypes = read.texts(audience.value(QStringLiteral("sonChannelTypes")), QStringLiteral("sonChannelTypes"));
    const QString users = audience.value(QStringLiteral("users")).toString(QStringLiteral("all"));
    if (!kUsers.contains(users))
        read.fail(QStringLiteral("\"users\" must be \"all\", \"new\" or \"existing\""));
    // An unknown word has position -1; raising it to 0 keeps the cast within the enum until the
    // failure is acted on below.
    tip.m_users = static_cast<Users>(std::max<qsizetype>(0, kUsers.indexOf(users)));

    tip.m_firstDay = read.day(object.value(QStringLiteral("firstDay")), QStringLiteral("firstDay"));
    tip.m_lastDay = read.day(object.value(QStringLiteral("lastDay")), QStringLiteral("lastDay"));
    // Null counts as not given, which leaves the number of times without a limit.
    if (object.contains(QStringLiteral("maxTipsTimes")) && !object.value(QStringLiteral("maxTipsTimes")).isNull())
        tip.m_maxTipsTimes = read.smallInteger(object.value(QStringLiteral("maxTipsTimes")), QStringLiteral("maxTipsTimes"));
    if (object.contains(QStringLiteral("priority")))
        tip.m_priority = read.smallInteger(object.value(QStringLiteral("priority")), QStringLiteral("priority")).value_or(0);
    if (object.contains(QStringLiteral("weight"))) {
        const QJsonValue weight = object.value(QStringLiteral("weight"));
        tip.m_weight = weight.toDouble(-1);
        // Written as a negation so that NaN fails too. Zero is allowed and keeps the tip out of
        // the catalogue's choice.
        if (!weight.isDouble() || !(tip.m_weight >= 0) || !std::isfinite(tip.m_weight))
            read.fail(QStringLiteral("\"weight\" must be a number of at least 0"));
    }
    if (object.contains(QStringLiteral("enabled"))) {
        if (!object.value(QStringLiteral("enabled")).isBool())
            read.fail(QStringLiteral("\"enabled\" must be true or false"));
        tip.m_enabled = object.value(QStringLiteral("enabled")).toBool(true);
    }
    tip.id = object.value(QStringLiteral("id")).toInteger(0);
    // The one place where errors take effect: the reads above only record them, and no partly read
    // tip gets out.
    if (!read.ok())
        return std::nullopt;
    tip.prepareAnswer(given);
    return tip;
}

QString TipDocument::propertyTag() const
{
    // Decodes a new string at each call, so loops over many tips do better to compare identity()
    // or call this last.
    return QString::fromUtf8(m_identity.left(m_identity.indexOf('\0')));
}

QString TipDocument::propertyTagNum() const
{
    return QString::fromUtf8(m_identity.mid(m_identity.indexOf('\0') + 1));
}

QJsonObject TipDocument::toJson() const
{
    const bool fixed = (m_givenMembers & kGivesDay) && (m_givenMembers & kGivesCount);
    // The stored head is cut off inside its data object unless the tip gives both day and count,
    // so the tail must be put back before it parses.
    const QByteArray whole = fixed ? m_answerHead : m_answerHead + kAnswerTail;
    const QJsonObject data = QJsonDocument::fromJson(whole).object().value(QStringLiteral("data")).toObject();
    QJsonObject object;
    for (qsizetype i = 0; i < kAnswerMembers.size(); ++i) {
        // The answer holds empty texts for members the document never had. The bits keep those
        // out, so reading the result with fromJson() gives the same set of given members.
        if (m_givenMembers & (1u << i))
            object.insert(kAnswerMembers.at(i), data.value(kAnswerMembers.at(i)));
    }
    // An id of 0 stands for a tip that has none.
    if (id > 0)
        object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("audience"), QJsonObject{
        {QStringLiteral("templateTypes"), toArray(m_templateTypes)},
        {QStringLiteral("channelTypes"), toArray(m_channelTypes)},
        {QStringLiteral("sonChannelTypes"), QJsonArray::fromStringList(m_sonChannelTypes)},
        {QStringLiteral("users"), kUsers.at(static_cast<int>(m_users))},
    });
    if (!m_firstDay.isEmpty())
        object.insert(QStringLiteral("firstDay"), m_firstDay);
    if (!m_lastDay.isEmpty())
        object.insert(QStringLiteral("lastDay"), m_lastDay);
    if (m_maxTipsTimes)
        object.insert(QStringLiteral("maxTipsTimes"), *m_maxTipsTimes);
    object.insert(QStringLiteral("priority"), m_priority);
    object.insert(QStringLiteral("weight"), m_weight);
    object.insert(QStringLiteral("enabled"), m_enabled);
    return object;
}

// Serialised once per tip up to the end of its data object, or whole when the tip gives its day
// and count; a request adds what it leaves out.
void TipDocument::prepareAnswer(const QJsonObject &given)
{
    m_title = given.value(QStringLiteral("tipsTitle")).toString();
    QJsonObject data;
    for (qsizetype i = 0; i < kAnswerMembers.size(); ++i) {
        const QString &name = kAnswerMembers.at(i);
        if (given.contains(name))
            m_givenMembers |= quint16(1u << i);
        // Other missing members go out as empty texts. A missing day or count is left out
        // altogether, since answer() appends it and the name would otherwise occur twice.
        if (given.contains(name) || (name != QLatin1String("validTagDate") && name != QLatin1String("tipsTimes")))
            data.insert(name, given.value(name).toString());
    }
    const QJsonObject body{{QStringLiteral("status"), QStringLiteral("200")}, {QStringLiteral("message"), QStringLiteral("ok")},
                           {QStringLiteral("data"), data}};
    const QByteArray text = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // The cut below relies on "data" being sorted first, with nothing but the tail after its last
    // member. A new member beside "data" means changing kAnswerTail as well.
    Q_ASSERT(text.endsWith(kAnswerTail));
    const bool fixed = (m_givenMembers & kGivesDay) && (m_givenMembers & kGivesCount);
    // The head ends right after a member's closing quote, and data is never empty, so answer() can
    // start its additions with a comma.
    m_answerHead = fixed ? text : text.chopped(kAnswerTail.size());
    m_answerHead.squeeze();
}

// The request's own count is used only when the tip gives none. The day is inserted without JSON
// escaping, so today must be plain digits.
QByteArray TipDocument::answer(const QString &today, int requestTipsTimes) const
{
    const bool givesDay = m_givenMembers & kGivesDay;
    const bool givesCount = m_givenMembers & kGivesCount;
    // Nothing to add, so the stored bytes are shared and not copied.
    if (givesDay && givesCount)
        return m_answerHead;
    static const QByteArray dayMember = QByteArrayLiteral(",\"validTagDate\":\"");
    static const QByteArray countMember = QByteArrayLiteral(",\"tipsTimes\":\"");
    const QByteArray count = QByteArray::number(requestTipsTimes);
    QByteArray body;
    // Nine is the eight digits of the day and its closing quote, and one is the quote after the
    // count. This covers the case where both are added, so the appends below need no further
    // allocation.
    body.reserve(m_answerHead.size() + dayMember.size() + 9 + countMember.size() + count.size() + 1 + kAnswerTail.size());
    body += m_answerHead;
    if (!givesDay)
        body.append(dayMember).append(today.toLatin1()).append('"');
    if (!givesCount)
        body.append(countMember).append(count).append('"');
    return body.append(kAnswerTail);
}

// The weight is not looked at here: choose() tests it before calling this.
bool TipDocument::offeredTo(const TipRequest &request, const QString &today) const
{
    if (!m_enabled)
        return false;
    if ((m_users == Users::New && !request.newUser) || (m_users == Users::Existing && request.newUser))
        return false;
    // Days of eight digits compare as texts in calendar order, and both ends are included: a tip
    // with lastDay "20240110" is still offered on that day and no longer on "20240111".
    if ((!m_firstDay.isEmpty() && today < m_firstDay) || (!m_lastDay.isEmpty() && today > m_lastDay))
        return false;
    // The limit itself still passes: with a maximum of 3, a request reporting 3 is offered the tip
    // and one reporting 4 is not.
    if (m_maxTipsTimes && request.tipsTimes > *m_maxTipsTimes)
        return false;
    // All three lists must agree. The catalogue has already narrowed its candidates by template
    // type, but testing it here keeps the result right for a tip that did not come through that
    // index.
    return anyOrContains(m_templateTypes, qint64(request.templateType))
           && anyOrContains(m_channelTypes, qint64(request.channelType))
           && anyOrContains(m_sonChannelTypes, request.sonChannelType);
}

} // namespace zotipsd
