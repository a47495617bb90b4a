// SPDX-License-Identifier: Apache-2.0
#include "serverlog.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace zotipsd {

namespace {

// Text applies until install() is called; line() reads this too, so events for standard output
// take the same form.
ServerLog::Format installedFormat = ServerLog::Format::Text;

QString levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("debug");
    case QtInfoMsg: return QStringLiteral("info");
    case QtWarningMsg: return QStringLiteral("warning");
    case QtCriticalMsg: return QStringLiteral("error");
    case QtFatalMsg: return QStringLiteral("fatal");
    }
    // Reached only by a value outside the five types.
    return QStringLiteral("warning");
}

// Qt may call this from several threads, so the line and its break go out in a single write. The
// flush matters for a fatal message, after which Qt ends the process.
void writeEvent(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const QByteArray line = ServerLog::line(type, message) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

std::optional<ServerLog::Format> ServerLog::formatNamed(const QString &name)
{
    // Names match exactly, case included: "JSON" gives nothing, as does an empty name.
    if (name == QLatin1String("text"))
        return Format::Text;
    if (name == QLatin1String("json"))
        return Format::Json;
    return std::nullopt;
}

void ServerLog::install(Format format)
{
    // Set before the handler is installed, so that the first event it gets already has the chosen
    // format.
    installedFormat = format;
    qInstallMessageHandler(writeEvent);
}

QByteArray ServerLog::line(QtMsgType type, const QString &message)
{
    if (installedFormat == Format::Json) {
        // The prefix is nine characters long; a message without it is kept whole.
        const QString text = message.startsWith(QLatin1String("zotipsd: ")) ? message.mid(9) : message;
        const QJsonObject event{{QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                                {QStringLiteral("level"), levelName(type)},
                                {QStringLiteral("message"), text}};
        // JSON escapes line breaks inside the message, so the compact form stays on one line
        // without the replacement below.
        return QJsonDocument(event).toJson(QJsonDocument::Compact);
    }
    // A database's message may run over several lines; an event stays on one.
    QString text = message;
    // Control characters, tabs included, turn into one space each: "a\nb" is logged as "a b".
    for (QChar &character : text) {
        if (character.category() == QChar::Other_Control)
            character = QLatin1Char(' ');
    }
    return text.toUtf8();
}

} // namespace zotipsd
