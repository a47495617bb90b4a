/*
 * Reads the per-user remind records of an XML file into a map, answers for one user whether a tip
 * may be requested or shown, and writes the whole map back on request. The constructor prepares
 * the folder and the file before loading, so the other methods work on the map alone. mayRequest
 * judges by the stored item and publishes what it found through remindTimes, isToday and
 * todayPropertyTag. checkAndRecord judges one offered tip and then lets record update the item. A
 * caller has to call save for a recorded offer or a dropped month to reach the file.
 */
#include "remindstore.h"

#include "remindclock.h"

#include "hostapi/lxutility/lxutility.h"
#include "hostapi/lxutility/lxxmldocument.h"
#include "hostapi/lxutility/lxxmlelement.h"

namespace {

const LxWString rootName = u"remind";
const LxWString itemName = u"item";
const LxWString uidKey = u"uid";
const LxWString propertyTagKey = u"propertyTag";
const LxWString validTagDateKey = u"validTagDate";
const LxWString lastTickCountKey = u"lastTickCount";
const LxWString remindCountKey = u"remindCount";
const LxWString monthKey = u"month";
const LxWString intervalKey = u"interval";

LxWString toHost(const QString &text)
{
    return text.toStdU16String();
}

QString attributeText(const LxXmlElement &element, const LxWString &name)
{
    return QString::fromStdU16String(element.attribute(name));
}

RemindItem readItem(const LxXmlElement &element)
{
    RemindItem item;
    item.propertyTag = attributeText(element, propertyTagKey);
    item.validTagDate = attributeText(element, validTagDateKey);
    item.lastTickCount = attributeText(element, lastTickCountKey);
    item.remindCount = attributeText(element, remindCountKey);
    item.month = attributeText(element, monthKey);
    // Text that is not an unsigned decimal number reads as 0.
    item.interval = static_cast<qint32>(attributeText(element, intervalKey).toUInt());
    return item;
}

void writeItem(LxXmlElement &element, quint64 uid, const RemindItem &item)
{
    element.setAttribute(uidKey, toHost(QString::number(uid)));
    element.setAttribute(propertyTagKey, toHost(item.propertyTag));
    element.setAttribute(validTagDateKey, toHost(item.validTagDate));
    element.setAttribute(lastTickCountKey, toHost(item.lastTickCount));
    element.setAttribute(remindCountKey, toHost(item.remindCount));
    element.setAttribute(monthKey, toHost(item.month));
    element.setAttribute(intervalKey, toHost(QString::number(item.interval)));
}

// Only a text that reads back as a document reaches the file, and the file is replaced atomically.
void writeDocument(const LxXmlElement &root, const QString &path)
{
    LxWString text;
    if (!LxXmlDocument::saveToWString(&root, text))
        return;
    LxXmlDocument document;
    if (document.loadFromString(text))
        document.saveToFile(toHost(path));
}

} // namespace

RemindStore::RemindStore(quint64 uid, const QString &baseName)
    : m_uid(uid)
{
    // The folder name is joined on without a separator, so the business path has to end with one.
    const QString folder = QString::fromStdU16String(LxUtility::AppDataPath::GetBusinessPath())
                           + QStringLiteral("doziredera/");
    if (!LxUtility::ufile::CheckDirectoryExist(toHost(folder)))
        LxUtility::ufile::CreateAllDirectory(toHost(folder));
    m_path = folder + baseName + QStringLiteral(".xml");
    // Only a missing file is created here; one that exists but cannot be parsed is left as it is,
    // and load then leaves the map empty.
    if (!LxUtility::ufile::FileExist(toHost(m_path)))
        createEmptyFile();
    load();
}

void RemindStore::load()
{
    LxXmlDocument document;
    if (!document.loadFromFile(toHost(m_path)))
        return;
    const LxXmlElement *root = document.elementByPath(rootName);
    if (!root)
        return;
    const int count = root->childCount();
    for (int index = 0; index < count; ++index) {
        const LxXmlElement *child = root->child(index);
        // A null child ends the reading, and the items read so far stay.
        if (!child)
            break;
        // An id that is not a number reads as 0, so such items all share the key 0.
        const quint64 uid = attributeText(*child, uidKey).toULongLong();
        // save writes the ids in ascending order, so the end is the right hint for each next one.
        // Ids in another order still land correctly, and of two items with the same id the later
        // wins: 5, 9, 5 leaves two entries, with the second 5 kept.
        m_items.insert_or_assign(m_items.end(), uid, readItem(*child));
    }
}

void RemindStore::createEmptyFile() const
{
    writeDocument(LxXmlElement(rootName), m_path);
}

void RemindStore::save() const
{
    LxXmlElement root(rootName);
    for (const auto &[uid, item] : m_items) {
        auto *element = new LxXmlElement(itemName);
        root.addChild(element);
        writeItem(*element, uid, item);
    }
    writeDocument(root, m_path);
}

bool RemindStore::mayRequest()
{
    const auto found = m_items.find(m_uid);
    if (found == m_items.end()) {
        m_remindTimes = 1;
        return true;
    }
    const RemindItem &item = found->second;
    // Any month other than the current one drops the item, not only an earlier one, so the remind
    // count starts over with each month.
    if (item.month.toUInt() != static_cast<quint32>(zdr::currentMonth())) {
        m_remindTimes = 1;
        // The erase destroys what the reference item points to, so nothing after it on this path
        // may use item.
        m_items.erase(found);
        m_isToday = false;
        return true;
    }
    m_remindTimes = static_cast<qint32>(item.remindCount.toUInt());
    m_isToday = zdr::isDateToday(item.validTagDate);
    // An item whose date is not today allows the request without looking at the interval.
    if (!m_isToday)
        return true;
    m_todayPropertyTag = item.propertyTag;
    // The interval stored with the item decides here, while checkAndRecord uses the one its caller
    // passes.
    return zdr::intervalElapsed(item.lastTickCount, item.interval);
}

bool RemindStore::checkAndRecord(const QString &tag, const QString &validTagDate, qint32 intervalDays)
{
    bool allowed = true;
    const auto found = m_items.find(m_uid);
    // Only a repeat of the recorded tag has to wait for the interval; another tag, or a user
    // without an item, is allowed at once. The check has to come before record, which overwrites
    // lastTickCount with the present time. A refused offer is recorded too, so it restarts the
    // wait and raises the count.
    if (found != m_items.end() && found->second.propertyTag == tag)
        allowed = zdr::intervalElapsed(found->second.lastTickCount, intervalDays);
    record(tag, validTagDate, intervalDays);
    return allowed;
}

void RemindStore::record(const QString &tag, const QString &validTagDate, qint32 intervalDays)
{
    // A new item starts from an empty count, which reads as 0, so it is recorded with "1".
    RemindItem &item = m_items[m_uid];
    item.propertyTag = tag;
    item.validTagDate = validTagDate;
    item.lastTickCount = QString::number(zdr::nowSeconds());
    // The count is kept as decimal text: "3" becomes "4", and text that is not a number continues
    // with "1".
    item.remindCount = QString::number(item.remindCount.toUInt() + 1u);
    item.month = QString::number(zdr::currentMonth());
    item.interval = intervalDays;
}

qint32 RemindStore::remindTimes() const
{
    return m_remindTimes;
}

bool RemindStore::isToday() const
{
    return m_isToday;
}

QString RemindStore::todayPropertyTag() const
{
    return m_todayPropertyTag;
}

const QString &RemindStore::path() const
{
    return m_path;
}

const std::map<quint64, RemindItem> &RemindStore::items() const
{
    return m_items;
}
