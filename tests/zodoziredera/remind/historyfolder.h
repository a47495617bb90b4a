// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QString>
#include <QTemporaryDir>

// A business folder of its own for one test, with the host's business path pointed at it.
class HistoryFolder
{
public:
    HistoryFolder();
    ~HistoryFolder();

    bool isValid() const;
    // Ends in "/", as the host's business path does.
    QString businessPath() const;
    QString remindFolder() const;
    QString historyPath(quint64 uid) const;

    // Writes the user's history file as it stands, creating the folder.
    void write(quint64 uid, const QByteArray &bytes) const;
    QByteArray read(quint64 uid) const;

private:
    QTemporaryDir m_dir;
};

// Attributes of one element, in their order.
using Attributes = QList<QPair<QString, QString>>;

Attributes itemAttributes(const QString &uid, const QString &propertyTag, const QString &validTagDate,
                          const QString &lastTickCount, const QString &remindCount,
                          const QString &month, const QString &interval);

// History files written and read by Qt's own XML classes, independently of the store and the host's
// XML library.
QByteArray historyXml(const QList<Attributes> &items, const QString &rootName = QStringLiteral("remind"));

struct ParsedHistory
{
    bool wellFormed = false;
    QString rootName;
    QList<Attributes> items;
};
ParsedHistory parseHistory(const QByteArray &xml);

// One line per item, "name=value" pairs in their order: comparable, and readable when a test fails.
QStringList describeItems(const QList<Attributes> &items);
