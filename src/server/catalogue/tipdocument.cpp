// SPDX-License-Identifier: Apache-2.0
#include "tipdocument.h"

#include "serverclock.h"
#include "tiprequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cmath>

namespace zotipsd {

namespace {

// The members of the answer's data object, texts then numbers; a tip's given members are held at
// these indexes.
constexpr std::array<QLatin1String, 11> kAnswerMembers = {
    QLatin1String("propertyTag"), QLatin1String("propertyTagNum"), QLatin1String("validTagDate"), QLatin1String("picUrl"),
    QLatin1String("tipsContent"), QLatin1String("tipsTitle"), QLatin1String("linkUrl"),
    QLatin1String("tipsTimes"), QLatin1String("tipsStyle"), QLatin1String("tipsShowTimes"), QLatin1String("intervals"),
};
// The first seven entries of kAnswerMembers are texts and the rest whole numbers, so parse
// compares an index with this to choose how a member is read. Reordering the array means changing
// this line and the next with it.
constexpr size_t kTextMemberCount = 7;
// Positions in kAnswerMembers, used both to index the given texts and as bit numbers in
// m_givenMembers. kCount equals kTextMemberCount because tipsTimes is the first of the numbers.
constexpr size_t kTag = 0, kTagNum = 1, kDay = 2, kContent = 4, kTitle = 5, kCount = 7;
// Masks for m_givenMembers: bit 2 (value 4) for the day and bit 7 (value 128) for the count. These
// two members are the ones a request fills in when the tip leaves them out.
const quint16 kGivesDay = quint16(1u << kDay);
const quint16 kGivesCount = quint16(1u << kCount);
// The answer's body around its data object: our own members after it, in the order the
// serialiser sorts them.
const QByteArray kAnswerHead = QByteArrayLiteral("{\"data\":");
// Starts with the brace that closes the data object, which is why prepareAnswer cuts that brace
// off the serialised data.
const QByteArray kAnswerTail = QByteArrayLiteral("},\"message\":\"ok\",\"status\":\"200\"}");
// The order must follow the values of TipDocument::Users: parse casts an index of this list to the
// enum, and toJson casts it back.
const QStringList kUsers = {QStringLiteral("all"), QStringLiteral("new"), QStringLiteral("existing")};

// Reads the members of one document and collects what is wrong with it, one reason per member.
class DocumentReader
{
public:
    // With a null list only ok() tells of a failure; the reasons are dropped.
    explicit DocumentReader(TipDocument::Errors *errors) : m_errors(errors) {}

    bool ok() const { return m_ok; }

    // The failure is noted before the null check, so a caller that wants no reasons still gets the
    // document refused. A second reason for the same member is ignored, so the check that runs
    // first decides the message.
    void fail(const QString &member, const QString &reason)
    {
        m_ok = false;
        if (!m_errors)
            return;
        const bool known = std::any_of(m_errors->cbegin(), m_errors->cend(), [member](const TipDocument::MemberError &error) {
            return error.member == member;
        });
        if (!known)
            m_errors->append({member, reason});
    }

    // Goes through the other overload, so a member that already has a reason keeps it.
    void fail(const TipDocument::Errors &errors)
    {
        for (const TipDocument::MemberError &error : errors)
            fail(error.member, error.reason);
    }

    // Takes a JSON number or a text of digits: 12 and "12" both give 12, while 3.5 fails. The
    // bound of 1e15 lies below 2^53, where a double still holds each whole number exactly, so the
    // cast loses nothing.
    std::optional<qint64> integer(const QJsonValue &value, QLatin1String name)
    {
        if (value.isDouble() && value.toDouble() == std::floor(value.toDouble()) && std::abs(value.toDouble()) < 1e15)
            return static_cast<qint64>(value.toDouble());
        if (value.isString()) {
            bool converted = false;
            const qint64 number = value.toString().toLongLong(&converted);
            if (converted)
                return number;
        }
        fail(name, QStringLiteral("must be a whole number"));
        return std::nullopt;
    }

    std::optional<int> smallInteger(const QJsonValue &value, QLatin1String name)
    {
        // When integer() refuses the value it has already given the reason, so only the range is
        // left to report here: 3000000000 is whole but above INT_MAX.
        const std::optional<qint64> number = integer(value, name);
        if (number && (*number < INT_MIN || *number > INT_MAX)) {
            fail(name, QStringLiteral("is out of range"));
            return std::nullopt;
        }
        return number ? std::optional<int>(static_cast<int>(*number)) : std::nullopt;
    }

    QString text(const QJsonValue &value, QLatin1String name)
    {
        if (value.isString())
            return value.toString();
        // A number is accepted where a text is expected. Seventeen significant digits are enough
        // to tell any two doubles apart; 12 becomes "12", but 0.1 becomes "0.10000000000000001".
        if (value.isDouble())
            return QString::number(value.toDouble(), 'g', 17);
        fail(name, QStringLiteral("must be a text"));
        return {};
    }

    QList<qint64> integers(const QJsonValue &value, QLatin1String name)
    {
        QList<qint64> list;
        // A bad item is reported under the list's name and skipped, while reading goes on. The
        // shortened list reaches no tip, since the failure makes parse return nothing.
        for (const QJsonValue &item : array(value, name)) {
            if (const std::optional<qint64> number = integer(item, name))
                list.append(*number);
        }
        return list;
    }

    QStringList texts(const QJsonValue &value, QLatin1String name)
    {
        QStringList list;
        for (const QJsonValue &item : array(value, name))
            list.append(text(item, name));
        return list;
    }

    // A missing or null day means no bound and comes back empty. Anything else must pass checkDay,
    // so an empty text is checked too and not taken as "no bound". The number 20240131 is read as
    // the text "20240131".
    QString day(const QJsonValue &value, QLatin1String name)
    {
        if (value.isUndefined() || value.isNull())
            return {};
        const QString day = value.isDouble() ? QString::number(value.toInteger()) : value.toString();
        checkDay(day, name);
        return day;
    }

    void checkDay(const QString &day, QLatin1String name)
    {
        if (!isDayText(day))
            fail(name, QStringLiteral("must be a day of eight digits"));
    }

private:
    // Missing and null count as an empty list, which for an audience means no restriction. For
    // another value that is not a list, toArray() gives an empty array, so the callers loop over
    // nothing once the failure is noted.
    QJsonArray array(const QJsonValue &value, QLatin1String name)
    {
        if (value.isUndefined() || value.isNull())
            return {};
        if (!value.isArray())
            fail(name, QStringLiteral("must be a list"));
        return value.toArray();
    }

    TipDocument::Errors *m_errors;
    bool m_ok = true;
};

// A member as the module reads it from the answer: its text.
QString answerText(const QJsonObject &document, QLatin1String name)
{
    // A missing member gives an empty text, which toInt() in showProblemsOf then turns into 0.
    const QJsonValue value = document.value(name);
    return value.isDouble() ? QString::number(value.toDouble(), 'g', 17) : value.toString();
}

} // namespace

// Works on the raw document and sets one bit per problem. These are not errors: parse calls it
// only for a document it has accepted, and keeps the result with the tip.
quint8 TipDocument::showProblemsOf(const QJsonObject &document)
{
    quint8 problems = 0;
    if (answerText(document, QLatin1String("tipsStyle")).toInt() == 1 && answerText(document, QLatin1String("tipsContent")).isEmpty())
        problems |= NoContent;
    // A tip without tipsShowTimes counts as 0 seconds here, so it is reported as well.
    const int seconds = answerText(document, QLatin1String("tipsShowTimes")).toInt();
    if (seconds < 1 || seconds > kMaxShowSeconds)
        problems |= NoDisplayTime;
    // A missing weight counts as 1 and is no problem; 0 is a valid weight to store, but
    // TipCatalogue::index leaves such a tip out.
    if (!(document.value(QLatin1String("weight")).toDouble(1) > 0))
        problems |= NeverDrawn;
    // No link at all is a tip that only informs: a click closes it, as the operator meant.
    const QString link = answerText(document, QLatin1String("linkUrl"));
    if (!link.isEmpty() && !isModuleLink(link))
        problems |= LinkOpensNothing;
    return problems;
}

QString TipDocument::MemberError::text() const
{
    // Both values are put in by one arg() call, so a "%1" or "%2" inside the member or the reason
    // is not replaced in turn.
    return QStringLiteral("\"%1\" %2").arg(member, reason);
}

// The module matches the whole link, in any case, with Qt 4's word characters (marks included).
bool TipDocument::isModuleLink(const QString &link)
{
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("zo://[\\w\\p{M}]+-\\[[^\\].]+\\]")),
                                         QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption
                                             | QRegularExpression::DotMatchesEverythingOption);
    return form.match(link).hasMatch();
}

namespace {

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
    // An audience list that is empty restricts nothing.
    return list.isEmpty() || list.contains(value);
}

} // namespace

bool TipDocument::hasControlCharacter(const QString &text, bool lineBreaksAllowed)
{
    // Other_Control is the Unicode category Cc: C0, DEL and C1. They all lie in the first plane,
    // so looking at single UTF-16 units misses none, and the halves of a surrogate pair have
    // another category.
    return std::any_of(text.cbegin(), text.cend(), [lineBreaksAllowed](QChar c) {
        if (lineBreaksAllowed && (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')))
            return false;
        return c.category() == QChar::Other_Control;
    });
}

TipDocument::Errors TipDocument::identityErrors(const QString &tag, const QString &num)
{
    Errors errors;
    // The conditions form one chain, so a member gets at most one error, the first that applies.
    // The length is measured in UTF-8 bytes, not characters.
    const auto check = [&errors](const QString &member, const QString &value, qsizetype maxBytes) {
        if (value.isEmpty())
            errors.append({member, QStringLiteral("must be given: with the %1, it names the tip")
                                       .arg(member == QLatin1String("propertyTag") ? QStringLiteral("number") : QStringLiteral("tag"))});
        else if (value.toUtf8().size() > maxBytes)
            errors.append({member, QStringLiteral("may hold at most %1 bytes").arg(maxBytes)});
        else if (hasControlCharacter(value))
            errors.append({member, QStringLiteral("may hold no control characters")});
        // The reports name the tip as "<tag>_<num>", read from the last underscore.
        else if (member == QLatin1String("propertyTagNum") && (value.contains(QLatin1Char('_')) || value.contains(QLatin1Char('/'))))
            errors.append({member, QStringLiteral("may hold no '_' or '/'")});
    };
    check(QStringLiteral("propertyTag"), tag, kMaxTagBytes);
    // The tag may hold underscores, the number may not. StatsReport splits "a_b_3" at its last
    // underscore into "a_b" and "3"; a number "3_4" after the tag "a" would come back as the tag
    // "a_3" and the number "4".
    check(QStringLiteral("propertyTagNum"), num, kMaxTagNumBytes);
    return errors;
}

std::optional<TipDocument> TipDocument::fromJson(const QJsonObject &object, QString *error)
{
    if (!error)
        return parse(object, nullptr);
    Errors errors;
    std::optional<TipDocument> tip = parse(object, &errors);
    // Only the first error is passed on, in the order parse found them; on success the caller's
    // text is left as it was.
    if (!errors.isEmpty())
        *error = errors.first().text();
    return tip;
}

std::optional<TipDocument> TipDocument::fromJson(const QJsonObject &object, Errors &errors)
{
    return parse(object, &errors);
}

// Reads the whole document before deciding, so that one call reports what is wrong with several
// members. A failed read leaves a placeholder in the tip, which is harmless only because the ok()
// check near the end comes before anything is returned.
std::optional<TipDocument> TipDocument::parse(const QJsonObject &object, Errors *errors)
{
    TipDocument tip;
    DocumentReader read(errors);
    // Tells an absent member from one given as null: absent keeps the tip's default, while a null
    // propertyTag, for example, is read and refused as not being a text.
    const auto member = [&object](QLatin1String name) {
        const QJsonObject::const_iterator found = object.constFind(name);
        return found == object.constEnd() ? std::nullopt : std::optional<QJsonValue>(found.value());
    };
    AnswerTexts given;
    for (size_t i = 0; i < kAnswerMembers.size(); ++i) {
        const std::optional<QJsonValue> value = member(kAnswerMembers[i]);
        if (!value)
            continue;
        if (i < kTextMemberCount) {
            given[i] = read.text(*value, kAnswerMembers[i]);
        } else if (const std::optional<int> number = read.smallInteger(*value, kAnswerMembers[i])) {
            // Numbers are kept as text because the answer writes them as JSON strings.
            given[i] = QString::number(*number);
        } else {
            continue;
        }
        // Set only for members the document names. toJson writes back just these, and answer()
        // looks here to see whether the day and the count must come from the request.
        tip.m_givenMembers |= quint16(1u << i);
    }
    if (tip.m_givenMembers & kGivesDay)
        read.checkDay(given[kDay], kAnswerMembers[kDay]);
    // The NUL keeps "a" with "bc" apart from "ab" with "c", and the two getters split at the first
    // one. It must be set before the next line, which checks the parts as the getters return them:
    // a NUL inside the tag or the number shifts the split and is refused there, so an accepted
    // identity holds exactly one.
    tip.m_identity = given[kTag].toUtf8() + '\0' + given[kTagNum].toUtf8();
    read.fail(identityErrors(tip.propertyTag(), tip.propertyTagNum()));
    for (size_t i = 0; i < kTextMemberCount; ++i) {
        // Tabs and line breaks are allowed in these texts. For the tag and the number,
        // identityErrors has already run, so its reason stands.
        if (hasControlCharacter(given[i], true))
            read.fail(kAnswerMembers[i], QStringLiteral("may hold no control characters but tabs and line breaks"));
    }

    // An absent or null audience becomes an empty object below, which gives empty lists and the
    // users "all": a tip for everyone.
    const QJsonValue audienceValue = member(QLatin1String("audience")).value_or(QJsonValue(QJsonValue::Undefined));
    if (!audienceValue.isUndefined() && !audienceValue.isNull() && !audienceValue.isObject())
        read.fail(QLatin1String("audience"), QStringLiteral("must be an object"));
    const QJsonObject audience = audienceValue.toObject();
    tip.m_templateTypes = read.integers(audience.value(QLatin1String("templateTypes")), QLatin1String("templateTypes"));
    tip.m_channelTypes = read.integers(audience.value(QLatin1String("channelTypes")), QLatin1String("channelTypes"));
    tip.m_sonChannelTypes = read.texts(audience.value(QLatin1String("sonChannelTypes")), QLatin1String("sonChannelTypes"));
    const QString users = audience.value(QLatin1String("users")).toString(QStringLiteral("all"));
    if (!kUsers.contains(users))
        read.fail(QLatin1String("users"), QStringLiteral("must be \"all\", \"new\" or \"existing\""));
    // An unknown name has index -1, which is raised to 0 to keep the cast within the enum; the
    // document has already failed by then.
    tip.m_users = static_cast<Users>(std::max<qsizetype>(0, kUsers.indexOf(users)));

    tip.m_firstDay = read.day(object.value(QLatin1String("firstDay")), QLatin1String("firstDay"));
    tip.m_lastDay = read.day(object.value(QLatin1String("lastDay")), QLatin1String("lastDay"));
    // Null means no limit, the same as leaving the member out.
    if (const std::optional<QJsonValue> maxTipsTimes = member(QLatin1String("maxTipsTimes")); maxTipsTimes && !maxTipsTimes->isNull())
        tip.m_maxTipsTimes = read.smallInteger(*maxTipsTimes, QLatin1String("maxTipsTimes"));
    if (const std::optional<QJsonValue> priority = member(QLatin1String("priority")))
        tip.m_priority = read.smallInteger(*priority, QLatin1String("priority")).value_or(0);
    if (const std::optional<QJsonValue> weight = member(QLatin1String("weight"))) {
        // A value that is not a number becomes -1 and so fails the test below. That test is
        // written as a negated comparison so that NaN, which compares false with everything, fails
        // too.
        tip.m_weight = weight->toDouble(-1);
        if (!weight->isDouble() || !(tip.m_weight >= 0) || !std::isfinite(tip.m_weight))
            read.fail(QLatin1String("weight"), QStringLiteral("must be a number of at least 0"));
    }
    if (const std::optional<QJsonValue> enabled = member(QLatin1String("enabled"))) {
        if (!enabled->isBool())
            read.fail(QLatin1String("enabled"), QStringLiteral("must be true or false"));
        tip.m_enabled = enabled->toBool(true);
    }
    // A missing id gives 0, which toJson treats as having none.
    tip.id = object.value(QLatin1String("id")).toInteger(0);
    if (!read.ok())
        return std::nullopt;
    // Past this point the document is accepted, so the derived data is built only from checked
    // members.
    tip.m_showProblems = showProblemsOf(object);
    // Needs m_givenMembers complete, because that decides which members go into the prepared text
    // and whether it is closed.
    tip.prepareAnswer(given);
    return tip;
}

// Far more than the members outside the answer take, lists apart: the audience's names and users,
// the days, the count, the priority, the weight and the switch.
constexpr qsizetype kOtherMembersBytes = 512;

// At most what the document takes as stored: the answer's members as the answer writes them, and
// the rest at their longest (a number of 20 digits, each unit of a text escaped as \uXXXX).
qsizetype TipDocument::storedBytesAtMost() const
{
    // 21 is a number's 20 digits and its comma. Below, a text takes 6 bytes a unit plus two quotes
    // and a comma, so "ab" counts as 15.
    qsizetype bytes = m_answerHead.size() + kOtherMembersBytes + 21 * (m_templateTypes.size() + m_channelTypes.size());
    for (const QString &type : m_sonChannelTypes)
        bytes += 6 * type.size() + 3;
    return bytes;
}

// Returns an empty text when the tip fits. A cheap upper bound is tried first, and only a tip that
// exceeds it is written out and measured exactly.
QString TipDocument::sizeError() const
{
    // Every text of the answer is in its head, escaped, so none is longer than the head; most tips
    // are told apart here without writing the document out.
    const bool shortTypes = std::all_of(m_sonChannelTypes.cbegin(), m_sonChannelTypes.cend(),
                                        [](const QString &type) { return type.size() * 3 <= kMaxTextBytes; });
    // Failing this test is not an error yet: the bounds count escapes and worst cases, so a tip
    // may miss them and still pass the exact measure below.
    if (m_answerHead.size() <= kMaxTextBytes && shortTypes && storedBytesAtMost() <= kMaxDocumentBytes)
        return {};
    QJsonObject document = toJson();
    // The id is left out of the measured size, so the verdict does not depend on whether the tip
    // has one yet.
    document.remove(QStringLiteral("id"));
    const auto textError = [](const QString &text, const QString &name) {
        // No text of a third of the bound in UTF-16 units can pass it in UTF-8.
        const qsizetype bytes = text.size() * 3 <= kMaxTextBytes ? 0 : text.toUtf8().size();
        return bytes <= kMaxTextBytes ? QString()
                                      : QStringLiteral("\"%1\" holds %2 bytes; each text of a tip may hold at most %3").arg(name).arg(bytes).arg(kMaxTextBytes);
    };
    for (size_t i = 0; i < kTextMemberCount; ++i) {
        if (const QString why = textError(document.value(kAnswerMembers[i]).toString(), kAnswerMembers[i]); !why.isEmpty())
            return why;
    }
    for (const QString &type : m_sonChannelTypes) {
        if (const QString why = textError(type, QStringLiteral("sonChannelTypes")); !why.isEmpty())
            return why;
    }
    const qsizetype bytes = QJsonDocument(document).toJson(QJsonDocument::Compact).size();
    if (bytes > kMaxDocumentBytes)
        return QStringLiteral("the tip document holds %1 bytes as stored; a tip document may hold at most %2").arg(bytes).arg(kMaxDocumentBytes);
    return {};
}

QString TipDocument::propertyTag() const
{
    return QString::fromUtf8(m_identity.left(m_identity.indexOf('\0')));
}

QString TipDocument::propertyTagNum() const
{
    return QString::fromUtf8(m_identity.mid(m_identity.indexOf('\0') + 1));
}

QJsonObject TipDocument::toJson() const
{
    // The prepared head is complete JSON only when the tip gives both day and count; otherwise it
    // stops inside the data object and needs the tail before it can be parsed.
    const bool fixed = (m_givenMembers & kGivesDay) && (m_givenMembers & kGivesCount);
    const QByteArray whole = fixed ? m_answerHead : m_answerHead + kAnswerTail;
    // The answer's members are read back from the prepared text. They come out as strings, so a
    // tipsTimes given as 3 is written as "3", which parse accepts as the same number.
    const QJsonObject data = QJsonDocument::fromJson(whole).object().value(QStringLiteral("data")).toObject();
    QJsonObject object;
    for (size_t i = 0; i < kAnswerMembers.size(); ++i) {
        // Skips the members that prepareAnswer filled in as empty texts, so a document read and
        // written again gains no answer members.
        if (m_givenMembers & (1u << i))
            object.insert(kAnswerMembers[i], data.value(kAnswerMembers[i]));
    }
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
void TipDocument::prepareAnswer(const AnswerTexts &given)
{
    static_assert(std::tuple_size_v<AnswerTexts> == kAnswerMembers.size());
    m_title = given[kTitle];
    m_content = given[kContent];
    QJsonObject data;
    for (size_t i = 0; i < kAnswerMembers.size(); ++i) {
        // A member the tip leaves out is still sent, as an empty text, except the day and the
        // count: those are omitted here so that answer() can add them without a duplicate key. At
        // least nine members are therefore present, and the comma that answer() puts before its
        // additions is always valid.
        if ((m_givenMembers & (1u << i)) || (i != kDay && i != kCount))
            data.insert(kAnswerMembers[i], given[i]);
    }
    // The data object is the body's first member in the serialiser's order, our own follow it.
    const QByteArray text = QJsonDocument(data).toJson(QJsonDocument::Compact);
    const bool fixed = (m_givenMembers & kGivesDay) && (m_givenMembers & kGivesCount);
    m_answerHead.reserve(kAnswerHead.size() + text.size() - 1 + (fixed ? kAnswerTail.size() : 0));
    // Drops the last character, the closing brace of the data object, which leaves it open for the
    // request's members; kAnswerTail brings the brace back.
    m_answerHead.append(kAnswerHead).append(text.constData(), text.size() - 1);
    if (fixed)
        m_answerHead.append(kAnswerTail);
}

// Builds the body by joining bytes, with no JSON serialiser per request. For a tip with neither
// day nor count, the data object ends in ,"validTagDate":"20240131","tipsTimes":"3" before the
// tail closes it.
QByteArray TipDocument::answer(const QString &today, int requestTipsTimes) const
{
    const bool givesDay = m_givenMembers & kGivesDay;
    const bool givesCount = m_givenMembers & kGivesCount;
    // The head is already the whole body here, and returning it only shares its bytes.
    if (givesDay && givesCount)
        return m_answerHead;
    static const QByteArray dayMember = QByteArrayLiteral(",\"validTagDate\":\"");
    static const QByteArray countMember = QByteArrayLiteral(",\"tipsTimes\":\"");
    const QByteArray count = QByteArray::number(requestTipsTimes);
    QByteArray body;
    // The 9 is an eight-digit day and its closing quote, the 1 the count's closing quote, so the
    // appends below need no further allocation.
    body.reserve(m_answerHead.size() + dayMember.size() + 9 + countMember.size() + count.size() + 1 + kAnswerTail.size());
    body += m_answerHead;
    // The day is inserted without escaping, so today must be plain digits.
    if (!givesDay)
        body.append(dayMember).append(today.toLatin1()).append('"');
    if (!givesCount)
        body.append(countMember).append(count).append('"');
    return body.append(kAnswerTail);
}

// Applies to one tip the rules that TipCatalogue::choose otherwise applies through its buckets and
// Offer::offers. A changed rule must be changed in both, or a tip repeated by chooseToday would
// follow other rules than a newly drawn one. The weight is not looked at here.
bool TipDocument::offeredTo(const TipRequest &request, const QString &today) const
{
    if (!m_enabled)
        return false;
    if ((m_users == Users::New && !request.newUser) || (m_users == Users::Existing && request.newUser))
        return false;
    // Days of eight digits, year first, sort as text the way they sort in time: "20240131" comes
    // before "20240201". Both the first and the last day are included.
    if ((!m_firstDay.isEmpty() && today < m_firstDay) || (!m_lastDay.isEmpty() && today > m_lastDay))
        return false;
    // The limit itself is still allowed: with a maximum of 3, a request that reports 3 gets the
    // tip and one that reports 4 does not.
    if (m_maxTipsTimes && request.tipsTimes > *m_maxTipsTimes)
        return false;
    // All three lists must accept the request. The casts widen the request's numbers to the lists'
    // element type, which the template needs to be the same on both sides.
    return anyOrContains(m_templateTypes, qint64(request.templateType))
           && anyOrContains(m_channelTypes, qint64(request.channelType))
           && anyOrContains(m_sonChannelTypes, request.sonChannelType);
}

} // namespace zotipsd
