// SPDX-License-Identifier: Apache-2.0
#include "historyfolder.h"

#include "lxutility/lxappdatapath.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

HistoryFolder::HistoryFolder()
{
    // The path is shared by the whole process, so two of these objects must not be alive at once.
    LxUtility::AppDataPath::SetBusinessPath(businessPath());
}

HistoryFolder::~HistoryFolder()
{
    // Runs before m_dir is destroyed, so the path is cleared before the folder is deleted.
    LxUtility::AppDataPath::SetBusinessPath({});
}

bool HistoryFolder::isValid() const
{
    return m_dir.isValid();
}

QString HistoryFolder::businessPath() const
{
    return m_dir.path() + QLatin1Char('/');
}

QString HistoryFolder::remindFolder() const
{
    return businessPath() + QStringLiteral("doziredera/");
}

QString HistoryFolder::historyPath(quint64 uid) const
{
    return remindFolder() + QString::number(uid) + QStringLiteral(".xml");
}

void HistoryFolder::write(quint64 uid, const QByteArray &bytes) const
{
    // Opening a file does not create missing folders; mkpath() also succeeds when they already
    // exist.
    QDir().mkpath(remindFolder());
    QFile file(historyPath(uid));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

QByteArray HistoryFolder::read(quint64 uid) const
{
    QFile file(historyPath(uid));
    // A missing file and an empty one both read as an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Attributes itemAttributes(const QString &uid, const QString &propertyTag, const QString &validTagDate,
                          const QString &lastTickCount, const QString &remindCount,
                          const QString &month, const QString &interval)
{
    return {{QStringLiteral("uid"), uid},
            {QStringLiteral("propertyTag"), propertyTag},
            {QStringLiteral("validTagDate"), validTagDate},
            {QStringLiteral("lastTickCount"), lastTickCount},
            {QStringLiteral("remindCount"), remindCount},
            {QStringLiteral("month"), month},
            {QStringLiteral("interval"), interval}};
}

QByteArray historyXml(const QList<Attributes> &items, const QString &rootName)
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.writeStartDocument();
    writer.writeStartElement(rootName);
    for (const Attributes &item : items) {
        writer.writeStartElement(QStringLiteral("item"));
        for (const auto &[name, value] : item)
            writer.writeAttribute(name, value);
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

ParsedHistory parseHistory(const QByteArray &xml)
{
    ParsedHistory parsed;
    QXmlStreamReader reader(xml);
    // Without a root element wellFormed stays false.
    if (!reader.readNextStartElement())
        return parsed;
    parsed.rootName = reader.name().toString();
    // Ends at the root's closing tag or at an error; any child element counts as an item, whatever
    // its name.
    while (reader.readNextStartElement()) {
        Attributes item;
        const QXmlStreamAttributes attributes = reader.attributes();
        for (const QXmlStreamAttribute &attribute : attributes)
            item.append({attribute.name().toString(), attribute.value().toString()});
        parsed.items.append(item);
        // Moves past the item's end tag, so the next round finds its sibling and not a nested
        // element.
        reader.skipCurrentElement();
    }
    // Reading on to the end of the document makes stray content after the root count as an error
    // too.
    reader.readNext();
    while (!reader.atEnd() && !reader.hasError())
        reader.readNext();
    parsed.wellFormed = !reader.hasError();
    return parsed;
}

QStringList describeItems(const QList<Attributes> &items)
{
    QStringList lines;
    for (const Attributes &item : items) {
        QStringList pairs;
        for (const auto &[name, value] : item)
            pairs.append(name + QLatin1Char('=') + value);
        lines.append(pairs.join(QLatin1Char(' ')));
    }
    return lines;
}
