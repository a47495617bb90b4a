// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "operator.h"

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

    // The document the fields make, checked as the admin API checks one and, when it is saved
    // enabled, checked to be a popup the module shows with a link it opens; empty with every
    // reason when any field cannot be taken.
    static QJsonObject read(const Fields &fields, bool saving, Errors *errors);
    // The label a field is shown with, for reasons said elsewhere.
    static QString label(const QString &field);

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
    static QByteArray render(const View &view, const Operator &editor);

private:
    static void refuseWhatIsNeverShown(const QJsonObject &document, Errors *errors);
    static void refuseWhatIsTooLarge(const QJsonObject &document, Errors *errors);
};

} // namespace zotipsd
