// Arbitrary bytes as a user's history file, through one whole tip cycle. The first 8 bytes, when
// there are that many, are the clock. Whatever the input, a save either writes a file that loads back
// as the history was held, or leaves the file byte for byte as it was.
#include "lxutility/lxappdatapath.h"

#include "remindclock.h"
#include "remindstore.h"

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

bool readsBackAs(const std::map<quint64, RemindItem> &held, const std::map<quint64, RemindItem> &reloaded)
{
    if (held.size() != reloaded.size())
        return false;
    for (auto h = held.begin(), r = reloaded.begin(); h != held.end(); ++h, ++r) {
        const RemindItem &a = h->second;
        const RemindItem &b = r->second;
        if (h->first != r->first || a.propertyTag != b.propertyTag || a.validTagDate != b.validTagDate
            || a.lastTickCount != b.lastTickCount || a.remindCount != b.remindCount || a.month != b.month
            || intervalAsReadBack(a.interval) != b.interval)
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool prepared = [] {
        LxUtility::AppDataPath::SetBusinessPath(businessFolder().path());
        zdr::setRemindClock(fuzzedNow);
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
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(input) != input.size())
            std::abort();
    }

    RemindStore store(user, QString::number(user));
    store.mayRequest();
    const auto known = store.items().find(user);
    const QString tag = known != store.items().end() ? known->second.propertyTag : QStringLiteral("summer_2");
    store.checkAndRecord(tag, QStringLiteral("20240115"), 3);
    store.save();

    const RemindStore reloaded(user, QString::number(user));
    if (!readsBackAs(store.items(), reloaded.items()) && readAll(path) != input)
        std::abort();
    return 0;
}
