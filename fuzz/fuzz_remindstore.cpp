// SPDX-License-Identifier: Apache-2.0
// Arbitrary bytes as a user's history file, through one whole tip cycle. The first 8 bytes, when
// there are that many, are the clock. Whatever the input, a save either writes a file that loads back
// as the history was held, or leaves the file byte for byte as it was; and no other user's item that
// the store read is lost, but by the bounds (which say so in the log). A file that was not read as a
// history is never lost either: it stays, or it is kept aside byte for byte.
#include "lxbase/lxlogsink.h"
#include "lxutility/lxappdatapath.h"

#include "remindclock.h"
#include "remindstore.h"

#include "hostapi/lxutility/lxxmldocument.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr quint64 user = 1;
qint64 g_now = 0;

qint64 fuzzedNow()
{
    return g_now;
}

// An interval is written signed and read unsigned, so a negative one comes back as 0.
qint32 intervalAsReadBack(qint32 interval)
{
    return interval < 0 ? 0 : interval;
}

bool sameItem(const RemindItem &a, const RemindItem &b)
{
    return a.propertyTag == b.propertyTag && a.validTagDate == b.validTagDate && a.lastTickCount == b.lastTickCount
           && a.remindCount == b.remindCount && a.month == b.month && intervalAsReadBack(a.interval) == b.interval;
}

bool readsBackAs(const std::map<quint64, RemindItem> &held, const std::map<quint64, RemindItem> &reloaded)
{
    if (held.size() != reloaded.size())
        return false;
    for (auto h = held.begin(), r = reloaded.begin(); h != held.end(); ++h, ++r) {
        if (h->first != r->first || !sameItem(h->second, r->second))
            return false;
    }
    return true;
}

bool othersKept(const std::map<quint64, RemindItem> &read, const std::map<quint64, RemindItem> &saved)
{
    for (const auto &[uid, item] : read) {
        const auto found = saved.find(uid);
        if (uid != user && (found == saved.end() || !sameItem(item, found->second)))
            return false;
    }
    return true;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QTemporaryDir &businessFolder()
{
    static const QTemporaryDir folder;
    return folder;
}

QDir remindFolder()
{
    return QDir(businessFolder().path() + QStringLiteral("/doziredera"));
}

QStringList keptAside()
{
    QStringList names = remindFolder().entryList({QStringLiteral("1.xml.unreadable-*")}, QDir::Files);
    names.sort();
    return names;
}

bool g_boundsDropped = false;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool prepared = [] {
        LxUtility::AppDataPath::SetBusinessPath(businessFolder().path());
        zdr::setRemindClock(fuzzedNow);
        lxbase::setLogSink([](const lxbase::LogLine &line) {
            if (QString::fromUtf16(line.text).contains(QLatin1String("least recently served items of other users dropped")))
                g_boundsDropped = true;
        });
        RemindStore created(user, QString::number(user)); // creates the folder
        return true;
    }();
    (void)prepared;

    g_now = 1705284000;
    if (size >= sizeof(g_now)) {
        std::memcpy(&g_now, data, sizeof(g_now));
        data += sizeof(g_now);
        size -= sizeof(g_now);
    }
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString path = businessFolder().path() + QStringLiteral("/doziredera/1.xml");
    for (const QString &copy : keptAside())
        remindFolder().remove(copy);
    g_boundsDropped = false;
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(input) != input.size())
            std::abort();
    }

    LxXmlDocument document;
    const bool readsAsHistory = input.isEmpty()
                                || (input.size() <= HistoryFile::kMaxFileBytes && document.loadFromFile(path.toStdU16String())
                                    && document.elementByPath(u"remind"));

    RemindStore store(user, QString::number(user));
    const std::map<quint64, RemindItem> read = store.items();
    store.mayRequest();
    const auto known = store.items().find(user);
    const QString tag = known != store.items().end() ? known->second.propertyTag : QStringLiteral("summer_2");
    store.checkAndRecord(tag, QStringLiteral("20240115"), 3);
    store.save();

    const RemindStore reloaded(user, QString::number(user));
    const QByteArray left = readAll(path);
    if (!readsBackAs(store.items(), reloaded.items()) && left != input)
        std::abort();
    if (!g_boundsDropped && !othersKept(read, reloaded.items()))
        std::abort();
    const QStringList copies = keptAside();
    const bool wentAside = !copies.isEmpty() && readAll(remindFolder().filePath(copies.last())) == input;
    if (!readsAsHistory && left != input && !wentAside)
        std::abort();
    return 0;
}
