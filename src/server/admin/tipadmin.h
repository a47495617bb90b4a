// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "picturecheck.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

namespace zotipsd {

class CheckedPictures;
class TipStore;
struct PreviewTip;

// What the admin API, the console and the subcommands do, on one store: an HTTP status and the JSON
// to show. Every change is recorded in the audit, in its own transaction.
class TipAdmin
{
public:
    struct Answer
    {
        int status = 200;
        QJsonValue body;
    };

    static constexpr qsizetype kMaxImageBytes = PictureCheck::kMaxBytes;

    // With pictures, an image stored is kept there as checked, and a preview takes its picture
    // from there; who: whom the audit names for the changes made.
    explicit TipAdmin(TipStore &store, CheckedPictures *pictures = nullptr, QString who = {})
        : m_store(store), m_pictures(pictures), m_who(std::move(who))
    {
    }

    // A tag and number another tip has already is refused with 409.
    Answer addTip(const QByteArray &document);
    Answer updateTip(qint64 id, const QByteArray &document);
    Answer listTips();
    // A JSON array of tip documents or one document per line, all added in one transaction or,
    // when any of them cannot be taken, none; the error names the line of the first bad one,
    // which includes one whose tag and number a stored tip or an earlier line has.
    Answer importTips(const QByteArray &text);
    // The bytes as checked (off the store's thread: a check may take a tenth of a second); publicUrl
    // is the address the module will reach the server at, without a trailing slash.
    Answer addImage(const QString &name, const QByteArray &bytes, const PictureCheck::Result &checked, const QString &publicUrl);
    Answer figures(const QString &tag, const QString &num, const QString &day);
    // The figures of every number of the tag: [{"num": .., "pop": .., ...}, ...].
    Answer tagFigures(const QString &tag, const QString &day);
    // The stored document with "enabled" set.
    Answer setEnabled(qint64 id, bool enabled);
    // The tip goes to the archive: it is no longer offered; its figures stay under its tag and
    // number, which stay taken.
    Answer deleteTip(qint64 id);
    // A copy of the tip under the next free number of its tag, disabled until someone enables it:
    // 201 and the stored copy.
    Answer duplicateTip(qint64 id);
    // The tips of a tag over the days from firstDay to lastDay (from and to: the same as instants),
    // each group of variants compared as the console compares them.
    Answer campaign(const QString &tag, const QString &firstDay, const QString &lastDay, qint64 from, qint64 to);
    // The archived tips, the latest first, each with its "archivedAt".
    Answer archivedTips();
    // The archived tip back, disabled: its stored document.
    Answer restoreTip(qint64 id);
    // Every stored image with the tips that show it, archived ones among them: [{"name", "path",
    // "usedBy": [ids]}] by name.
    Answer images();
    // An image no tip shows, in the catalogue or in the archive; 409 naming the tips that do.
    Answer deleteImage(const QString &name);
    // Each stored image's name with the ids of the tips whose picUrl names it.
    using ImageUse = QMap<QString, QList<qint64>>;
    std::optional<ImageUse> imageUse();
    // The tip of the document as its popup preview is drawn, with the stored image its picUrl names
    // as its picture. The server fetches nothing from elsewhere: another picUrl gives no picture,
    // and the answer says so ("note"), as it says why a stored picture is refused ("pictureError").
    Answer previewTip(const QByteArray &document, PreviewTip &tip);

    // The name an image is kept and served under: its own name made safe, and a hash of its bytes,
    // so that a changed picture gets a new address and no cache shows the old one.
    static QString storedImageName(const QString &name, const QByteArray &bytes);
    static QByteArray contentTypeOf(const QString &storedName);
    static bool isStoredImageName(const QString &name);
    // Why a save of this tag and number was refused: the tip that has them.
    static QString nameTakenError(qint64 holder, const QString &tag, const QString &num);

private:
    // The documents as a JSON array, or the store's failure.
    Answer documents(const std::optional<QList<QJsonObject>> &tips) const;
    std::optional<QString> nextFreeNumber(const QString &tag, const QList<QJsonObject> &tips, const QList<QJsonObject> &archived);
    Answer storeFailed() const;
    Answer saveFailed(const QJsonObject &document, const QString &where = {}) const;
    Answer changeTip(qint64 id, const QString &what, const std::function<QJsonObject(const QJsonObject &stored)> &change,
                     const std::function<std::optional<bool>(const QJsonObject &next)> &write);

    TipStore &m_store;
    CheckedPictures *m_pictures;
    QString m_who;
};

} // namespace zotipsd
