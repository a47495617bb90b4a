// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "consolegate.h"
#include "figureperiod.h"
#include "httpserver.h"
#include "picturecheck.h"
#include "tipstore.h"

#include <QHash>
#include <QUrlQuery>
#include <functional>
#include <memory>
#include <mutex>

namespace zotipsd {

class CheckedPictures;
class PopupPreview;
class TipDocument;

// The operator's console under /dashboard: the list of tips, each tip's page with its figures
// and CSV, the composer and the edit form with the popup's preview, and enabling, disabling and
// deleting, the archive. Every page needs a signed-in session; every form post also its session's
// form token and an Origin of this server (ConsoleGate). Viewers read; editors also change tips
// and images.
class ConsoleRoutes
{
public:
    struct Hooks
    {
        ConsoleGate *gate = nullptr;
        // The answer made by work on the store's thread once an uploaded picture was checked, off
        // that thread.
        std::function<HttpServer::Answer(QByteArray picture, std::function<HttpReply(TipStore &, const PictureCheck::Result &)>)>
            onStoreWithPicture;
        // The stored images as checked, for the previews.
        CheckedPictures *pictures = nullptr;
        // The address the module reaches this server at, for the images' addresses.
        std::function<QString()> publicUrl;
        // After an image was deleted: it is no longer served from memory.
        std::function<void(const QString &name)> imageDeleted;
        // The tips of the tips route's catalogue if it was read at this revision, else null; called
        // on the store's thread, which reads the catalogue after every change.
        std::function<std::shared_ptr<const QList<TipDocument>>(qint64 revision)> catalogueTips;
    };
    // An uploaded image's bound, and the rest of the composer's form beside it.
    static constexpr qsizetype kMaxFormWithImage = 4 * 1024 * 1024 + 64 * 1024;
    static constexpr int kThumbnailSize = 96;

    ConsoleRoutes(HttpServer &http, Hooks hooks);
    ~ConsoleRoutes();

private:
    struct Submission;

    void addPageRoutes(HttpServer &http);
    void addFormRoutes(HttpServer &http);
    // The page of a path under /dashboard/tips/, made on the store's thread.
    HttpReply tipsPage(TipStore &store, const Operator &viewer, const BrowserRequest &request) const;
    HttpServer::Answer tipsPost(TipStore &store, const Operator &editor, const BrowserRequest &request) const;
    HttpReply listPage(TipStore &store, const BrowserRequest &request, const Operator &viewer) const;
    // A tip in the catalogue or in the archive.
    struct TipAddress
    {
        qint64 id = 0;
        bool archived = false;
    };
    struct FoundTip
    {
        std::shared_ptr<const QList<TipDocument>> tips; // the catalogue, an archived tip in it
        qsizetype index = 0;
        std::optional<qint64> archivedAt;
    };
    std::variant<FoundTip, HttpReply> findTip(TipStore &store, const TipAddress &address) const;
    HttpReply tipPage(TipStore &store, const TipAddress &address, const QUrlQuery &query, const Operator &viewer, const QString &notice) const;
    static std::optional<FigurePeriod> csvPeriod(const QUrlQuery &query, HttpReply *refusal);
    HttpReply tipCsv(TipStore &store, const TipAddress &address, const QUrlQuery &query) const;
    HttpReply campaignCsv(TipStore &store, const QUrlQuery &query) const;
    HttpReply archivePage(TipStore &store, const Operator &viewer, const QString &notice) const;
    HttpReply restoreTip(TipStore &store, qint64 id, const Operator &editor) const;
    HttpReply imagesPage(TipStore &store, const Operator &viewer, const QString &notice) const;
    HttpReply deleteImage(TipStore &store, const QString &name, const Operator &editor) const;
    // A stored image at most kThumbnailSize pixels each way, as PNG; drawn once per image.
    QByteArray thumbnail(TipStore &store, const QString &name) const;
    // A copy under the next free number, disabled, and its edit form to make it the variant.
    HttpReply duplicateTip(TipStore &store, qint64 id, const Operator &editor) const;
    HttpReply composer(TipStore &store, const Operator &editor, std::optional<qint64> id) const;
    HttpReply submit(TipStore &store, const Submission &submission, const PictureCheck::Result &checked, const Operator &editor) const;
    void checkNameFree(TipStore &store, const Submission &submission, QHash<QString, QString> *errors) const;
    HttpReply setEnabled(TipStore &store, qint64 id, bool enabled, const Operator &editor) const;
    HttpReply deletePage(TipStore &store, qint64 id, const Operator &editor) const;
    HttpReply deleteTip(TipStore &store, qint64 id, const Operator &editor) const;
    // The popup's picture as PNG bytes; note says what the preview could not show as the module
    // would, and pictureError why a stored picture is refused.
    QByteArray previewPng(TipStore &store, const QJsonObject &document, QString *note, QString *pictureError = nullptr) const;
    const PopupPreview &preview() const;
    // Every stored tip, read again only when the catalogue's revision moved and the tips route's
    // catalogue was not read at the new one.
    std::shared_ptr<const QList<TipDocument>> storedTips(TipStore &store) const;
    static std::shared_ptr<const QList<TipDocument>> readTips(TipStore &store);
    // After a change of the console's own: the kept tips with the stored document of tip id in
    // place (none: deleted), when nothing else changed the catalogue meanwhile.
    void keepChange(TipStore &store, qint64 id, const QJsonObject &stored) const;

    Hooks m_hooks;
    // Read and used on the store's thread only.
    mutable qint64 m_tipsRevision = -1;
    mutable std::shared_ptr<const QList<TipDocument>> m_tips;
    mutable std::once_flag m_previewMade;
    mutable std::unique_ptr<PopupPreview> m_preview;
    mutable QHash<QString, QByteArray> m_thumbnails;
};

} // namespace zotipsd
