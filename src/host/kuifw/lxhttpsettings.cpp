// SPDX-License-Identifier: Apache-2.0
#include "kuifw/lxhttpsettings.h"

#include <QHash>

#include <algorithm>
#include <utility>

namespace LxHttpSettings {

namespace {

// One object without a lock holds the bounds, the drop counts and the watcher. The bounds are
// clamped as they are stored, and the manager copies them into each request, so a change leaves
// GETs under way alone.
struct Settings
{
    int transferTimeoutMs = kDefaultTransferTimeoutMs;
    int deadlineMs = kDefaultDeadlineMs;
    qint64 maxBodyBytes = kDefaultMaxBodyBytes;
    qint64 maxHeadBytes = kDefaultMaxHeadBytes;
    QHash<QString, quint64> dropGenerations;
    GetWatcher getWatcher;
};

Settings &settings()
{
    // Built on first use, so it is ready even for a call made during start-up.
    static Settings instance;
    return instance;
}

} // namespace

void setTransferTimeout(int milliseconds)
{
    // Zero would switch Qt's transfer time-out off.
    settings().transferTimeoutMs = std::max(milliseconds, 1);
}

int transferTimeout()
{
    return settings().transferTimeoutMs;
}

void setDeadline(int milliseconds)
{
    settings().deadlineMs = std::max(milliseconds, 1);
}

int deadline()
{
    return settings().deadlineMs;
}

void setMaxBodySize(qint64 bytes)
{
    // A bound of 0 still lets an empty body succeed, as only a larger size fails.
    settings().maxBodyBytes = std::max<qint64>(bytes, 0);
}

qint64 maxBodySize()
{
    return settings().maxBodyBytes;
}

void setMaxHeadSize(qint64 bytes)
{
    settings().maxHeadBytes = std::max<qint64>(bytes, 1024);
}

qint64 maxHeadSize()
{
    return settings().maxHeadBytes;
}

void dropAnswersOfTag(const QString &tag)
{
    // The key outlives the caller's text, which may be a literal in a module that is unloaded later.
    ++settings().dropGenerations[QString(tag.constData(), tag.size())];
}

quint64 dropGeneration(const QString &tag)
{
    // A tag never dropped reads as 0 and gains no entry; its first drop makes it 1.
    return settings().dropGenerations.value(tag);
}

void setGetWatcher(GetWatcher watcher)
{
    settings().getWatcher = std::move(watcher);
}

const GetWatcher &getWatcher()
{
    return settings().getWatcher;
}

} // namespace LxHttpSettings
