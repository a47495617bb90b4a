// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace zotipsd {

// The composer and the edit form of a tip: every field of a tip document as a form field with its
// label, the document those fields make, and the reason beside each field that cannot be taken.
class TipForm
{
public:
    using Fields = QHash<QByteArray, QByteArray>;
    using Errors = QHash<QString, QString>; // by field name; "" for the form as a whole

    // The fields of a stored document, or of a new tip.
    static Fields fromDocument(const QJsonObject &document);
    static Fields defaults();

    // The document the fields make, checked as the admin API checks one; empty with the reasons
    // when any field cannot be taken.
    static QJsonObject read(const Fields &fields, Errors *errors);

    struct View
    {
        QString heading;
        QString action;           // where the form posts
        QString cancel;           // where leaving it goes
        Fields values;
        Errors errors;
        QStringList storedImages; // the names of the images to pick from
        bool previewed = false;   // show previewPng (empty: the module shows no popup)
        QByteArray previewPng;
        QString previewNote;
    };
    static QByteArray render(const View &view, const QString &formField);
};

} // namespace zotipsd
