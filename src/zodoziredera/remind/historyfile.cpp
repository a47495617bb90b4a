// SPDX-License-Identifier: Apache-2.0
#include "historyfile.h"

#include "datafolder.h"
#include "historylock.h"
#include "logrecord.h"

#include "hostapi/lxutility/lxutility.h"
#include "hostapi/lxutility/lxxmldocument.h"
#include "hostapi/lxutility/lxxmlelement.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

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

// A stored number that is not one reads as 0, so such an item counts as the oldest.
quint64 servedAt(const RemindItem &item)
{
    return item.lastTickCount.toULongLong();
}

qint64 utf8Size(const LxWString &text)
{
    qint64 bytes = 0;
    for (const char16_t unit : text)
        bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : QChar::isSurrogate(unit) ? 2 : 3;
    return bytes;
}

HistoryFile::Items itemsOf(const LxXmlDocument &document)
{
    HistoryFile::Items items;
    const LxXmlElement *root = document.elementByPath(rootName);
    if (!root)
        return items;
    const int count = root->childCount();
    for (int index = 0; index < count; ++index) {
        const LxXmlElement *child = root->child(index);
        if (!child)
            break;
        const quint64 uid = attributeText(*child, uidKey).toULongLong();
        items.insert_or_assign(items.end(), uid, readItem(*child));
    }
    return items;
}

// The XML declaration and the line breaks around the root, which the document text leaves to the
// file, and each item's indentation and line break, with room to spare.
constexpr qint64 kDeclarationBytes = 256;
constexpr qint64 kItemLayoutBytes = 8;

std::optional<LxWString> documentText(const HistoryFile::Items &items)
{
    LxXmlElement root(rootName);
    for (const auto &[uid, item] : items) {
        auto *element = new LxXmlElement(itemName);
        root.addChild(element);
        writeItem(*element, uid, item);
    }
    LxWString text;
    if (!LxXmlDocument::saveToWString(&root, text))
        return std::nullopt;
    return text;
}

qint64 fileBytes(quint64 uid, const RemindItem &item)
{
    LxXmlElement element(itemName);
    writeItem(element, uid, item);
    LxWString text;
    LxXmlDocument::saveToWString(&element, text);
    return utf8Size(text) + kItemLayoutBytes;
}

// The other users' ids, the most recently served first.
std::vector<quint64> othersByRecency(const HistoryFile::Items &items, quint64 uid)
{
    std::vector<std::pair<quint64, quint64>> others; // served at, uid
    others.reserve(items.size());
    for (const auto &[otherUid, item] : items) {
        if (otherUid != uid)
            others.emplace_back(servedAt(item), otherUid);
    }
    std::sort(others.begin(), others.end(), std::greater<>());
    std::vector<quint64> uids;
    uids.reserve(others.size());
    for (const auto &other : others)
        uids.push_back(other.second);
    return uids;
}

void dropOthersFrom(HistoryFile::Items &items, const std::vector<quint64> &others, std::size_t kept)
{
    if (kept >= others.size())
        return;
    for (std::size_t index = kept; index < others.size(); ++index)
        items.erase(others[index]);
    ZDR_LOG("RemindStore::save") << "history above " << toHost(QString::number(HistoryFile::kMaxItems))
                                 << " items or " << toHost(QString::number(HistoryFile::kMaxFileBytes))
                                 << " bytes: the " << toHost(QString::number(others.size() - kept))
                                 << " least recently served items of other users dropped";
}

void keepWithinItemBound(HistoryFile::Items &items, quint64 uid)
{
    if (items.size() <= HistoryFile::kMaxItems)
        return;
    const std::size_t ownItems = items.count(uid);
    dropOthersFrom(items, othersByRecency(items, uid), HistoryFile::kMaxItems - ownItems);
}

// The current user's item and the most recently served of the others that fit. False when the
// current user's item alone does not.
bool keepWithinByteBound(HistoryFile::Items &items, quint64 uid)
{
    qint64 bytes = kDeclarationBytes;
    const auto own = items.find(uid);
    if (own != items.end())
        bytes += fileBytes(uid, own->second);
    if (bytes > HistoryFile::kMaxFileBytes)
        return false;
    const std::vector<quint64> others = othersByRecency(items, uid);
    std::size_t kept = 0;
    for (; kept < others.size(); ++kept) {
        bytes += fileBytes(others[kept], items.at(others[kept]));
        if (bytes > HistoryFile::kMaxFileBytes)
            break;
    }
    dropOthersFrom(items, others, kept);
    return true;
}

// Past the bounded wait for another process's hold, the work goes on unlocked, which risks only what
// every save risked before locks were taken.
void logIfNotHeld(const HistoryLock &lock, const QString &path)
{
    if (lock.isHeld())
        return;
    ZDR_LOG("RemindStore::logIfNotHeld") << "history " << toHost(path) << " not locked (" << toHost(lock.failure())
                                         << "); going on without the lock";
}

// A link in the history's place could lead anywhere, and a save through it would write there; the
// link itself is replaced by the file instead.
bool removeLink(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return true;
    const QString target = info.symLinkTarget();
    const bool removed = QFile::remove(path);
    ZDR_LOG("RemindStore::removeLink") << "history " << toHost(path) << " is a link to " << toHost(target)
                                       << (removed ? "; replaced by a regular file" : "; cannot remove it, not saved");
    return removed;
}

// Only a text that reads back as a document reaches the file, and the file is replaced atomically.
bool writeDocument(const std::optional<LxWString> &text, const QString &path)
{
    LxXmlDocument document;
    if (!text || !document.loadFromString(*text) || !removeLink(path))
        return false;
    if (document.saveToFile(toHost(path)))
        return true;
    ZDR_LOG("RemindStore::writeDocument") << "history " << toHost(path) << " not written: " << document.saveError();
    return false;
}

// A history that stays as it is, unread or unwritten, is told of once per process, not at every join;
// once it reads again, a later fault is told of again.
QStringList s_reportedHistories;

bool firstReport(const QString &path)
{
    if (s_reportedHistories.contains(path))
        return false;
    s_reportedHistories.append(path);
    return true;
}

// The time of keeping aside, in UTC, so that the names sort from the oldest to the newest.
QString keptAsideName(const QString &path)
{
    const QString stem = path + QStringLiteral(".unreadable-")
                         + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmss.zzz"))
                         + QLatin1Char('Z');
    QString name = stem;
    for (int next = 2; next <= 9 && DiskEntry::at(name).kind() != DiskEntry::Kind::Missing; ++next)
        name = stem + QLatin1Char('-') + QString::number(next);
    return name;
}

std::filesystem::path fileSystemPath(const QString &path)
{
    return std::filesystem::path(path.toStdU16String());
}

} // namespace

HistoryFile::HistoryFile(quint64 uid, const QString &baseName)
    : m_uid(uid),
      m_businessFolder(QString::fromStdU16String(LxUtility::AppDataPath::GetBusinessPath())),
      m_path(m_businessFolder + QStringLiteral("doziredera/") + baseName + QStringLiteral(".xml"))
{
}

const QString &HistoryFile::path() const
{
    return m_path;
}

// The folder is made when missing; one that is not a real folder is left as it is, and with it the
// history.
bool HistoryFile::folderUsable() const
{
    const QString problem = zdr::dataFolderProblem(m_businessFolder, {QStringLiteral("doziredera")}, true);
    if (problem.isEmpty())
        return true;
    if (firstReport(m_path))
        ZDR_LOG("RemindStore::folderUsable") << "history " << toHost(m_path) << " neither read nor written: "
                                             << toHost(problem);
    return false;
}

bool HistoryFile::isMissing() const
{
    return DiskEntry::at(m_path).kind() == DiskEntry::Kind::Missing;
}

void HistoryFile::createEmpty() const
{
    const HistoryLock lock(m_path, kLockWaitMs);
    logIfNotHeld(lock, m_path);
    // Another process may have made it while this one waited: its history must not be emptied.
    if (isMissing())
        writeDocument(documentText({}), m_path);
}

HistoryFile::Items HistoryFile::read()
{
    FileRead read = readFile();
    reportUnread(read);
    m_lastRead.reset();
    if (read.state == FileState::Read && read.entry.kind() == DiskEntry::Kind::File
        && DiskEntry::at(m_path).isSameFileAs(read.entry))
        m_lastRead = read;
    return std::move(read.items);
}

HistoryFile::FileRead HistoryFile::readFile() const
{
    FileRead read;
    read.entry = DiskEntry::at(m_path);
    switch (read.entry.kind()) {
    case DiskEntry::Kind::Missing:
        return read;
    case DiskEntry::Kind::File:
        return readRegularFile(read);
    case DiskEntry::Kind::Link: {
        // Read through, since it may lead to the history; the save puts a regular file in its place.
        read.state = FileState::Read;
        const QFileInfo target(m_path);
        LxXmlDocument document;
        if (target.isFile() && target.size() <= kMaxFileBytes && document.loadFromFile(toHost(m_path)))
            read.items = itemsOf(document);
        return read;
    }
    case DiskEntry::Kind::Folder:
    case DiskEntry::Kind::Other:
    case DiskEntry::Kind::Unknown:
        break;
    }
    read.state = FileState::Untouchable;
    read.reason = QStringLiteral("it is ") + read.entry.description();
    return read;
}

HistoryFile::FileRead HistoryFile::readRegularFile(FileRead read) const
{
    read.state = FileState::Unreadable;
    if (read.entry.size() > kMaxFileBytes) {
        read.reason = QStringLiteral("it holds %1 bytes, above the bound of %2").arg(read.entry.size()).arg(kMaxFileBytes);
        return read;
    }
    LxXmlDocument document;
    const bool loaded = document.loadFromFile(toHost(m_path));
    if (loaded && document.elementByPath(rootName)) {
        read.state = FileState::Read;
        read.items = itemsOf(document);
        return read;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        read.reason = file.errorString();
        // Moved aside or replaced, it would be gone from whoever made it so.
        if (!QFileInfo(m_path).isWritable()) {
            read.state = FileState::Untouchable;
            read.reason += QStringLiteral(", and it cannot be written");
        }
    } else if (file.size() == 0) {
        // Nothing in it to lose.
        read.state = FileState::Read;
    } else {
        read.reason = loaded ? QStringLiteral("its root element is not \"remind\"")
                             : QStringLiteral("it is not a well-formed XML document");
    }
    return read;
}

// Every writer replaces the file whole by a rename, so another process's save puts a new file at the
// path: while the file read last stands there unchanged, it holds what was read, and reading it again
// would only give the same items.
HistoryFile::FileRead HistoryFile::readAgain()
{
    std::optional<FileRead> last = std::exchange(m_lastRead, std::nullopt);
    if (last && DiskEntry::at(m_path).isSameFileAs(last->entry))
        return std::move(*last);
    return readFile();
}

void HistoryFile::reportUnread(const FileRead &read) const
{
    if (read.state == FileState::Read || read.state == FileState::Missing) {
        s_reportedHistories.removeOne(m_path);
        return;
    }
    if (!firstReport(m_path))
        return;
    if (read.state == FileState::Untouchable)
        ZDR_LOG("RemindStore::reportUnread") << "history " << toHost(m_path) << " neither read nor written: "
                                             << toHost(read.reason);
    else
        ZDR_LOG("RemindStore::reportUnread") << "history " << toHost(m_path) << " cannot be read: "
                                             << toHost(read.reason) << "; read as empty, kept aside at the next save";
}

// Moved, not copied, so that nothing of it is lost; and only the file that was read, unchanged, under
// the lock, so that no history another writer put there meanwhile goes aside.
bool HistoryFile::keepAside(const FileRead &read, const HistoryLock &lock) const
{
    const QString aside = keptAsideName(m_path);
    QString failure;
    std::error_code error;
    if (!lock.isHeld()) {
        failure = QStringLiteral("the history is not locked");
    } else if (!DiskEntry::at(m_path).isSameFileAs(read.entry)) {
        failure = QStringLiteral("it changed while it was read");
    } else if (DiskEntry::at(aside).kind() != DiskEntry::Kind::Missing) {
        failure = aside + QStringLiteral(" exists");
    } else {
        std::filesystem::rename(fileSystemPath(m_path), fileSystemPath(aside), error);
        if (error)
            failure = QString::fromLocal8Bit(error.message().c_str());
    }
    if (!failure.isEmpty()) {
        ZDR_LOG("RemindStore::keepAside") << "history " << toHost(m_path) << " cannot be read ("
                                          << toHost(read.reason) << ") nor kept aside (" << toHost(failure)
                                          << "); not saved";
        return false;
    }
    ZDR_LOG("RemindStore::keepAside") << "history " << toHost(m_path) << " cannot be read (" << toHost(read.reason)
                                      << "); kept aside as " << toHost(aside) << ", and a new history begun";
    dropOldestKeptAside();
    return true;
}

void HistoryFile::dropOldestKeptAside() const
{
    const QFileInfo history(m_path);
    QDir folder = history.dir();
    const QStringList kept = folder.entryList({history.fileName() + QStringLiteral(".unreadable-*")},
                                              QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (qsizetype index = 0; index + kMaxKeptAside < kept.size(); ++index)
        folder.remove(kept.at(index));
}

bool HistoryFile::write(Items &items) const
{
    keepWithinItemBound(items, m_uid);
    std::optional<LxWString> text = documentText(items);
    if (text && utf8Size(*text) + kDeclarationBytes > kMaxFileBytes) {
        if (!keepWithinByteBound(items, m_uid)) {
            ZDR_LOG("RemindStore::save") << "the history item of uid " << toHost(QString::number(m_uid))
                                         << " alone is above " << toHost(QString::number(kMaxFileBytes))
                                         << " bytes; not saved";
            return false;
        }
        text = documentText(items);
    }
    return writeDocument(text, m_path);
}

std::optional<HistoryFile::Items> HistoryFile::save(const Items &held, const std::function<void(Items &)> &replay)
{
    if (!folderUsable())
        return std::nullopt;
    const HistoryLock lock(m_path, kLockWaitMs);
    logIfNotHeld(lock, m_path);
    FileRead read = readAgain();
    Items items;
    switch (read.state) {
    case FileState::Untouchable:
        reportUnread(read);
        return std::nullopt;
    case FileState::Unreadable:
        // The file goes aside whole; what the caller read, with its changes, is the history from now on.
        if (!keepAside(read, lock))
            return std::nullopt;
        items = held;
        break;
    case FileState::Read:
    case FileState::Missing:
        items = std::move(read.items);
        replay(items);
        break;
    }
    if (!write(items))
        return std::nullopt;
    return items;
}
