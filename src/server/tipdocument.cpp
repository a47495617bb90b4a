#include "tipdocument.h"

#include "serverclock.h"
#include "tiprequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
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
const QStringList kUsers = {QStringLiteral("all"), QStringLiteral("new"), QStringLiteral("existing")};

// Reads the members of one document and collects the first thing wrong with it.
class DocumentReader
{
public:
    explicit DocumentReader(QString *error) : m_error(error) {}

    bool ok() const { return m_ok; }

    void fail(const QString &why)
    {
        if (m_ok && m_error)
            *m_error = why;
        m_ok = false;
    }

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
        if (value.isDouble())
            return QString::number(value.toDouble(), 'g', 17);
        fail(QStringLiteral("\"%1\" must be a text").arg(name));
        return {};
    }

    QList<qint64> integers(const QJsonValue &value, const QString &name)
    {
        QList<qint64> list;
        for (const QJsonValue &item : array(value, name)) {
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
    return list.isEmpty() || list.contains(value);
}

} // namespace

bool TipDocument::hasControlCharacter(const QString &text, bool lineBreaksAllowed)
{
    return std::any_of(text.cbegin(), text.cend(), [lineBreaksAllowed](QChar c) {
        if (lineBreaksAllowed && (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')))
            return false;
        return c.category() == QChar::Other_Control;
    });
}

QString TipDocument::identityError(const QString &tag, const QString &num)
{
    if (tag.isEmpty() || num.isEmpty())
        return QStringLiteral("\"propertyTag\" and \"propertyTagNum\" name the tip and must be given");
    if (tag.toUtf8().size() > kMaxTagBytes || num.toUtf8().size() > kMaxTagNumBytes)
        return QStringLiteral("\"propertyTag\" may hold at most %1 bytes and \"propertyTagNum\" %2").arg(kMaxTagBytes).arg(kMaxTagNumBytes);
    if (hasControlCharacter(tag) || hasControlCharacter(num))
        return QStringLiteral("\"propertyTag\" and \"propertyTagNum\" may hold no control characters");
    // The reports name the tip as "<tag>_<num>", read from the last underscore.
    if (num.contains(QLatin1Char('_')) || num.contains(QLatin1Char('/')))
        return QStringLiteral("\"propertyTagNum\" may hold no '_' or '/'");
    return {};
}

std::optional<TipDocument> TipDocument::fromJson(const QJsonObject &object, QString *error)
{
    TipDocument tip;
    DocumentReader read(error);
    for (const QString &name : kTextMembers) {
        if (object.contains(name))
            tip.m_answer.insert(name, read.text(object.value(name), name));
    }
    for (const QString &name : kNumberMembers) {
        if (object.contains(name)) {
            if (const std::optional<int> number = read.smallInteger(object.value(name), name))
                tip.m_answer.insert(name, QString::number(*number));
        }
    }
    if (tip.m_answer.contains(QStringLiteral("validTagDate")))
        read.day(tip.m_answer.value(QStringLiteral("validTagDate")), QStringLiteral("validTagDate"));
    if (const QString why = identityError(tip.propertyTag(), tip.propertyTagNum()); !why.isEmpty())
        read.fail(why);
    for (const QString &name : kTextMembers) {
        if (hasControlCharacter(tip.m_answer.value(name).toString(), true))
            read.fail(QStringLiteral("\"%1\" may hold no control characters but tabs and line breaks").arg(name));
    }

    const QJsonValue audienceValue = object.value(QStringLiteral("audience"));
    if (!audienceValue.isUndefined() && !audienceValue.isNull() && !audienceValue.isObject())
        read.fail(QStringLiteral("\"audience\" must be an object"));
    const QJsonObject audience = audienceValue.toObject();
    tip.m_templateTypes = read.integers(audience.value(QStringLiteral("templateTypes")), QStringLiteral("templateTypes"));
    tip.m_channelTypes = read.integers(audience.value(QStringLiteral("channelTypes")), QStringLiteral("channelTypes"));
    tip.m_sonChannelTypes = read.texts(audience.value(QStringLiteral("sonChannelTypes")), QStringLiteral("sonChannelTypes"));
    const QString users = audience.value(QStringLiteral("users")).toString(QStringLiteral("all"));
    if (!kUsers.contains(users))
        read.fail(QStringLiteral("\"users\" must be \"all\", \"new\" or \"existing\""));
    tip.m_users = static_cast<Users>(std::max<qsizetype>(0, kUsers.indexOf(users)));

    tip.m_firstDay = read.day(object.value(QStringLiteral("firstDay")), QStringLiteral("firstDay"));
    tip.m_lastDay = read.day(object.value(QStringLiteral("lastDay")), QStringLiteral("lastDay"));
    if (object.contains(QStringLiteral("maxTipsTimes")) && !object.value(QStringLiteral("maxTipsTimes")).isNull())
        tip.m_maxTipsTimes = read.smallInteger(object.value(QStringLiteral("maxTipsTimes")), QStringLiteral("maxTipsTimes"));
    if (object.contains(QStringLiteral("priority")))
        tip.m_priority = read.smallInteger(object.value(QStringLiteral("priority")), QStringLiteral("priority")).value_or(0);
    if (object.contains(QStringLiteral("weight"))) {
        const QJsonValue weight = object.value(QStringLiteral("weight"));
        tip.m_weight = weight.toDouble(-1);
        if (!weight.isDouble() || !(tip.m_weight >= 0) || !std::isfinite(tip.m_weight))
            read.fail(QStringLiteral("\"weight\" must be a number of at least 0"));
    }
    if (object.contains(QStringLiteral("enabled"))) {
        if (!object.value(QStringLiteral("enabled")).isBool())
            read.fail(QStringLiteral("\"enabled\" must be true or false"));
        tip.m_enabled = object.value(QStringLiteral("enabled")).toBool(true);
    }
    tip.id = object.value(QStringLiteral("id")).toInteger(0);
    tip.m_identity = tip.propertyTag().toUtf8() + '\0' + tip.propertyTagNum().toUtf8();
    tip.m_answerTemplate = tip.answerTemplate();
    if (!read.ok())
        return std::nullopt;
    return tip;
}

QJsonObject TipDocument::toJson() const
{
    QJsonObject object = m_answer;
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

namespace {
// Our own members after the data object, in the order the serialiser sorts them.
const QByteArray kAnswerTail = QByteArrayLiteral("},\"message\":\"ok\",\"status\":\"200\"}");
} // namespace

// Serialised once per tip up to the end of its data object; a request adds its day and count.
QByteArray TipDocument::answerTemplate() const
{
    QJsonObject data;
    for (const QStringList *names : {&kTextMembers, &kNumberMembers}) {
        for (const QString &name : *names) {
            if (m_answer.contains(name) || (name != QLatin1String("validTagDate") && name != QLatin1String("tipsTimes")))
                data.insert(name, m_answer.value(name).toString());
        }
    }
    const QJsonObject body{{QStringLiteral("status"), QStringLiteral("200")}, {QStringLiteral("message"), QStringLiteral("ok")},
                           {QStringLiteral("data"), data}};
    const QByteArray text = QJsonDocument(body).toJson(QJsonDocument::Compact);
    Q_ASSERT(text.endsWith(kAnswerTail));
    return text.chopped(kAnswerTail.size());
}

QByteArray TipDocument::answer(const QString &today, int requestTipsTimes) const
{
    QByteArray body = m_answerTemplate;
    if (!m_answer.contains(QStringLiteral("validTagDate")))
        body += ",\"validTagDate\":\"" + today.toLatin1() + '"';
    if (!m_answer.contains(QStringLiteral("tipsTimes")))
        body += ",\"tipsTimes\":\"" + QByteArray::number(requestTipsTimes) + '"';
    return body + kAnswerTail;
}

bool TipDocument::offeredTo(const TipRequest &request, const QString &today) const
{
    if (!m_enabled)
        return false;
    if ((m_users == Users::New && !request.newUser) || (m_users == Users::Existing && request.newUser))
        return false;
    if ((!m_firstDay.isEmpty() && today < m_firstDay) || (!m_lastDay.isEmpty() && today > m_lastDay))
        return false;
    if (m_maxTipsTimes && request.tipsTimes > *m_maxTipsTimes)
        return false;
    return anyOrContains(m_templateTypes, qint64(request.templateType))
           && anyOrContains(m_channelTypes, qint64(request.channelType))
           && anyOrContains(m_sonChannelTypes, request.sonChannelType);
}

} // namespace zotipsd
