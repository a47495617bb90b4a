// SPDX-License-Identifier: Apache-2.0
#include "consoleroutes.h"

#include "checkedpictures.h"
#include "dashboardpage.h"
#include "figureperiod.h"
#include "figurescsv.h"
#include "formguard.h"
#include "auditlog.h"
#include "popuppreview.h"
#include "sessionguard.h"
#include "serverclock.h"
#include "tipadmin.h"
#include "tipdocument.h"
#include "tipform.h"
#include "tiplistpage.h"
#include "tippage.h"
#include "tipstatus.h"
#include "tipwords.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QRegularExpression>

namespace zotipsd {

// A composer or edit form as posted.
struct ConsoleRoutes::Submission
{
    std::optional<qint64> id; // none for a new tip
    // The posted fields without the upload and the form token, which tipsPost takes out.
    TipForm::Fields fields;
    QByteArray image;
    QString imageName;
    bool save = false; // otherwise a preview
};

namespace {

using Answer = HttpServer::Answer;
using E = DashboardPage;

// The body limit, 16,384 bytes, of the routes whose handlers take nothing from the body
// themselves; their posts carry little more than the form token.
constexpr qsizetype kIgnoredBody = 16 * 1024;
constexpr qsizetype kMaxForm = 16 * 1024;
// A search longer than any tag, number and title together finds nothing anyway.
constexpr qsizetype kMaxSearch = 512;
// The words that sort= may hold; with any other the list keeps its default order.
const QStringList kSorts = {QStringLiteral("id"), QStringLiteral("status"), QStringLiteral("priority"), QStringLiteral("weight"),
                            QStringLiteral("pops"), QStringLiteral("clicks"), QStringLiteral("ctr")};

HttpReply noSuchTip(qint64 id)
{
    return ConsoleGate::message(QStringLiteral("There is no tip %1.").arg(id), 404);
}

// What the page after a change says: by a word in its address, so that a link made elsewhere
// cannot put words of its own on the page.
QString noticeFor(const QString &done, qint64 id)
{
    static const QHash<QString, QString> notices = {
        {QStringLiteral("made"), QStringLiteral("Tip %1 was made.")},      {QStringLiteral("saved"), QStringLiteral("Tip %1 was saved.")},
        {QStringLiteral("enabled"), QStringLiteral("Tip %1 was enabled.")}, {QStringLiteral("disabled"), QStringLiteral("Tip %1 was disabled.")},
        {QStringLiteral("deleted"), QStringLiteral("Tip %1 was moved to the archive; its figures are kept.")},
        {QStringLiteral("restored"), QStringLiteral("Tip %1 is back from the archive, disabled.")},
    };
    // An unknown word finds nothing and gives no notice; "saved" with id 12 gives "Tip 12 was
    // saved."
    const QString notice = notices.value(done);
    return notice.isEmpty() ? QString() : notice.arg(id);
}

// "/dashboard/tips/12/edit" as 12 and "edit", "/dashboard/archive/12/restore" the same under the
// archive; no id when the path names none.
std::optional<qint64> tipPath(const QByteArray &path, QString *rest, bool archived = false)
{
    // At most 18 digits, so toLongLong cannot overflow a qint64, and no leading zero, so a tip has
    // one address: /dashboard/tips/012 does not match. rest is empty when nothing follows the id,
    // and is left as it was when the path does not match.
    static const QRegularExpression tips(QStringLiteral("^/dashboard/tips/([1-9][0-9]{0,17})(?:/([a-z.]+))?$"));
    static const QRegularExpression archive(QStringLiteral("^/dashboard/archive/([1-9][0-9]{0,17})(?:/([a-z.]+))?$"));
    const QRegularExpression &form = archived ? archive : tips;
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(path));
    if (!match.hasMatch())
        return std::nullopt;
    *rest = match.captured(2);
    return match.captured(1).toLongLong();
}

// The pointer leads into the list, so the caller must hold the list's shared pointer for as long
// as it uses the tip.
const TipDocument *tipOf(const QList<TipDocument> &tips, qint64 id)
{
    for (const TipDocument &tip : tips) {
        if (tip.id == id)
            return &tip;
    }
    return nullptr;
}

// The composer for a new tip, or the edit form of tip id.
TipForm::View formView(std::optional<qint64> id)
{
    // The action decides what tipsPost does with the form: /dashboard/tips makes a tip,
    // /dashboard/tips/12 changes tip 12. Cancel leads to the tip's page, or to the list for a new
    // one.
    TipForm::View view;
    view.heading = id ? QStringLiteral("Edit tip %1").arg(*id) : QStringLiteral("New tip");
    view.action = id ? QStringLiteral("/dashboard/tips/%1").arg(*id) : QStringLiteral("/dashboard/tips");
    view.cancel = id ? view.action : QStringLiteral("/dashboard");
    return view;
}

QByteArray documentBytes(const QJsonObject &document)
{
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

// Sent as a download under fileName and kept out of caches, since the figures go on changing.
HttpReply csvReply(const QByteArray &text, const QString &fileName)
{
    return HttpReply{200, QByteArrayLiteral("text/csv; charset=utf-8"), text,
                     {{"Content-Disposition", "attachment; filename=\"" + fileName.toLatin1() + '"'}, {"Cache-Control", "no-store"}}, {}};
}

// The tags and numbers that have figures, in order.
QList<FiguresCsv::TipName> namesOf(const QList<DayFigures> &figures)
{
    // The check against the last name merely keeps the list short where a name's rows follow each
    // other. Rows of 1, 1, 2, 1 under one tag give 1, 2, 1 here, and the sort and unique below
    // leave 1, 2.
    QList<FiguresCsv::TipName> names;
    for (const DayFigures &row : figures) {
        if (names.isEmpty() || names.last() != FiguresCsv::TipName{row.tag, row.num})
            names.append({row.tag, row.num});
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

QList<DayFigures> ofNumber(const QList<DayFigures> &figures, const QString &num)
{
    QList<DayFigures> rows;
    std::copy_if(figures.cbegin(), figures.cend(), std::back_inserter(rows), [&num](const DayFigures &row) { return row.num == num; });
    return rows;
}

} // namespace

// The handlers capture this, so the object must live for as long as the server can call them.
ConsoleRoutes::ConsoleRoutes(HttpServer &http, Hooks hooks) : m_hooks(std::move(hooks))
{
    addPageRoutes(http);
    addFormRoutes(http);
}

// Defined where PopupPreview is a complete type, which deleting the kept preview needs.
ConsoleRoutes::~ConsoleRoutes() = default;

// Reading and checking 1,000 tip documents takes about 35 ms, most of a page's time; the revision
// is one small read.
std::shared_ptr<const QList<TipDocument>> ConsoleRoutes::storedTips(TipStore &store) const
{
    // The revision is read before the tips. If a change comes between the two reads, the newer
    // tips are kept under the older revision, and the next call reads them again; the other way
    // round, old tips would pass as current.
    const std::optional<qint64> revision = store.catalogueRevision();
    if (!revision)
        return nullptr;
    if (m_tips && *revision == m_tipsRevision)
        return m_tips;
    // The hook is asked first for a list of this very revision; when it has none, the documents
    // are read from the store.
    std::shared_ptr<const QList<TipDocument>> tips = m_hooks.catalogueTips(*revision);
    if (!tips)
        tips = readTips(store);
    if (!tips)
        return nullptr;
    // Kept without a lock, because the work that comes here runs on the store's thread.
    m_tips = std::move(tips);
    m_tipsRevision = *revision;
    return m_tips;
}

// Null means that the store could not be read; an empty catalogue gives an empty list. A document
// that does not pass as a TipDocument is left out, so the list can be shorter than the store's.
std::shared_ptr<const QList<TipDocument>> ConsoleRoutes::readTips(TipStore &store)
{
    const std::optional<QList<QJsonObject>> documents = store.tips();
    if (!documents)
        return nullptr;
    auto tips = std::make_shared<QList<TipDocument>>();
    tips->reserve(documents->size());
    for (const QJsonObject &document : *documents) {
        if (std::optional<TipDocument> tip = TipDocument::fromJson(document, nullptr))
            tips->append(std::move(*tip));
    }
    return tips;
}

// A change moves the revision by one; anything more means another change came between, and the
// tips are read again.
void ConsoleRoutes::keepChange(TipStore &store, qint64 id, const QJsonObject &stored) const
{
    // Called after a change has been stored, with the tip as it now stands, or with an empty
    // object when it was deleted. With tips kept at revision 41, revision 42 takes the change
    // over, while 43 leaves them alone.
    const std::optional<qint64> revision = store.catalogueRevision();
    // Leaving the old list in place does no harm: it keeps its old revision, so storedTips sees
    // the difference and reads again.
    if (!m_tips || !revision || *revision != m_tipsRevision + 1)
        return;
    std::optional<TipDocument> changed;
    // A stored tip that cannot be read back would leave a gap in the list, so the list is dropped
    // and the next page reads the catalogue.
    if (!stored.isEmpty() && !(changed = TipDocument::fromJson(stored, nullptr))) {
        m_tips.reset();
        return;
    }
    // Changed in a copy, because others may still hold the shared list, and a FoundTip holds an
    // index into it.
    auto tips = std::make_shared<QList<TipDocument>>(*m_tips);
    // A tip found is replaced, or removed when stored is empty; one not found is appended, which
    // covers new, duplicated and restored tips. Deleting a tip that is not in the list changes
    // nothing but the revision.
    const auto at = std::find_if(tips->begin(), tips->end(), [id](const TipDocument &tip) { return tip.id == id; });
    if (at != tips->end() && changed)
        *at = std::move(*changed);
    else if (at != tips->end())
        tips->erase(at);
    else if (changed)
        tips->append(std::move(*changed));
    m_tips = std::move(tips);
    m_tipsRevision = *revision;
}

// Drawn on first use, on the store's thread: the preview needs the application's fonts.
const PopupPreview &ConsoleRoutes::preview() const
{
    // The first call makes the preview and later calls return the same one; call_once holds even
    // if two threads should come at once.
    std::call_once(m_previewMade, [this] { m_preview = std::make_unique<PopupPreview>(); });
    return *m_preview;
}

void ConsoleRoutes::addPageRoutes(HttpServer &http)
{
    // Turns work into a handler that passes the gate first. The handler serves many requests, so
    // it hands the gate a copy of work and keeps its own.
    const auto page = [this](Role needed, std::function<HttpReply(TipStore &, const Operator &, const BrowserRequest &)> work) {
        return [this, needed, work = std::move(work)](HttpRequest &request) { return m_hooks.gate->page(request, needed, work); };
    };
    http.route("GET", "/dashboard", kIgnoredBody, page(Role::Viewer, [this](TipStore &store, const Operator &viewer, const BrowserRequest &browser) {
        return listPage(store, browser, viewer);
    }));
    http.route("GET", "/dashboard/tips/", kIgnoredBody, [this](HttpRequest &request) -> Answer {
        // The role is chosen from the path before the path is fully read, so a viewer who asks for
        // an unknown page ending in /edit is refused with 403 rather than told 404. The figures
        // and the tip itself need no more than Viewer.
        const bool changes = request.path == "/dashboard/tips/new" || request.path.endsWith("/edit") || request.path.endsWith("/delete");
        return m_hooks.gate->page(request, changes ? Role::Editor : Role::Viewer,
                                  [this](TipStore &store, const Operator &viewer, const BrowserRequest &browser) {
                                      return tipsPage(store, viewer, browser);
                                  });
    });
    http.route("GET", "/dashboard/archive", kIgnoredBody, page(Role::Viewer, [this](TipStore &store, const Operator &viewer, const BrowserRequest &browser) {
        const QUrlQuery query = browser.query();
        return archivePage(store, viewer, noticeFor(query.queryItemValue(QStringLiteral("done")), query.queryItemValue(QStringLiteral("tip")).toLongLong()));
    }));
    http.route("GET", "/dashboard/archive/", kIgnoredBody, page(Role::Viewer, [this](TipStore &store, const Operator &viewer, const BrowserRequest &browser) {
        QString rest;
        // The third argument selects the archive's pattern; without it an archive address would
        // match nothing and give 404.
        const std::optional<qint64> id = tipPath(browser.path, &rest, true);
        if (id && rest.isEmpty())
            return tipPage(store, {*id, true}, browser.query(), viewer, QString());
        if (id && rest == QLatin1String("figures.csv"))
            return tipCsv(store, {*id, true}, browser.query());
        return ConsoleGate::message(QStringLiteral("There is no such page."), 404);
    }));
    http.route("GET", "/dashboard/images", kIgnoredBody, page(Role::Viewer, [this](TipStore &store, const Operator &viewer, const BrowserRequest &browser) {
        // The name comes from the address, so it is put on the page only when it has the form of a
        // stored image's name; otherwise there is no notice.
        const QString done = browser.query().queryItemValue(QStringLiteral("deleted"));
        return imagesPage(store, viewer, TipAdmin::isStoredImageName(done) ? QStringLiteral("Image %1 was deleted.").arg(done) : QString());
    }));
    http.route("GET", "/dashboard/figures.csv", kIgnoredBody, page(Role::Viewer, [this](TipStore &store, const Operator &, const BrowserRequest &browser) {
        return campaignCsv(store, browser.query());
    }));
}

HttpReply ConsoleRoutes::tipsPage(TipStore &store, const Operator &viewer, const BrowserRequest &request) const
{
    // Taken before tipPath, which wants a number after /dashboard/tips/ and would turn "new" into
    // a 404.
    if (request.path == "/dashboard/tips/new")
        return composer(store, viewer, std::nullopt);
    QString rest;
    const std::optional<qint64> id = tipPath(request.path, &rest);
    const QUrlQuery query = request.query();
    if (id && rest.isEmpty())
        return tipPage(store, {*id, false}, query, viewer, noticeFor(query.queryItemValue(QStringLiteral("done")), *id));
    if (id && rest == QLatin1String("edit"))
        return composer(store, viewer, id);
    if (id && rest == QLatin1String("delete"))
        return deletePage(store, *id, viewer);
    if (id && rest == QLatin1String("figures.csv"))
        return tipCsv(store, {*id, false}, query);
    return ConsoleGate::message(QStringLiteral("There is no such page."), 404);
}

void ConsoleRoutes::addFormRoutes(HttpServer &http)
{
    // Uses postLater and not post, because tipsPost may answer with a Later when a picture has to
    // be checked; deliver hands on either kind.
    const auto changeTips = [this](HttpRequest &request) -> Answer {
        return m_hooks.gate->postLater(request, Role::Editor,
                                       [this](TipStore &store, const Operator &editor, const BrowserRequest &browser, const HttpServer::Respond &respond) {
                                           ConsoleGate::deliver(tipsPost(store, editor, browser), respond);
                                       });
    };
    // Both tip routes allow the larger body, as the composer and the edit form may carry an
    // upload.
    http.route("POST", "/dashboard/tips", kMaxFormWithImage, changeTips, HttpServer::Body::Form);
    http.route("POST", "/dashboard/tips/", kMaxFormWithImage, changeTips, HttpServer::Body::Form);
    http.route("POST", "/dashboard/images/", kIgnoredBody, [this](HttpRequest &request) -> Answer {
        return m_hooks.gate->post(request, Role::Editor, [this](TipStore &store, const Operator &editor, const BrowserRequest &browser) {
            // Takes exactly one path segment as the name. When the path does not match,
            // captured(1) is empty and the check below decides on that.
            static const QRegularExpression form(QStringLiteral("^/dashboard/images/([^/]+)/delete$"));
            const QString name = form.match(QString::fromLatin1(browser.path)).captured(1);
            if (!TipAdmin::isStoredImageName(name))
                return ConsoleGate::message(QStringLiteral("There is no such page."), 404);
            return deleteImage(store, name, editor);
        });
    }, HttpServer::Body::Form);
    http.route("POST", "/dashboard/archive/", kIgnoredBody, [this](HttpRequest &request) -> Answer {
        return m_hooks.gate->post(request, Role::Editor, [this](TipStore &store, const Operator &editor, const BrowserRequest &browser) {
            QString rest;
            const std::optional<qint64> id = tipPath(browser.path, &rest, true);
            if (!id || rest != QLatin1String("restore"))
                return ConsoleGate::message(QStringLiteral("There is no such page."), 404);
            return restoreTip(store, *id, editor);
        });
    }, HttpServer::Body::Form);
}

// On the store's thread, the editor admitted; a form with an upload goes on once its picture is
// checked, off that thread.
Answer ConsoleRoutes::tipsPost(TipStore &store, const Operator &editor, const BrowserRequest &request) const
{
    QString rest;
    const std::optional<qint64> id = tipPath(request.path, &rest);
    // For /dashboard/tips there is no id, which makes the submission a new tip; /dashboard/tips/12
    // with nothing after it saves or previews tip 12.
    if (request.path == "/dashboard/tips" || (id && rest.isEmpty())) {
        // Any value of do other than "save" counts as a preview, so a form posted without it
        // changes no tip.
        Submission posted{id, request.form, request.form.value("image"), QString::fromUtf8(request.fileNames.value("image")),
                          request.form.value("do") == "save"};
        // Taken out so that neither the picture's bytes nor the form token is read as a field of
        // the tip or given back with the form.
        posted.fields.remove("image");
        posted.fields.remove(FormGuard::kFieldName);
        // Without an upload the form is answered at once. The empty check result is not looked at,
        // since submit reads it only when there is an image.
        if (posted.image.isEmpty())
            return submit(store, posted, {}, editor);
        // A second QByteArray over the same shared bytes: this one moves into the check, while
        // posted keeps the image for submit to store.
        QByteArray picture = posted.image;
        // posted and editor are captured by value, because the request and the operator behind the
        // references are gone when the check is done.
        return m_hooks.onStoreWithPicture(std::move(picture), [this, posted, editor](TipStore &store, const PictureCheck::Result &checked) {
            return submit(store, posted, checked, editor);
        });
    }
    if (id && (rest == QLatin1String("enable") || rest == QLatin1String("disable")))
        return setEnabled(store, *id, rest == QLatin1String("enable"), editor);
    if (id && rest == QLatin1String("delete"))
        return deleteTip(store, *id, editor);
    if (id && rest == QLatin1String("duplicate"))
        return duplicateTip(store, *id, editor);
    return ConsoleGate::message(QStringLiteral("There is no such page."), 404);
}

HttpReply ConsoleRoutes::listPage(TipStore &store, const BrowserRequest &request, const Operator &viewer) const
{
    // Nothing in the address is refused here: an unknown sort or status leaves the view's default,
    // and a long search is cut to 512.
    const QUrlQuery query = request.query();
    TipListPage::View view;
    const QString sort = query.queryItemValue(QStringLiteral("sort"));
    // Fully decoded, because the default of queryItemValue leaves some percent codes as they are,
    // and the word would then not match. The search below needs the same.
    const QString status = query.queryItemValue(QStringLiteral("status"), QUrl::FullyDecoded);
    if (kSorts.contains(sort))
        view.sort = sort;
    if (TipStatus::words().contains(status))
        view.status = status;
    view.search = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).left(kMaxSearch);
    view.byCampaign = query.queryItemValue(QStringLiteral("group")) == QLatin1String("campaign");
    // toInt gives 0 for a missing page or one that is no number, so "x", 0 and -3 all become page
    // 1. There is no upper bound here.
    view.page = std::max(1, query.queryItemValue(QStringLiteral("page")).toInt());
    view.notice = noticeFor(query.queryItemValue(QStringLiteral("done")), query.queryItemValue(QStringLiteral("tip")).toLongLong());
    const QString today = todayAtUtc8();
    const std::shared_ptr<const QList<TipDocument>> tips = storedTips(store);
    // Without tips the figures are not read and stay empty, so the one check below covers both
    // failures.
    const std::optional<QList<DayFigures>> figures = tips ? store.dailyFigures(today) : std::nullopt;
    if (!figures)
        return ConsoleGate::unavailable();
    return E::reply(TipListPage::render(*tips, *figures, today, view, viewer));
}

// The tip with the catalogue it is judged in; for an archived tip, the catalogue with the tip in
// it as it would come back, disabled.
std::variant<ConsoleRoutes::FoundTip, HttpReply> ConsoleRoutes::findTip(TipStore &store, const TipAddress &address) const
{
    const std::shared_ptr<const QList<TipDocument>> tips = storedTips(store);
    if (!tips)
        return ConsoleGate::unavailable();
    // The found tip is a list and an index. Holding the shared list keeps the index right even if
    // a later change replaces the kept tips.
    FoundTip found{tips, 0, std::nullopt};
    if (!address.archived) {
        const TipDocument *tip = tipOf(*tips, address.id);
        if (!tip)
            return noSuchTip(address.id);
        // The list is contiguous, so the distance from its first element is the tip's index.
        found.index = tip - tips->constData();
        return found;
    }
    const std::optional<QList<QJsonObject>> archived = store.archivedTips();
    if (!archived)
        return ConsoleGate::unavailable();
    // A copy of each document, since the lines below take a member out and set another.
    for (QJsonObject document : *archived) {
        if (document.value(QStringLiteral("id")).toInteger() != address.id)
            continue;
        // Taken out of the document, not just read, so that what is checked as a tip holds no
        // archivedAt. It goes to the page by itself.
        found.archivedAt = document.take(QStringLiteral("archivedAt")).toInteger();
        document.insert(QStringLiteral("enabled"), false);
        std::optional<TipDocument> tip = TipDocument::fromJson(document, nullptr);
        // An archived tip that no longer passes as a TipDocument gets the same 404 as one that is
        // not there.
        if (!tip)
            break;
        // Added to a copy: in the kept list the archived tip would show up in the tip list and in
        // the check for taken names.
        auto withIt = std::make_shared<QList<TipDocument>>(*tips);
        withIt->append(std::move(*tip));
        found.index = withIt->size() - 1;
        found.tips = std::move(withIt);
        return found;
    }
    return ConsoleGate::message(QStringLiteral("There is no tip %1 in the archive.").arg(address.id), 404);
}

// Gathers what the page shows from several reads of the store; if one of them fails the answer is
// 503, so that a page with gaps does not pass for one with no figures.
HttpReply ConsoleRoutes::tipPage(TipStore &store, const TipAddress &address, const QUrlQuery &query, const Operator &viewer,
                                 const QString &notice) const
{
    std::variant<FoundTip, HttpReply> found = findTip(store, address);
    if (auto *reply = std::get_if<HttpReply>(&found))
        return std::move(*reply);
    const FoundTip &it = std::get<FoundTip>(found);
    const TipDocument &tip = it.tips->at(it.index);
    TipPage::Content content;
    content.tip = tip;
    content.today = todayAtUtc8();
    content.notice = notice;
    content.archivedAt = it.archivedAt;
    // The status is worked out for the whole catalogue and this tip's picked by index, which is
    // why an archived tip has to be placed in the list first.
    content.status = TipStatus::of(*it.tips, content.today).at(it.index);
    // A period that cannot be read does not refuse the page: it falls back to the default days up
    // to today and shows the reason. The CSV answers the same mistake with 400.
    if (std::optional<FigurePeriod> period = FigurePeriod::fromQuery(query, content.today, &content.periodError))
        content.period = *period;
    else
        content.period = FigurePeriod::last(FigurePeriod::kDefaultDays, content.today);
    const FigurePeriod &period = content.period;
    // Reads the whole campaign, since the comparison needs the other numbers too; the tip's own
    // days are picked from it below.
    const std::optional<QList<DayFigures>> campaign = store.figuresBetween(tip.propertyTag(), period.firstDay(), period.lastDay());
    const std::optional<TipFigures> total = store.figures(tip.propertyTag(), tip.propertyTagNum(), QString());
    const std::optional<QHash<QString, SessionFigures>> sessionFigures = store.sessionFigures(tip.propertyTag(), period.firstDay(), period.lastDay());
    // Needs the session figures, so it is not asked without them; an empty result here then leads
    // to 503 as well.
    const std::optional<qint64> campaignSessions =
        sessionFigures ? store.campaignSessions(tip.propertyTag(), period.firstDay(), period.lastDay(), *sessionFigures) : std::nullopt;
    const std::optional<QList<TipChange>> changes = store.changesBetween(tip.propertyTag(), period.startSeconds(), period.endSeconds());
    if (!campaign || !total || !campaignSessions || !sessionFigures || !changes)
        return ConsoleGate::unavailable();
    content.days = ofNumber(*campaign, tip.propertyTagNum());
    content.total = *total;
    // The sessions that saw the tip in the period are its number's among those the comparison
    // reads: the same rows, not read again (10 ms for a busy tip's 64k sessions).
    content.periodSessions = sessionFigures->value(tip.propertyTagNum()).shown;
    content.campaign = CampaignComparison::of(tip, *it.tips, {period.firstDay(), period.lastDay()}, *campaign, *sessionFigures, *changes);
    content.campaign.campaignSessions = *campaignSessions;
    // Changes to other tips of the campaign are marked too, each on its day at UTC+8, with the
    // tip's id and number in the text.
    for (const TipChange &change : *changes) {
        content.marks.append({dayAtUtc8(change.at), QStringLiteral("tip %1 (%2) %3 at %4")
                                                        .arg(QString::number(change.tip), change.num, change.change, TipWords::instant(change.at))});
    }
    // Other tips with the same identity are named by id; the tip itself is in the list and is
    // passed over by its id.
    for (const TipDocument &other : *it.tips) {
        if (other.id != tip.id && other.identity() == tip.identity())
            content.sharingName.append(other.id);
    }
    AuditFilter history;
    history.subject = AuditLog::tipSubject(tip.id);
    history.limit = TipPage::kHistoryShown;
    const std::optional<QList<AuditEntry>> entries = store.operators().auditEntries(history);
    if (!entries)
        return ConsoleGate::unavailable();
    content.history = *entries;
    // previewPng always writes a note, so it needs a place for one, but this page shows the
    // picture's error instead.
    QString note;
    content.previewPng = previewPng(store, tip.toJson(), &note, &content.pictureError);
    return E::reply(TipPage::render(content, viewer));
}

// Returns either a period or nothing with refusal filled in; a caller must return refusal when
// there is no period.
std::optional<FigurePeriod> ConsoleRoutes::csvPeriod(const QUrlQuery &query, HttpReply *refusal)
{
    QString why;
    std::optional<FigurePeriod> period = FigurePeriod::fromQuery(query, todayAtUtc8(), &why);
    if (!period)
        *refusal = ConsoleGate::message(QStringLiteral("No figures: %1.").arg(why), 400);
    return period;
}

HttpReply ConsoleRoutes::tipCsv(TipStore &store, const TipAddress &address, const QUrlQuery &query) const
{
    HttpReply refusal;
    const std::optional<FigurePeriod> period = csvPeriod(query, &refusal);
    if (!period)
        return refusal;
    std::variant<FoundTip, HttpReply> found = findTip(store, address);
    if (auto *reply = std::get_if<HttpReply>(&found))
        return std::move(*reply);
    const TipDocument &tip = std::get<FoundTip>(found).tips->at(std::get<FoundTip>(found).index);
    const std::optional<QList<DayFigures>> figures = store.figuresBetween(tip.propertyTag(), period->firstDay(), period->lastDay());
    if (!figures)
        return ConsoleGate::unavailable();
    // The tip's name is passed apart from its rows, so the file can name a tip that has no figures
    // in the period.
    return csvReply(FiguresCsv::render({{tip.propertyTag(), tip.propertyTagNum()}}, ofNumber(*figures, tip.propertyTagNum()), *period, true),
                    FiguresCsv::fileName(QStringLiteral("tip-%1").arg(tip.id), *period));
}

// A campaign's (tag=) or every tip's figures, archived tips' and those of reports no tip names
// among them: the days that have figures only.
HttpReply ConsoleRoutes::campaignCsv(TipStore &store, const QUrlQuery &query) const
{
    HttpReply refusal;
    const std::optional<FigurePeriod> period = csvPeriod(query, &refusal);
    if (!period)
        return refusal;
    // The tag also names the file: "spring" gives campaign-spring, and no tag gives "all".
    const QString tag = query.queryItemValue(QStringLiteral("tag"), QUrl::FullyDecoded);
    const std::optional<QList<DayFigures>> figures = store.figuresBetween(tag, period->firstDay(), period->lastDay());
    if (!figures)
        return ConsoleGate::unavailable();
    // The names come from the figures and not from the catalogue, which is how archived tips and
    // unknown reports get in.
    return csvReply(FiguresCsv::render(namesOf(*figures), *figures, *period, false),
                    FiguresCsv::fileName(tag.isEmpty() ? QStringLiteral("all") : QStringLiteral("campaign-") + tag, *period));
}

HttpReply ConsoleRoutes::archivePage(TipStore &store, const Operator &viewer, const QString &notice) const
{
    const std::optional<QList<QJsonObject>> archived = store.archivedTips();
    if (!archived)
        return ConsoleGate::unavailable();
    QString rows;
    // Works on the stored JSON and not on TipDocument, so an archived tip that no longer passes
    // that check is still listed.
    for (const QJsonObject &document : *archived) {
        const qint64 id = document.value(QStringLiteral("id")).toInteger();
        // Through QVariant, so that the number is shown whether it is stored as a number or as
        // text: "spring" and 3 give spring_3.
        const QString name = document.value(QStringLiteral("propertyTag")).toString() + QLatin1Char('_')
                             + document.value(QStringLiteral("propertyTagNum")).toVariant().toString();
        // The comparison relies on Role being ordered from Viewer up to Admin. Hiding the form is
        // for show; the restore route asks the gate for an editor itself.
        const QString restore = viewer.role >= Role::Editor ? QStringLiteral("<form method=\"post\" action=\"%1/restore\">%2<button type=\"submit\">"
                                                                           "Restore tip %3</button></form>")
                                                                .arg(TipPage::address(id, true), SessionGuard::hiddenField(viewer), QString::number(id))
                                                          : QString();
        rows += QStringLiteral("<tr><td class=\"n\">%1</td><td><a href=\"%2\">%3</a><br>%4</td><td>%5</td><td>%6</td></tr>")
                    .arg(QString::number(id), TipPage::address(id, true), E::escaped(name),
                         E::escaped(document.value(QStringLiteral("tipsTitle")).toString()),
                         TipWords::instant(document.value(QStringLiteral("archivedAt")).toInteger()), restore);
    }
    QString body = QStringLiteral("<h1>Archive</h1>");
    if (!notice.isEmpty())
        body += QStringLiteral("<p class=\"notice\">%1</p>").arg(E::escaped(notice));
    body += QStringLiteral("<p>Deleted tips are kept here with their figures; their tags and numbers stay taken. A tip restored "
                           "comes back disabled.</p>");
    body += archived->isEmpty() ? QStringLiteral("<p>The archive is empty.</p>")
                                : E::scrolling(QStringLiteral("Archived tips"), QStringLiteral("<table class=\"archive\"><thead><tr><th scope=\"col\" class=\"n\">Id</th><th scope=\"col\">Tip</th>"
                                                 "<th scope=\"col\">Archived (UTC+8)</th><th scope=\"col\">Restore</th></tr></thead>"
                                                 "<tbody>%1</tbody></table>").arg(rows));
    return E::reply(E::page(QStringLiteral("zotipsd archive"), body, viewer));
}

HttpReply ConsoleRoutes::duplicateTip(TipStore &store, qint64 id, const Operator &editor) const
{
    // Also answers for the failures: 404 and 409 are told as they are, 409 with TipAdmin's own
    // reason, and any other status from 400 up counts as the database not being available.
    const TipAdmin::Answer answer = TipAdmin(store, nullptr, editor.name).duplicateTip(id);
    if (answer.status == 404)
        return noSuchTip(id);
    if (answer.status == 409)
        return ConsoleGate::message(answer.body.toObject().value(QStringLiteral("error")).toString(), 409);
    if (answer.status >= 400)
        return ConsoleGate::unavailable();
    const qint64 copy = answer.body.toObject().value(QStringLiteral("id")).toInteger();
    // The copy's id is not in the kept list, so it is appended. The editor goes straight on to the
    // copy's edit form.
    keepChange(store, copy, answer.body.toObject());
    return ConsoleGate::seeOther(QStringLiteral("/dashboard/tips/%1/edit").arg(copy));
}

HttpReply ConsoleRoutes::restoreTip(TipStore &store, qint64 id, const Operator &editor) const
{
    const TipAdmin::Answer answer = TipAdmin(store, nullptr, editor.name).restoreTip(id);
    if (answer.status == 404)
        return ConsoleGate::message(QStringLiteral("There is no tip %1 in the archive.").arg(id), 404);
    if (answer.status == 409)
        return ConsoleGate::message(answer.body.toObject().value(QStringLiteral("error")).toString(), 409);
    if (answer.status >= 400)
        return ConsoleGate::unavailable();
    // The kept tips leave archived ones out, so the restored tip is appended rather than replaced.
    keepChange(store, id, answer.body.toObject());
    return ConsoleGate::seeOther(QStringLiteral("/dashboard/tips/%1?done=restored").arg(id));
}

QByteArray ConsoleRoutes::thumbnail(TipStore &store, const QString &name) const
{
    // Thumbnails are kept by image name until deleteImage drops them, so each picture is decoded
    // and scaled once and not on every view of the page.
    const auto kept = m_thumbnails.constFind(name);
    if (kept != m_thumbnails.cend())
        return *kept;
    const std::optional<StoredImage> stored = store.image(name);
    // Not kept, so an image that could not be read now is tried again on the next page.
    if (!stored)
        return {};
    QImage image;
    image.loadFromData(stored->bytes);
    QByteArray png;
    // A picture that cannot be decoded leaves png empty, and that is kept too, so it is not
    // decoded again on each view; the page then says that it cannot be drawn.
    if (!image.isNull()) {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // Fits the picture into a square without distorting it: one twice as wide as high comes
        // out kThumbnailSize wide and half that high. Smaller pictures are enlarged.
        image.scaled(kThumbnailSize, kThumbnailSize, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(&buffer, "PNG");
    }
    m_thumbnails.insert(name, png);
    return png;
}

HttpReply ConsoleRoutes::imagesPage(TipStore &store, const Operator &viewer, const QString &notice) const
{
    const std::optional<TipAdmin::ImageUse> use = TipAdmin(store).imageUse();
    if (!use)
        return ConsoleGate::unavailable();
    QString rows;
    for (auto image = use->cbegin(); image != use->cend(); ++image) {
        // The thumbnail goes into the page itself as base64, so the browser asks for no further
        // image.
        const QByteArray png = thumbnail(store, image.key());
        const QString picture = png.isEmpty() ? QStringLiteral("(cannot be drawn)")
                                              : QStringLiteral("<img class=\"thumbnail\" alt=\"%1\" src=\"data:image/png;base64,%2\">")
                                                    .arg(E::escaped(image.key()), QString::fromLatin1(png.toBase64()));
        QStringList users;
        for (const qint64 id : image.value())
            users.append(QStringLiteral("<a href=\"/dashboard/tips/%1\">tip %1</a>").arg(id));
        // Three cases: a viewer sees nothing, an editor gets the delete form for an image no tip
        // shows, and otherwise "in use". deleteImage can still be answered 409, as a tip may have
        // taken the image since the page was made.
        const QString remove = viewer.role < Role::Editor ? QString()
                               : users.isEmpty()
                                   ? QStringLiteral("<form method=\"post\" action=\"/dashboard/images/%1/delete\">%2<button type=\"submit\" "
                                                    "aria-label=\"Delete %1\">Delete</button></form>").arg(E::escaped(image.key()), SessionGuard::hiddenField(viewer))
                                   : QStringLiteral("in use");
        rows += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>")
                    .arg(picture, E::escaped(image.key()), users.isEmpty() ? QStringLiteral("no tip") : users.join(QStringLiteral(", ")), remove);
    }
    QString body = QStringLiteral("<h1>Images</h1>");
    if (!notice.isEmpty())
        body += QStringLiteral("<p class=\"notice\">%1</p>").arg(E::escaped(notice));
    body += QStringLiteral("<p>The images stored here, with the tips that show them, archived tips among them. An image no tip shows "
                           "can be deleted; upload new ones in a tip's form.</p>");
    body += use->isEmpty() ? QStringLiteral("<p>No image is stored.</p>")
                           : E::scrolling(QStringLiteral("Stored images"),
                                          QStringLiteral("<table class=\"images\"><thead><tr><th scope=\"col\">Image</th><th scope=\"col\">Name</th>"
                                                         "<th scope=\"col\">Shown by</th><th scope=\"col\">Delete</th></tr></thead><tbody>%1</tbody></table>")
                                              .arg(rows));
    return E::reply(E::page(QStringLiteral("zotipsd images"), body, viewer));
}

HttpReply ConsoleRoutes::deleteImage(TipStore &store, const QString &name, const Operator &editor) const
{
    const TipAdmin::Answer answer = TipAdmin(store, nullptr, editor.name).deleteImage(name);
    if (answer.status == 404 || answer.status == 409)
        return ConsoleGate::message(answer.body.toObject().value(QStringLiteral("error")).toString(), answer.status);
    if (answer.status >= 400)
        return ConsoleGate::unavailable();
    // Done only after the store has deleted the image; a refused deletion keeps the thumbnail and
    // does not call the hook.
    m_thumbnails.remove(name);
    m_hooks.imageDeleted(name);
    return ConsoleGate::seeOther(QStringLiteral("/dashboard/images?deleted=%1").arg(name));
}

// Draws a document as a PNG, empty when previewTip refuses it. note must point to a string, as it
// is always written; pictureError may be null.
QByteArray ConsoleRoutes::previewPng(TipStore &store, const QJsonObject &document, QString *note, QString *pictureError) const
{
    TipAdmin admin(store, m_hooks.pictures);
    PreviewTip tip;
    const TipAdmin::Answer answer = admin.previewTip(documentBytes(document), tip);
    *note = answer.body.toObject().value(QStringLiteral("note")).toString();
    const QString refused = answer.body.toObject().value(QStringLiteral("pictureError")).toString();
    // A note that previewTip gave itself comes first; the refused picture is explained only where
    // there is none.
    if (!refused.isEmpty() && note->isEmpty())
        *note = QStringLiteral("The stored picture is refused, so the preview shows the picture the module shows when it cannot "
                               "decode one: %1").arg(refused);
    if (pictureError)
        *pictureError = refused;
    return answer.status < 400 ? preview().png(tip) : QByteArray();
}

HttpReply ConsoleRoutes::composer(TipStore &store, const Operator &editor, std::optional<qint64> id) const
{
    // Starts as the empty composer. With an id, the whole view is replaced once the tip has been
    // found.
    TipForm::View view = formView(std::nullopt);
    view.values = TipForm::defaults();
    if (id) {
        // Reads the stored documents and not storedTips, since the form is filled from the JSON; a
        // tip that does not pass as a TipDocument can still be opened here.
        const std::optional<QList<QJsonObject>> documents = store.tips();
        if (!documents)
            return ConsoleGate::unavailable();
        const auto found = std::find_if(documents->cbegin(), documents->cend(),
                                        [id](const QJsonObject &document) { return document.value(QStringLiteral("id")).toInteger() == *id; });
        if (found == documents->cend())
            return noSuchTip(*id);
        view = formView(id);
        view.values = TipForm::fromDocument(*found);
        // An existing tip opens with its preview drawn; a new one has none until the form is
        // posted.
        view.previewed = true;
        view.previewPng = previewPng(store, *found, &view.previewNote);
    }
    const std::optional<QStringList> images = store.imageNames();
    if (!images)
        return ConsoleGate::unavailable();
    view.storedImages = *images;
    return E::reply(TipForm::render(view, editor));
}

// The fields checked, the upload checked, and only then anything stored: the image when the
// form is saved or previewed, the tip when it is saved.
HttpReply ConsoleRoutes::submit(TipStore &store, const Submission &posted, const PictureCheck::Result &checked,
                                const Operator &editor) const
{
    TipForm::View view = formView(posted.id);
    // The posted values go back into the form, so a refusal or a preview does not lose what the
    // editor typed.
    view.values = posted.fields;
    const std::optional<QStringList> images = store.imageNames();
    if (!images)
        return ConsoleGate::unavailable();
    view.storedImages = *images;
    const QString imageBase = m_hooks.publicUrl() + QStringLiteral("/img/");
    QString storedName = QString::fromUtf8(posted.fields.value("storedImage"));
    // An upload wins over a stored image chosen in the same form. Its name is worked out from the
    // file name and the bytes before anything is stored, so that the document below can point to
    // it.
    if (!posted.image.isEmpty()) {
        if (!checked.error.isEmpty())
            view.errors.insert(QStringLiteral("image"), checked.error);
        storedName = TipAdmin::storedImageName(posted.imageName, posted.image);
    } else if (!storedName.isEmpty() && !images->contains(storedName)) {
        // The list was just read, so this also catches an image that was deleted while the form
        // stood open.
        view.errors.insert(QStringLiteral("storedImage"), QStringLiteral("no image of that name is stored"));
    }
    // The chosen image overwrites a typed picUrl: a.png becomes the public address followed by
    // /img/a.png. With an error so far, the typed address stays as it was.
    if (!storedName.isEmpty() && view.errors.isEmpty()) {
        view.values.insert("picUrl", (imageBase + storedName).toUtf8());
        view.values.insert("storedImage", storedName.toUtf8());
    }
    // Adds its own errors to those of the picture, so that the form comes back once with all the
    // reasons.
    const QJsonObject document = TipForm::read(view.values, posted.save, &view.errors);
    // A preview may use a tag and number that are taken, as it stores no tip.
    if (posted.save)
        checkNameFree(store, posted, &view.errors);
    // The last point before anything is written: up to here a refused form has left no image and
    // no tip behind.
    if (!view.errors.isEmpty())
        return E::reply(TipForm::render(view, editor), 422);
    // The image goes in before the tip whose picUrl names it, and for a preview too. It stays
    // stored if the tip is refused below, and can then be picked from the stored images.
    if (!posted.image.isEmpty()) {
        TipAdmin admin(store, m_hooks.pictures, editor.name);
        if (admin.addImage(posted.imageName, posted.image, checked, m_hooks.publicUrl()).status >= 400)
            return ConsoleGate::unavailable();
        // The names were read before the upload, so the new one is added for the form to offer it;
        // the sort puts it in its place.
        view.storedImages.append(storedName);
        view.storedImages.sort();
    }
    if (!posted.save) {
        view.previewed = true;
        view.previewPng = previewPng(store, document, &view.previewNote);
        return E::reply(TipForm::render(view, editor));
    }
    TipAdmin admin(store, nullptr, editor.name);
    const TipAdmin::Answer answer = posted.id ? admin.updateTip(*posted.id, documentBytes(document)) : admin.addTip(documentBytes(document));
    // The tip was deleted while its form stood open. A new tip has no id to name here, so addTip
    // must not answer 404.
    if (answer.status == 404)
        return noSuchTip(*posted.id);
    if (answer.status >= 400) {
        // A 409 belongs to the tag and number, so its reason goes to that field; other reasons get
        // a null name, which belongs to no field. The form comes back with the status TipAdmin
        // gave.
        view.errors.insert(answer.status == 409 ? QStringLiteral("propertyTagNum") : QString(),
                           answer.body.toObject().value(QStringLiteral("error")).toString());
        return E::reply(TipForm::render(view, editor), answer.status);
    }
    // Taken from the answer, because a new tip gets its id only when it is stored.
    const qint64 id = answer.body.toObject().value(QStringLiteral("id")).toInteger();
    keepChange(store, id, answer.body.toObject());
    return ConsoleGate::seeOther(QStringLiteral("/dashboard/tips/%1?done=%2").arg(id).arg(posted.id ? QStringLiteral("saved") : QStringLiteral("made")));
}

// Said with the form's other reasons; the store refuses the save all the same when another server
// gave the tag and number meanwhile.
void ConsoleRoutes::checkNameFree(TipStore &store, const Submission &posted, TipForm::Errors *errors) const
{
    const QString tag = QString::fromUtf8(posted.fields.value("propertyTag"));
    const QString num = QString::fromUtf8(posted.fields.value("propertyTagNum"));
    const std::shared_ptr<const QList<TipDocument>> tips = storedTips(store);
    // Passed over when the tips cannot be read, as the store decides in the end, and when the tag
    // or number already has an error, which would be overwritten here.
    if (!tips || errors->contains(QStringLiteral("propertyTagNum")) || errors->contains(QStringLiteral("propertyTag")))
        return;
    for (const TipDocument &tip : *tips) {
        // The tip being edited is passed over, or saving tip 12 under its old name would clash
        // with itself. A new tip counts as 0, an id that tipPath does not accept.
        if (tip.id != posted.id.value_or(0) && tip.propertyTag() == tag && tip.propertyTagNum() == num) {
            errors->insert(QStringLiteral("propertyTagNum"), TipAdmin::nameTakenError(tip.id, tag, num));
            return;
        }
    }
}

HttpReply ConsoleRoutes::setEnabled(TipStore &store, qint64 id, bool enabled, const Operator &editor) const
{
    const TipAdmin::Answer answer = TipAdmin(store, nullptr, editor.name).setEnabled(id, enabled);
    if (answer.status == 404)
        return noSuchTip(id);
    if (answer.status >= 400)
        return ConsoleGate::unavailable();
    // The answer holds the tip as stored, so the kept list takes over its new state without
    // reading the catalogue again.
    keepChange(store, id, answer.body.toObject());
    return ConsoleGate::seeOther(QStringLiteral("/dashboard/tips/%1?done=%2").arg(id).arg(enabled ? QStringLiteral("enabled") : QStringLiteral("disabled")));
}

// Only asks; the tip is deleted by the form's post, so opening or prefetching this address changes
// nothing.
HttpReply ConsoleRoutes::deletePage(TipStore &store, qint64 id, const Operator &editor) const
{
    const std::shared_ptr<const QList<TipDocument>> tips = storedTips(store);
    const TipDocument *tip = tips ? tipOf(*tips, id) : nullptr;
    // Two causes for no tip: the catalogue was read and lacks it, which is 404, or it could not be
    // read, which is 503.
    if (!tip)
        return tips ? noSuchTip(id) : ConsoleGate::unavailable();
    const QString name = tip->propertyTag() + QLatin1Char('_') + tip->propertyTagNum();
    // The first arg puts the id in every %1. The second call then fills the lowest places left, %2
    // to %5, in order: the name, the tag, the number and the form token.
    const QString body = QStringLiteral("<h1>Delete tip %1: %2?</h1><p>It is no longer offered from the moment it is deleted. "
                                          "It goes to the archive with its figures (<code>zotipsd figures %3 %4</code> and the admin "
                                          "API still give them), its tag and number stay taken, and it can be restored from there.</p>"
                                          "<form method=\"post\" action=\"/dashboard/tips/%1/delete\">%5"
                                          "<button type=\"submit\">Delete tip %1</button> <a href=\"/dashboard/tips/%1\">Keep it</a></form>")
                               .arg(id)
                               .arg(E::escaped(name), E::escaped(tip->propertyTag()), E::escaped(tip->propertyTagNum()),
                                    SessionGuard::hiddenField(editor));
    return E::reply(E::page(QStringLiteral("Delete tip %1").arg(id), body, editor));
}

HttpReply ConsoleRoutes::deleteTip(TipStore &store, qint64 id, const Operator &editor) const
{
    const TipAdmin::Answer answer = TipAdmin(store, nullptr, editor.name).deleteTip(id);
    if (answer.status == 404)
        return noSuchTip(id);
    if (answer.status >= 400)
        return ConsoleGate::unavailable();
    // The empty document tells keepChange to take the tip out of the kept list.
    keepChange(store, id, {});
    // Leads to the list, as the tip's own page is gone; the id goes along as tip= because the path
    // no longer holds it for the notice.
    return ConsoleGate::seeOther(QStringLiteral("/dashboard?done=deleted&tip=%1").arg(id));
}

} // namespace zotipsd
