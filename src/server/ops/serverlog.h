// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace zotipsd {

// The server's log on standard error, one line per event: as text, or as a JSON object with its
// time, level and message for a log collector. Every qInfo/qWarning/qCritical of the process
// goes through it once installed, Qt's own included.
class ServerLog
{
public:
    enum class Format { Text, Json };

    static std::optional<Format> formatNamed(const QString &name);
    static void install(Format format);
    // An event's line in the installed format, without its line break, for events that go to
    // standard output.
    static QByteArray line(QtMsgType type, const QString &message);
};

} // namespace zotipsd
