// SPDX-License-Identifier: Apache-2.0
#include "tipadmin.h"

#include "auditlog.h"
#include "campaigncomparison.h"
#include "checkedpictures.h"
#include "popuppreview.h"
#include "serverclock.h"
#include "tipdocument.h"
#include "tipstore.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

namespace zotipsd {

namespace {

TipAdmin::Answer error(int status, const QString &why)
{
    return {status, QJsonObject{{QStringLiteral("error"), why}}};
}

// The document, or the answer that says everything wrong with it: the first reason as "error",
// and each member's in "errors".
std::optional<TipDocument> readDocument(const QByteArray &text, TipAdmin::Answer *refusal)
{
    // A text that parses but is no object, such as [1], leaves parseError at NoError and gets the
    // fixed reason. Broken text gets the parser's own message.
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(text, &parseError);
    if (!json.isObject()) {
        *refusal = error(400, parseError.error == QJsonParseError::NoError ? QStringLiteral("a tip document is a JSON object")
                                                                          : parseError.errorString());
        return std::nullopt;
    }
    TipDocument::Errors errors;
    std::optional<TipDocument> tip = TipDocument::fromJson(json.object(), errors);
    if (!tip) {
        QJsonArray list;
        for (const TipDocument::MemberError &member : errors)
            list.append(QJsonObject{{QStringLiteral("member"), member.member}, {QStringLiteral("error"), member.text()}});
        *refusal = {400, QJsonObject{{QStringLiteral("error"), errors.value(0).text()}, {QStringLiteral("errors"), list}}};
    }
    return tip;
}

// The document as a save takes it: within its bound, and with no id of its own.
std::optional<TipDocument> readDocumentToSave(const QByteArray &text, TipAdmin::Answer *refusal)
{
    std::optional<TipDocument> tip = readDocument(text, refusal);
    if (!tip)
        return std::nullopt;
    // The size is judged here and not in readDocument, so previewTip, which calls readDocument
    // directly, also draws a document that is too large to save.
    if (const QString tooLarge = tip->sizeError(); !tooLarge.isEmpty()) {
        *refusal = error(413, tooLarge);
        return std::nullopt;
    }
    // An id in the posted text is dropped: addTip takes the one the store gives, updateTip the one
    // it is called with.
    tip->id = 0;
    return tip;
}

// Lines count from 1. In "[\n{},\nx]" the x is at offset 6 with two line ends before it, so the
// answer is 3.
int lineAt(const QByteArray &text, qsizetype offset)
{
    return 1 + int(text.left(offset).count('\n'));
}

// The line on which each member of the top-level array starts.
QList<int> arrayMemberLines(const QByteArray &text)
{
    // QJsonDocument keeps no positions, so the text is scanned a second time for them. This relies
    // on readImport having parsed the text without error first, so the brackets are known to
    // balance. For "[{"a":[1,2]},\n 5]" the result is 1 and 2.
    QList<int> lines;
    int depth = 0;
    int line = 1;
    bool inText = false;
    bool escaped = false;
    bool expectMember = false;
    for (const char c : text) {
        if (c == '\n')
            ++line;
        if (inText) {
            escaped = !escaped && c == '\\';
            inText = escaped || c != '"';
            continue;
        }
        // This comes before the brackets are counted, because a member that itself begins with '{'
        // or '[' clears expectMember below. The test for ']' keeps an empty array from yielding a
        // line.
        if (expectMember && !QChar::isSpace(uchar(c)) && c != ']') {
            lines.append(line);
            expectMember = false;
        }
        // Only the outermost '[' and the commas at depth 1 announce a member. The comma in
        // [{"a":1,"b":2}] is met at depth 2, so that array has one member.
        if (c == '"')
            inText = true;
        else if (c == '[' || c == '{')
            expectMember = ++depth == 1 && c == '[';
        else if (c == ']' || c == '}')
            --depth;
        else if (c == ',' && depth == 1)
            expectMember = true;
    }
    return lines;
}

// Each document with the line it starts on, or the first error with its line.
std::optional<QList<QPair<int, QJsonValue>>> readImport(const QByteArray &text, QString *why)
{
    QList<QPair<int, QJsonValue>> documents;
    // The first character that is not white space picks the format. Only this test uses the
    // trimmed text: the parser and the line counts get the whole of it, so blank lines at the top
    // still count.
    if (text.trimmed().startsWith('[')) {
        QJsonParseError parseError;
        const QJsonDocument json = QJsonDocument::fromJson(text, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            *why = QStringLiteral("line %1: %2").arg(lineAt(text, parseError.offset)).arg(parseError.errorString());
            return std::nullopt;
        }
        const QJsonArray array = json.array();
        const QList<int> lines = arrayMemberLines(text);
        for (qsizetype i = 0; i < array.size(); ++i)
            documents.append({lines.value(i), array.at(i)});
        return documents;
    }
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).trimmed().isEmpty())
            continue;
        QJsonParseError parseError;
        const QJsonDocument json = QJsonDocument::fromJson(lines.at(i), &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            *why = QStringLiteral("line %1: %2").arg(i + 1).arg(parseError.errorString());
            return std::nullopt;
        }
        // A line of valid JSON that is no object, such as [1] below a first document, goes on as a
        // null value. importTips then refuses it with its line number.
        documents.append({int(i + 1), json.isObject() ? QJsonValue(json.object()) : QJsonValue()});
    }
    return documents;
}

// Over several days the distinct sessions are those of the days still kept, which it names (null
// where none is kept); the counts are of every day.
QJsonObject figuresObject(const TipFigures &figures, const QString &day)
{
    QJsonObject object{{QStringLiteral("pop"), figures.pop},           {QStringLiteral("click"), figures.click},
                       {QStringLiteral("close"), figures.close},       {QStringLiteral("disappear"), figures.disappear},
                       {QStringLiteral("sessions"), figures.sessions}};
    // An empty day asks for the whole time. Only then are the two span members present, so a
    // caller that asked for one day must not expect them.
    if (day.isEmpty()) {
        const auto dayOrNull = [](const QString &day) { return day.isEmpty() ? QJsonValue() : QJsonValue(day); };
        object.insert(QStringLiteral("sessionsFirstDay"), dayOrNull(figures.sessionsFirstDay));
        object.insert(QStringLiteral("sessionsLastDay"), dayOrNull(figures.sessionsLastDay));
    }
    return object;
}

// The keys are the suffixes storedImageName lets through, in lower case since the lookup minds
// case. A new key must also fit the three or four letters isStoredImageName accepts, or previewTip
// will not look up images stored under it.
const QHash<QString, QByteArray> &imageTypes()
{
    static const QHash<QString, QByteArray> types = {
        {QStringLiteral("png"), "image/png"},   {QStringLiteral("jpg"), "image/jpeg"},
        {QStringLiteral("jpeg"), "image/jpeg"}, {QStringLiteral("gif"), "image/gif"},
        {QStringLiteral("bmp"), "image/bmp"},   {QStringLiteral("webp"), "image/webp"},
    };
    return types;
}

} // namespace

TipAdmin::Answer TipAdmin::storeFailed() const
{
    return error(503, QStringLiteral("the database is not available: %1").arg(m_store.lastError()));
}

// A save the store refused for another tip's tag and number, or could not make.
TipAdmin::Answer TipAdmin::saveFailed(const QJsonObject &document, const QString &where) const
{
    // This asks about the write that has just failed, so no other save may come between that write
    // and this call. A holder of 0 means that no name was in the way and the store itself failed,
    // which is a 503 and not a 409.
    const TakenName taken = m_store.lastTakenName();
    if (taken.tip == 0)
        return storeFailed();
    return error(409, where + nameTakenError(taken.tip, document.value(QStringLiteral("propertyTag")).toString(),
                                             document.value(QStringLiteral("propertyTagNum")).toString()));
}

QString TipAdmin::nameTakenError(qint64 holder, const QString &tag, const QString &num)
{
    // The tag and number go in through one arg call, which fills both places at once. With a call
    // for each, a tag containing "%3" would have the number put inside it.
    return QStringLiteral("tip %1 already has the tag \"%2\" and number \"%3\", and two tips of one tag and number would have "
                          "their figures counted together").arg(holder).arg(tag, num);
}

TipAdmin::Answer TipAdmin::addTip(const QByteArray &document)
{
    Answer refusal;
    std::optional<TipDocument> tip = readDocumentToSave(document, &refusal);
    if (!tip)
        return refusal;
    // The same object is written to the store and to the audit, so the entry shows exactly what
    // was handed over for saving.
    const QJsonObject stored = tip->toJson();
    std::optional<qint64> id;
    // The insert and its audit entry share one transaction. The function returns false when either
    // fails, so that no tip is added without its entry.
    const bool done = m_store.inTransaction([&] {
        id = m_store.insertTip(stored);
        return id && AuditLog(m_store).record(m_who, QStringLiteral("tip.add"), AuditLog::tipSubject(*id), {}, stored);
    });
    // The id tells the failures apart. Without one the insert did not succeed, perhaps for a taken
    // name; with one, the audit entry or the transaction failed, which is the store's trouble.
    if (!done)
        return id ? storeFailed() : saveFailed(stored);
    // The id is set only now, so the stored and audited document is without it while the answer
    // carries it.
    tip->id = *id;
    return {201, tip->toJson()};
}

TipAdmin::Answer TipAdmin::updateTip(qint64 id, const QByteArray &document)
{
    Answer refusal;
    std::optional<TipDocument> tip = readDocumentToSave(document, &refusal);
    if (!tip)
        return refusal;
    // The change ignores the stored document: an edit replaces it whole, and nothing from the old
    // one is merged in. The old one is still read, for the audit and to find out whether the tip
    // exists.
    return changeTip(id, QStringLiteral("tip.edit"), [&tip](const QJsonObject &) { return tip->toJson(); },
                     [this, id](const QJsonObject &next) { return m_store.updateTip(id, next); });
}

// The stored document read, changed and written in one transaction with the entry that records
// both.
TipAdmin::Answer TipAdmin::changeTip(qint64 id, const QString &what, const std::function<QJsonObject(const QJsonObject &stored)> &change,
                                     const std::function<std::optional<bool>(const QJsonObject &next)> &write)
{
    // Each optional has three states. For stored, no value means the read failed or never ran, and
    // an empty object means there is no such tip. For found, no value means the write failed or
    // was not reached, and false means it met no tip to change.
    std::optional<QJsonObject> stored;
    std::optional<bool> found;
    QJsonObject next;
    const bool done = m_store.inTransaction([&] {
        stored = m_store.tip(id);
        if (!stored || stored->isEmpty())
            return false;
        // The id is taken out so that the change and both audited documents are without it; the
        // audit has it in the subject. It is put back only in the answer.
        stored->remove(QStringLiteral("id"));
        next = change(*stored);
        found = write(next);
        return found && *found && AuditLog(m_store).record(m_who, what, AuditLog::tipSubject(id), *stored, next);
    });
    // The order of these tests matters. Once stored is known to hold a tip, a missing found can
    // only mean that the write did not succeed, and only then may saveFailed ask which name was
    // taken.
    if (!stored)
        return storeFailed();
    if (stored->isEmpty() || (found && !*found))
        return error(404, QStringLiteral("no tip %1").arg(id));
    // If found is set, the write went through and the audit entry or the transaction failed, so a
    // taken name is not the cause.
    if (!done)
        return found ? storeFailed() : saveFailed(next);
    next.insert(QStringLiteral("id"), id);
    return {200, next};
}

TipAdmin::Answer TipAdmin::listTips()
{
    return documents(m_store.tips());
}

TipAdmin::Answer TipAdmin::documents(const std::optional<QList<QJsonObject>> &tips) const
{
    // No value is a failed read and gives 503, while an empty list is a good answer: 200 with an
    // empty array.
    if (!tips)
        return storeFailed();
    QJsonArray list;
    for (const QJsonObject &tip : *tips)
        list.append(tip);
    return {200, list};
}

TipAdmin::Answer TipAdmin::importTips(const QByteArray &text)
{
    // Every document is parsed, measured and compared with the earlier ones before the transaction
    // begins, so a fault found in this part ends the import with nothing written.
    QString why;
    const std::optional<QList<QPair<int, QJsonValue>>> documents = readImport(text, &why);
    if (!documents)
        return error(400, why);
    if (documents->isEmpty())
        return error(400, QStringLiteral("the file holds no tip document"));
    QList<QJsonObject> tips;
    // Maps each tag and number to the line that first had it. Lines count from 1, so the 0 that
    // value() gives for an unknown key means not seen yet.
    QHash<QByteArray, int> lineOfName;
    for (const auto &[line, value] : *documents) {
        std::optional<TipDocument> tip = value.isObject() ? TipDocument::fromJson(value.toObject(), &why) : std::nullopt;
        if (!tip)
            return error(400, QStringLiteral("line %1: %2").arg(line).arg(value.isObject() ? why : QStringLiteral("a tip document is a JSON object")));
        if (const QString tooLarge = tip->sizeError(); !tooLarge.isEmpty())
            return error(413, QStringLiteral("line %1: %2").arg(line).arg(tooLarge));
        // A clash inside the file is caught here, where both lines can be named. A clash with a
        // tip already stored is left to the store and is answered after the transaction.
        if (const int first = lineOfName.value(tip->identity()); first > 0) {
            return error(409, QStringLiteral("line %1: line %2 has the same tag \"%3\" and number \"%4\", and two tips of one tag and "
                                             "number would have their figures counted together")
                                  .arg(line).arg(first).arg(tip->propertyTag(), tip->propertyTagNum()));
        }
        lineOfName.insert(tip->identity(), line);
        // Ids in the file are dropped as well, so an import adds new tips and does not overwrite
        // those with the same ids.
        tip->id = 0;
        tips.append(tip->toJson());
    }
    std::optional<QList<qint64>> ids;
    const bool done = m_store.inTransaction([&] {
        // The ids must come back in the order of the documents, because the loop below pairs the
        // i-th id with the i-th document for the audit.
        ids = m_store.insertTips(tips);
        if (!ids)
            return false;
        AuditLog audit(m_store);
        for (qsizetype i = 0; i < ids->size(); ++i) {
            if (!audit.record(m_who, QStringLiteral("tip.add"), AuditLog::tipSubject(ids->at(i)), {}, tips.at(i)))
                return false;
        }
        return true;
    });
    // Without ids the insert itself failed or was never reached. With ids but not done, an audit
    // entry or the transaction failed, and no line is to blame.
    if (!done && !ids) {
        const int refused = m_store.lastTakenName().document;
        return refused < 0 ? storeFailed() : saveFailed(tips.at(refused), QStringLiteral("line %1: ").arg(documents->at(refused).first));
    }
    if (!done)
        return storeFailed();
    QJsonArray idList;
    for (const qint64 id : *ids)
        idList.append(id);
    return {201, QJsonObject{{QStringLiteral("imported"), idList.size()}, {QStringLiteral("ids"), idList}}};
}

TipAdmin::Answer TipAdmin::addImage(const QString &name, const QByteArray &bytes, const PictureCheck::Result &checked,
                                    const QString &publicUrl)
{
    // The caller has checked the bytes already. The status is picked by size alone: a refused
    // picture above the limit gives 413, and one within it 400.
    if (!checked.error.isEmpty())
        return error(bytes.size() > kMaxImageBytes ? 413 : 400, checked.error);
    const QString stored = storedImageName(name, bytes);
    const bool done = m_store.inTransaction([&] {
        // The audit keeps the type and the size of the image, not its bytes.
        return m_store.putImage(stored, {contentTypeOf(stored), bytes})
               && AuditLog(m_store).record(m_who, QStringLiteral("image.add"), AuditLog::imageSubject(stored), {},
                                           {{QStringLiteral("contentType"), QString::fromLatin1(contentTypeOf(stored))},
                                            {QStringLiteral("bytes"), bytes.size()}});
    });
    if (!done)
        return storeFailed();
    // The checked picture is kept only after the transaction succeeded, so previewTip does not
    // find one there for an image whose storing failed.
    if (m_pictures)
        m_pictures->keep(stored, checked);
    return {201, QJsonObject{{QStringLiteral("url"), publicUrl + QStringLiteral("/img/") + stored}}};
}

TipAdmin::Answer TipAdmin::figures(const QString &tag, const QString &num, const QString &day)
{
    // An empty day is allowed and means all days; only a day that is given must have the right
    // form.
    if (!day.isEmpty() && !isDayText(day))
        return error(400, QStringLiteral("a day has eight digits: YYYYMMDD"));
    const std::optional<TipFigures> figures = m_store.figures(tag, num, day);
    if (!figures)
        return storeFailed();
    return {200, figuresObject(*figures, day)};
}

TipAdmin::Answer TipAdmin::tagFigures(const QString &tag, const QString &day)
{
    if (!day.isEmpty() && !isDayText(day))
        return error(400, QStringLiteral("a day has eight digits: YYYYMMDD"));
    const std::optional<QStringList> numbers = m_store.numbersOfTag(tag);
    if (!numbers)
        return storeFailed();
    QJsonArray list;
    // The figures are read once for each number, and one failed read fails the whole answer, so a
    // caller does not take a short list for a full one.
    for (const QString &num : *numbers) {
        const std::optional<TipFigures> figures = m_store.figures(tag, num, day);
        if (!figures)
            return storeFailed();
        QJsonObject entry = figuresObject(*figures, day);
        entry.insert(QStringLiteral("num"), num);
        list.append(entry);
    }
    return {200, list};
}

TipAdmin::Answer TipAdmin::setEnabled(qint64 id, bool enabled)
{
    // Only "enabled" is written, so that a tip whose tag and number another tip shares (stored
    // before that was refused) can still be disabled.
    return changeTip(id, enabled ? QStringLiteral("tip.enable") : QStringLiteral("tip.disable"),
                     [enabled](QJsonObject document) {
                         // The parameter is a copy, so setting the member leaves the stored
                         // document as it was for the audit's "before". The result serves as the
                         // audit's "after" and as the answer.
                         document.insert(QStringLiteral("enabled"), enabled);
                         return document;
                     },
                     [this, id, enabled](const QJsonObject &) { return m_store.setTipEnabled(id, enabled); });
}

TipAdmin::Answer TipAdmin::deleteTip(qint64 id)
{
    std::optional<QJsonObject> stored;
    const bool done = m_store.inTransaction([&] {
        stored = m_store.tip(id);
        if (!stored || stored->isEmpty())
            return false;
        // As in changeTip, the audited document goes without its id, which the subject carries.
        // The empty last argument of the entry says that nothing follows it.
        stored->remove(QStringLiteral("id"));
        const std::optional<bool> found = m_store.deleteTip(id);
        return found && *found && AuditLog(m_store).record(m_who, QStringLiteral("tip.delete"), AuditLog::tipSubject(id), *stored, {});
    });
    if (stored && stored->isEmpty())
        return error(404, QStringLiteral("no tip %1").arg(id));
    if (!done)
        return storeFailed();
    return {200, QJsonObject{{QStringLiteral("deleted"), id}}};
}

// The smallest whole number above every number of the tag a tip has, in the archive too, or its
// figures have: a copy given it counts no one else's figures.
std::optional<QString> TipAdmin::nextFreeNumber(const QString &tag, const QList<QJsonObject> &tips, const QList<QJsonObject> &archived)
{
    // Figures can exist under a number no document holds any more, so the numbers that have
    // figures are gathered first and those of the documents are added to them.
    const std::optional<QStringList> withFigures = m_store.numbersOfTag(tag);
    if (!withFigures)
        return std::nullopt;
    QStringList taken = *withFigures;
    for (const QList<QJsonObject> *documents : {&tips, &archived}) {
        for (const QJsonObject &document : *documents) {
            // The number goes through QVariant because toString() on a JSON value that holds a
            // number gives an empty string; this way 7 and "7" both count.
            if (document.value(QStringLiteral("propertyTag")).toString() == tag)
                taken.append(document.value(QStringLiteral("propertyTagNum")).toVariant().toString());
        }
    }
    // Numbers that are not whole, such as "b2", are passed over. From "3", "7" and "b2" the result
    // is 8. Where no number counts, the start at 0 makes the first one 1.
    qint64 highest = 0;
    for (const QString &num : taken) {
        bool isNumber = false;
        const qint64 value = num.toLongLong(&isNumber);
        if (isNumber)
            highest = std::max(highest, value);
    }
    return QString::number(highest + 1);
}

TipAdmin::Answer TipAdmin::duplicateTip(qint64 id)
{
    const std::optional<QList<QJsonObject>> tips = m_store.tips();
    // The archive is read only if the first read succeeded, so the one test below covers both.
    const std::optional<QList<QJsonObject>> archived = tips ? m_store.archivedTips() : std::nullopt;
    if (!archived)
        return storeFailed();
    const auto original = std::find_if(tips->cbegin(), tips->cend(), [id](const QJsonObject &document) {
        return document.value(QStringLiteral("id")).toInteger() == id;
    });
    if (original == tips->cend())
        return error(404, QStringLiteral("no tip %1").arg(id));
    const std::optional<QString> number = nextFreeNumber(original->value(QStringLiteral("propertyTag")).toString(), *tips, *archived);
    if (!number)
        return storeFailed();
    QJsonObject copy = *original;
    copy.remove(QStringLiteral("id"));
    copy.insert(QStringLiteral("propertyTagNum"), *number);
    copy.insert(QStringLiteral("enabled"), false);
    // The copy goes through addTip like a posted document: it is validated and measured again,
    // recorded as "tip.add", and refused with 409 if its number has been taken in the meantime.
    return addTip(QJsonDocument(copy).toJson(QJsonDocument::Compact));
}

TipAdmin::Answer TipAdmin::campaign(const QString &tag, const QString &firstDay, const QString &lastDay, qint64 from, qint64 to)
{
    const std::optional<QList<QJsonObject>> documents = m_store.tips();
    const std::optional<QList<DayFigures>> figures = m_store.figuresBetween(tag, firstDay, lastDay);
    const std::optional<QHash<QString, SessionFigures>> sessions = m_store.sessionFigures(tag, firstDay, lastDay);
    const std::optional<QList<TipChange>> changes = m_store.changesBetween(tag, from, to);
    // This count is worked out from the session figures, so it is asked for only when those were
    // read. Any one failed read fails the whole answer.
    const std::optional<qint64> campaignSessions = sessions ? m_store.campaignSessions(tag, firstDay, lastDay, *sessions) : std::nullopt;
    if (!documents || !figures || !sessions || !changes || !campaignSessions)
        return storeFailed();
    QList<TipDocument> tips;
    for (const QJsonObject &document : *documents) {
        // A stored document that TipDocument does not accept is left out without a word, so a tag
        // whose tips are all of that kind is answered with 404 too.
        std::optional<TipDocument> tip = TipDocument::fromJson(document, nullptr);
        if (tip && tip->propertyTag() == tag)
            tips.append(std::move(*tip));
    }
    if (tips.isEmpty())
        return error(404, QStringLiteral("no tip has the tag %1").arg(tag));
    // One comparison per group of variants, each named by its first tip.
    QJsonArray groups;
    // These point into tips, which must not grow or be reordered from here on. With variants A1
    // and A2 and an unrelated B, the loop anchors A1, skips A2 and anchors B, which makes two
    // groups.
    QList<const TipDocument *> anchors;
    for (const TipDocument &tip : tips) {
        const bool grouped = std::any_of(anchors.cbegin(), anchors.cend(), [&tip](const TipDocument *anchor) {
            return CampaignComparison::areVariants(*anchor, tip);
        });
        if (grouped)
            continue;
        anchors.append(&tip);
        // The comparison is given all tips of the tag. Those that belong to another group come
        // back marked kOtherGroup and are filtered out below, as they appear under their own
        // anchor.
        CampaignComparison comparison = CampaignComparison::of(tip, tips, {firstDay, lastDay}, *figures, *sessions, *changes);
        QJsonArray members;
        for (const QJsonValue &row : comparison.toJson().value(QStringLiteral("tips")).toArray()) {
            if (row.toObject().value(QStringLiteral("why")).toString() != CampaignComparison::kOtherGroup)
                members.append(row);
        }
        groups.append(QJsonObject{{QStringLiteral("comparisons"), comparison.comparisons}, {QStringLiteral("tips"), members}});
    }
    return {200, QJsonObject{{QStringLiteral("tag"), tag}, {QStringLiteral("firstDay"), firstDay}, {QStringLiteral("lastDay"), lastDay},
                             {QStringLiteral("sessions"), *campaignSessions}, {QStringLiteral("test"), CampaignComparison::testWords()},
                             {QStringLiteral("groups"), groups}}};
}

TipAdmin::Answer TipAdmin::archivedTips()
{
    return documents(m_store.archivedTips());
}

TipAdmin::Answer TipAdmin::restoreTip(qint64 id)
{
    const std::optional<QList<QJsonObject>> archived = m_store.archivedTips();
    if (!archived)
        return storeFailed();
    const auto tip = std::find_if(archived->cbegin(), archived->cend(), [id](const QJsonObject &document) {
        return document.value(QStringLiteral("id")).toInteger() == id;
    });
    if (tip == archived->cend())
        return error(404, QStringLiteral("no archived tip %1").arg(id));
    // What is audited and answered is built here from the archived copy and not read again after
    // the restore, so these two changes must stay in step with what the store's restoreTip does.
    QJsonObject document = *tip;
    document.remove(QStringLiteral("archivedAt"));
    document.insert(QStringLiteral("enabled"), false);
    std::optional<bool> restored;
    const bool done = m_store.inTransaction([&] {
        restored = m_store.restoreTip(id);
        return restored && *restored && AuditLog(m_store).record(m_who, QStringLiteral("tip.restore"), AuditLog::tipSubject(id), {}, document);
    });
    // The list was read before the transaction, so the tip may have left the archive since; that
    // is answered like an unknown id.
    if (restored && !*restored)
        return error(404, QStringLiteral("no archived tip %1").arg(id));
    if (!done)
        return restored ? storeFailed() : saveFailed(*tip);
    return {200, document};
}

std::optional<TipAdmin::ImageUse> TipAdmin::imageUse()
{
    const std::optional<QStringList> names = m_store.imageNames();
    const std::optional<QList<QJsonObject>> tips = names ? m_store.tips() : std::nullopt;
    const std::optional<QList<QJsonObject>> archived = tips ? m_store.archivedTips() : std::nullopt;
    if (!archived)
        return std::nullopt;
    ImageUse use;
    // Every stored image gets an entry first, so an image without users shows up with an empty
    // list. Below, find() adds nothing, so a picUrl naming an image that is not stored leaves no
    // entry.
    for (const QString &name : *names)
        use.insert(name, {});
    for (const QList<QJsonObject> *documents : {&*tips, &*archived}) {
        for (const QJsonObject &document : *documents) {
            // Only the path of the address counts, not its host: a tip that reaches the image
            // under another host name still counts as a user. Dropping the five characters of
            // "/img/" leaves the stored name.
            const QString path = QUrl(document.value(QStringLiteral("picUrl")).toString()).path();
            const auto used = use.find(path.startsWith(QLatin1String("/img/")) ? path.mid(5) : QString());
            if (used != use.end())
                used->append(document.value(QStringLiteral("id")).toInteger());
        }
    }
    return use;
}

TipAdmin::Answer TipAdmin::images()
{
    const std::optional<ImageUse> use = imageUse();
    if (!use)
        return storeFailed();
    QJsonArray list;
    // A QMap is walked in the order of its keys, which puts the images in order of name without a
    // sort.
    for (auto image = use->cbegin(); image != use->cend(); ++image) {
        QJsonArray users;
        for (const qint64 id : image.value())
            users.append(id);
        list.append(QJsonObject{{QStringLiteral("name"), image.key()}, {QStringLiteral("path"), QStringLiteral("/img/") + image.key()},
                                {QStringLiteral("usedBy"), users}});
    }
    return {200, list};
}

TipAdmin::Answer TipAdmin::deleteImage(const QString &name)
{
    const std::optional<ImageUse> use = imageUse();
    if (!use)
        return storeFailed();
    if (!use->contains(name))
        return error(404, QStringLiteral("no image %1 is stored").arg(name));
    if (!use->value(name).isEmpty()) {
        QStringList ids;
        for (const qint64 id : use->value(name))
            ids.append(QString::number(id));
        return error(409, QStringLiteral("tip %1 shows this image (archived tips count, as they may come back)").arg(ids.join(QStringLiteral(", "))));
    }
    // The uses were read before this transaction, so the image may be gone by now; false from the
    // store then gives the same 404 as above.
    std::optional<bool> deleted;
    const bool done = m_store.inTransaction([&] {
        deleted = m_store.deleteImage(name);
        return deleted && *deleted && AuditLog(m_store).record(m_who, QStringLiteral("image.delete"), AuditLog::imageSubject(name), {}, {});
    });
    if (deleted && !*deleted)
        return error(404, QStringLiteral("no image %1 is stored").arg(name));
    if (!done)
        return storeFailed();
    return {200, QJsonObject{{QStringLiteral("deleted"), name}}};
}

TipAdmin::Answer TipAdmin::previewTip(const QByteArray &document, PreviewTip &tip)
{
    Answer refusal;
    const std::optional<TipDocument> parsed = readDocument(document, &refusal);
    if (!parsed)
        return refusal;
    tip = PreviewTip::fromDocument(*parsed);
    const QString path = QUrl(tip.picUrl).path();
    const QString name = path.startsWith(QLatin1String("/img/")) ? path.mid(5) : QString();
    QJsonObject answer;
    // Only a name of the form storedImageName makes is looked up, so other addresses cost no read
    // of the store.
    if (isStoredImageName(name)) {
        std::optional<PictureCheck::Result> checked = m_pictures ? m_pictures->find(name) : std::nullopt;
        if (!checked) {
            // Stored through another server, or not kept: checked now, within the check's bound.
            const std::optional<StoredImage> image = m_store.image(name);
            // No value is a failed read. An image with empty bytes is treated as not stored, which
            // leaves checked unset.
            if (!image)
                return storeFailed();
            if (!image->bytes.isEmpty())
                checked = PictureCheck::check(image->bytes);
            // A refused picture is kept as well, with its error, so the next preview need not
            // check the same bytes again.
            if (checked && m_pictures)
                m_pictures->keep(name, *checked);
        }
        if (checked)
            tip.picture = checked->picture;
        if (checked && !checked->error.isEmpty())
            answer.insert(QStringLiteral("pictureError"), checked->error);
    }
    if (!tip.picUrl.isEmpty() && !tip.picture)
        answer.insert(QStringLiteral("note"), QStringLiteral("picUrl names no image stored here, so the preview shows the "
                                                             "picture the module shows when its download fails"));
    return {200, answer};
}

QString TipAdmin::storedImageName(const QString &name, const QByteArray &bytes)
{
    // A run of other characters becomes a single hyphen. "My cat!.PNG" gives the stem "My-cat-"
    // and the suffix "png"; "a.b.png" gives "a-b", since only the last dot parts off the suffix.
    // The cut to 40 must agree with isStoredImageName.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]+"));
    const QFileInfo file(name);
    QString stem = file.completeBaseName().replace(unsafe, QStringLiteral("-")).left(40);
    if (stem.isEmpty())
        stem = QStringLiteral("image");
    QString suffix = file.suffix().toLower();
    // The suffix is judged by the name, not by the bytes. One outside the table becomes "bin",
    // which contentTypeOf then serves as application/octet-stream.
    if (!imageTypes().contains(suffix))
        suffix = QStringLiteral("bin");
    // Sixteen hex digits are the first 64 bits of the hash. The same name and bytes give the same
    // stored name again.
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16));
    return QStringLiteral("%1-%2.%3").arg(stem, hash, suffix);
}

QByteArray TipAdmin::contentTypeOf(const QString &storedName)
{
    return imageTypes().value(QFileInfo(storedName).suffix(), QByteArrayLiteral("application/octet-stream"));
}

bool TipAdmin::isStoredImageName(const QString &name)
{
    // Must accept whatever storedImageName makes: a stem of up to 40 characters, 16 hex digits,
    // and a suffix from "png" to "jpeg". The stem may hold hyphens itself; the one before the hash
    // is found by the fixed length.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{1,40}-[0-9a-f]{16}\\.[a-z]{3,4}$"));
    return form.match(name).hasMatch();
}

} // namespace zotipsd
