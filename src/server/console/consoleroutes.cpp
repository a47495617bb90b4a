// SPDX-License-Identifier: Apache-2.0
#include "consoleroutes.h"

#include "checkedpictures.h"
#include "dashboardpage.h"
#include "figureperiod.h"
#include "figurescsv.h"
#include "formguard.h"
#include "popuppreview.h"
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

struct ConsoleRoutes::Session
{
    QString formField;
    QByteArray setCookie;
};

// A composer or edit form as posted.
struct ConsoleRoutes::Submission
{
    std::optional<qint64> id; // none for a new tip
    TipForm::Fields fields;
    QByteArray image;
    QString imageName;
    bool save = false; // otherwise a preview
};

namespace {

using Answer = HttpServer::Answer;
using E = DashboardPage;

constexpr qsizetype kIgnoredBody = 16 * 1024;
constexpr qsizetype kMaxForm = 16 * 1024;
// A search longer than any tag, number and title together finds nothing anyway.
constexpr qsizetype kMaxSearch = 512;
const QStringList kSorts = {QStringLiteral("id"), QStringLiteral("status"), QStringLiteral("priority"), QStringLiteral("weight"),
                            QStringLiteral("pops"), QStringLiteral("clicks"), QStringLiteral("ctr")};

HttpReply message(const QString &text, int status)
{
    return E::reply(E::message(text), status);
}

HttpReply unavailable()
{
    return message(QStringLiteral("The database is not available."), 503);
}

HttpReply noSuchTip(qint64 id)
{
    return message(QStringLiteral("There is no tip %1.").arg(id), 404);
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
    const QString notice = notices.value(done);
    return notice.isEmpty() ? QString() : notice.arg(id);
}

HttpReply seeOther(const QString &location)
{
    return HttpReply{303, QByteArrayLiteral("text/plain"), {}, {{"Location", location.toUtf8()}}, {}};
}

// "/dashboard/tips/12/edit" as 12 and "edit", "/dashboard/archive/12/restore" the same under the
// archive; no id when the path names none.
std::optional<qint64> tipPath(const QByteArray &path, QString *rest, bool archived = false)
{
    static const QRegularExpression tips(QStringLiteral("^/dashboard/tips/([1-9][0-9]{0,17})(?:/([a-z.]+))?$"));
    static const QRegularExpression archive(QStringLiteral("^/dashboard/archive/([1-9][0-9]{0,17})(?:/([a-z.]+))?$"));
    const QRegularExpression &form = archived ? archive : tips;
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(path));
    if (!match.hasMatch())
        return std::nullopt;
    *rest = match.captured(2);
    return match.captured(1).toLongLong();
}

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

HttpReply csvReply(const QByteArray &text, const QString &fileName)
{
    return HttpReply{200, QByteArrayLiteral("text/csv; charset=utf-8"), text,
                     {{"Content-Disposition", "attachment; filename=\"" + fileName.toLatin1() + '"'}, {"Cache-Control", "no-store"}}, {}};
}

// The tags and numbers that have figures, in order.
QList<FiguresCsv::TipName> namesOf(const QList<DayFigures> &figures)
{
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

ConsoleRoutes::ConsoleRoutes(HttpServer &http, Hooks hooks) : m_hooks(std::move(hooks))
{
    addPageRoutes(http);
    addFormRoutes(http);
}

ConsoleRoutes::~ConsoleRoutes() = default;

// Reading and checking 1,000 tip documents takes about 35 ms, most of a page's time; the revision
// is one small read.
std::shared_ptr<const QList<TipDocument>> ConsoleRoutes::storedTips(TipStore &store) const
{
    const std::optional<qint64> revision = store.catalogueRevision();
    if (!revision)
        return nullptr;
    if (m_tips && *revision == m_tipsRevision)
        return m_tips;
    std::shared_ptr<const QList<TipDocument>> tips = m_hooks.catalogueTips(*revision);
    if (!tips)
        tips = readTips(store);
    if (!tips)
        return nullptr;
    m_tips = std::move(tips);
    m_tipsRevision = *revision;
    return m_tips;
}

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
    const std::optional<qint64> revision = store.catalogueRevision();
    if (!m_tips || !revision || *revision != m_tipsRevision + 1)
        return;
    std::optional<TipDocument> changed;
    if (!stored.isEmpty() && !(changed = TipDocument::fromJson(stored, nullptr))) {
        m_tips.reset();
        return;
    }
    auto tips = std::make_shared<QList<TipDocument>>(*m_tips);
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
    std::call_once(m_previewMade, [this] { m_preview = std::make_unique<PopupPreview>(); });
    return *m_preview;
}

std::variant<ConsoleRoutes::Session, Answer> ConsoleRoutes::session(const HttpRequest &request) const
{
    const std::shared_ptr<const AdminAuth> auth = m_hooks.auth();
    const FormGuard guard(request, *auth);
    const bool signedIn = auth->authorizesCookie(request.header("Cookie"), nowSeconds());
    if (!signedIn && request.path != "/dashboard")
        return Answer(seeOther(QStringLiteral("/dashboard")));
    if (!signedIn) {
        HttpReply page = E::reply(E::loginForm(false, guard.hiddenField()));
        if (!guard.setCookieHeader().isEmpty())
            page.withHeader("Set-Cookie", guard.setCookieHeader());
        return Answer(page);
    }
    return Session{guard.hiddenField(), guard.setCookieHeader()};
}

std::optional<Answer> ConsoleRoutes::refusePost(const HttpRequest &request) const
{
    const std::shared_ptr<const AdminAuth> auth = m_hooks.auth();
    if (!FormGuard::accepts(request, *auth))
        return Answer(message(QStringLiteral("This form did not come from this server's page, so nothing was changed."), 403));
    if (!auth->authorizesCookie(request.header("Cookie"), nowSeconds()))
        return Answer(message(QStringLiteral("Sign in first; nothing was changed."), 403));
    return std::nullopt;
}

Answer ConsoleRoutes::withSession(const Session &session, std::function<HttpReply(TipStore &, const QString &)> work) const
{
    return m_hooks.onStore([session, work = std::move(work)](TipStore &store) {
        HttpReply reply = work(store, session.formField);
        if (!session.setCookie.isEmpty())
            reply.withHeader("Set-Cookie", session.setCookie);
        return reply;
    });
}

// A browser that is not signed in goes to the sign-in, as session() says; a signed-in one gets the
// answer.
void ConsoleRoutes::pageRoute(HttpServer &http, const QByteArray &path, std::function<Answer(const HttpRequest &, const Session &)> answer)
{
    http.route("GET", path, kIgnoredBody, [this, answer = std::move(answer)](HttpRequest &request) -> Answer {
        std::variant<Session, Answer> signedIn = session(request);
        if (auto *refusal = std::get_if<Answer>(&signedIn))
            return std::move(*refusal);
        return answer(request, std::get<Session>(signedIn));
    });
}

void ConsoleRoutes::addPageRoutes(HttpServer &http)
{
    pageRoute(http, "/dashboard", [this](const HttpRequest &request, const Session &current) -> Answer {
        return withSession(current, [this, request](TipStore &store, const QString &field) {
            return listPage(store, request, field);
        });
    });
    pageRoute(http, "/dashboard/tips/", [this](const HttpRequest &request, const Session &current) -> Answer {
        if (request.path == "/dashboard/tips/new")
            return withSession(current, [this](TipStore &store, const QString &field) { return composer(store, field, std::nullopt); });
        QString rest;
        const std::optional<qint64> id = tipPath(request.path, &rest);
        const QString notice = id ? noticeFor(request.query().queryItemValue(QStringLiteral("done")), *id) : QString();
        const QUrlQuery query = request.query();
        if (id && rest.isEmpty())
            return withSession(current, [this, id, query, notice](TipStore &store, const QString &field) {
                return tipPage(store, {*id, false}, query, field, notice);
            });
        if (id && rest == QLatin1String("edit"))
            return withSession(current, [this, id](TipStore &store, const QString &field) { return composer(store, field, id); });
        if (id && rest == QLatin1String("delete"))
            return withSession(current, [this, id](TipStore &store, const QString &field) { return deletePage(store, *id, field); });
        if (id && rest == QLatin1String("figures.csv"))
            return m_hooks.onStore([this, id, query](TipStore &store) { return tipCsv(store, {*id, false}, query); });
        return Answer(message(QStringLiteral("There is no such page."), 404));
    });
    pageRoute(http, "/dashboard/archive", [this](const HttpRequest &request, const Session &current) -> Answer {
        const QString notice = noticeFor(request.query().queryItemValue(QStringLiteral("done")), request.query().queryItemValue(QStringLiteral("tip")).toLongLong());
        return withSession(current, [this, notice](TipStore &store, const QString &field) { return archivePage(store, field, notice); });
    });
    pageRoute(http, "/dashboard/archive/", [this](const HttpRequest &request, const Session &current) -> Answer {
        QString rest;
        const std::optional<qint64> id = tipPath(request.path, &rest, true);
        const QUrlQuery query = request.query();
        if (id && rest.isEmpty())
            return withSession(current, [this, id, query](TipStore &store, const QString &field) {
                return tipPage(store, {*id, true}, query, field, QString());
            });
        if (id && rest == QLatin1String("figures.csv"))
            return m_hooks.onStore([this, id, query](TipStore &store) { return tipCsv(store, {*id, true}, query); });
        return Answer(message(QStringLiteral("There is no such page."), 404));
    });
    pageRoute(http, "/dashboard/images", [this](const HttpRequest &request, const Session &current) -> Answer {
        const QString done = request.query().queryItemValue(QStringLiteral("deleted"));
        const QString notice = TipAdmin::isStoredImageName(done) ? QStringLiteral("Image %1 was deleted.").arg(done) : QString();
        return withSession(current, [this, notice](TipStore &store, const QString &field) { return imagesPage(store, field, notice); });
    });
    pageRoute(http, "/dashboard/figures.csv", [this](const HttpRequest &request, const Session &) -> Answer {
        return m_hooks.onStore([this, query = request.query()](TipStore &store) { return campaignCsv(store, query); });
    });
}

void ConsoleRoutes::addFormRoutes(HttpServer &http)
{
    const auto submission = [](const HttpRequest &request, std::optional<qint64> id) {
        Submission posted{id, request.form, request.form.value("image"), QString::fromUtf8(request.fileNames.value("image")),
                          request.form.value("do") == "save"};
        posted.fields.remove("image");
        posted.fields.remove(FormGuard::kFieldName);
        return posted;
    };
    http.route("POST", "/dashboard/tips", kMaxFormWithImage, [this, submission](HttpRequest &request) -> Answer {
        if (std::optional<Answer> refusal = refusePost(request))
            return std::move(*refusal);
        const FormGuard guard(request, *m_hooks.auth());
        return submitted(submission(request, std::nullopt), guard.hiddenField());
    }, HttpServer::Body::Form);
    http.route("POST", "/dashboard/tips/", kMaxFormWithImage, [this, submission](HttpRequest &request) -> Answer {
        if (std::optional<Answer> refusal = refusePost(request))
            return std::move(*refusal);
        QString rest;
        const std::optional<qint64> id = tipPath(request.path, &rest);
        if (!id)
            return Answer(message(QStringLiteral("There is no such page."), 404));
        const FormGuard guard(request, *m_hooks.auth());
        if (rest.isEmpty())
            return submitted(submission(request, id), guard.hiddenField());
        if (rest == QLatin1String("enable") || rest == QLatin1String("disable"))
            return m_hooks.onStore([this, id, enabled = rest == QLatin1String("enable")](TipStore &store) { return setEnabled(store, *id, enabled); });
        if (rest == QLatin1String("delete"))
            return m_hooks.onStore([this, id](TipStore &store) { return deleteTip(store, *id); });
        if (rest == QLatin1String("duplicate"))
            return m_hooks.onStore([this, id](TipStore &store) { return duplicateTip(store, *id); });
        return Answer(message(QStringLiteral("There is no such page."), 404));
    }, HttpServer::Body::Form);
    http.route("POST", "/dashboard/images/", kIgnoredBody, [this](HttpRequest &request) -> Answer {
        if (std::optional<Answer> refusal = refusePost(request))
            return std::move(*refusal);
        static const QRegularExpression form(QStringLiteral("^/dashboard/images/([^/]+)/delete$"));
        const QString name = form.match(QString::fromLatin1(request.path)).captured(1);
        if (!TipAdmin::isStoredImageName(name))
            return Answer(message(QStringLiteral("There is no such page."), 404));
        return m_hooks.onStore([this, name](TipStore &store) { return deleteImage(store, name); });
    }, HttpServer::Body::Form);
    http.route("POST", "/dashboard/archive/", kIgnoredBody, [this](HttpRequest &request) -> Answer {
        if (std::optional<Answer> refusal = refusePost(request))
            return std::move(*refusal);
        QString rest;
        const std::optional<qint64> id = tipPath(request.path, &rest, true);
        if (!id || rest != QLatin1String("restore"))
            return Answer(message(QStringLiteral("There is no such page."), 404));
        return m_hooks.onStore([this, id](TipStore &store) { return restoreTip(store, *id); });
    }, HttpServer::Body::Form);
}

HttpReply ConsoleRoutes::listPage(TipStore &store, const HttpRequest &request, const QString &formField) const
{
    const QUrlQuery query = request.query();
    TipListPage::View view;
    const QString sort = query.queryItemValue(QStringLiteral("sort"));
    const QString status = query.queryItemValue(QStringLiteral("status"), QUrl::FullyDecoded);
    if (kSorts.contains(sort))
        view.sort = sort;
    if (TipStatus::words().contains(status))
        view.status = status;
    view.search = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).left(kMaxSearch);
    view.byCampaign = query.queryItemValue(QStringLiteral("group")) == QLatin1String("campaign");
    view.page = std::max(1, query.queryItemValue(QStringLiteral("page")).toInt());
    view.notice = noticeFor(query.queryItemValue(QStringLiteral("done")), query.queryItemValue(QStringLiteral("tip")).toLongLong());
    const QString today = todayAtUtc8();
    const std::shared_ptr<const QList<TipDocument>> tips = storedTips(store);
    const std::optional<QList<DayFigures>> figures = tips ? store.dailyFigures(today) : std::nullopt;
    if (!figures)
        return unavailable();
    return E::reply(TipListPage::render(*tips, *figures, today, view, formField));
}

// The tip with the catalogue it is judged in; for an archived tip, the catalogue with the tip in
// it as it would come back, disabled.
std::variant<ConsoleRoutes::FoundTip, HttpReply> ConsoleRoutes::findTip(TipStore &store, const TipAddress &address) const
{
    const std::shared_ptr<const QList<TipDocument>> tips = storedTips(store);
    if (!tips)
        return unavailable();
    FoundTip found{tips, 0, std::nullopt};
    if (!address.archived) {
        const TipDocument *tip = tipOf(*tips, address.id);
        if (!tip)
            return noSuchTip(address.id);
        found.index = tip - tips->constData();
        return found;
    }
    const std::optional<QList<QJsonObject>> archived = store.archivedTips();
    if (!archived)
        return unavailable();
    for (QJsonObject document : *archived) {
        if (document.value(QStringLiteral("id")).toInteger() != address.id)
            continue;
        found.archivedAt = document.take(QStringLiteral("archivedAt")).toInteger();
        document.insert(QStringLiteral("enabled"), false);
        std::optional<TipDocument> tip = TipDocument::fromJson(document, nullptr);
        if (!tip)
            break;
        auto withIt = std::make_shared<QList<TipDocument>>(*tips);
        withIt->append(std::move(*tip));
        found.index = withIt->size() - 1;
        found.tips = std::move(withIt);
        return found;
    }
    return message(QStringLiteral("There is no tip %1 in the archive.").arg(address.id), 404);
}

HttpReply ConsoleRoutes::tipPage(TipStore &store, const TipAddress &address, const QUrlQuery &query, const QString &formField,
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
    content.status = TipStatus::of(*it.tips, content.today).at(it.index);
    if (std::optional<FigurePeriod> period = FigurePeriod::fromQuery(query, content.today, &content.periodError))
        content.period = *period;
    else
        content.period = FigurePeriod::last(FigurePeriod::kDefaultDays, content.today);
    const FigurePeriod &period = content.period;
    const std::optional<QList<DayFigures>> campaign = store.figuresBetween(tip.propertyTag(), period.firstDay(), period.lastDay());
    const std::optional<TipFigures> total = store.figures(tip.propertyTag(), tip.propertyTagNum(), QString());
    const std::optional<qint64> sessions = store.sessionsBetween(tip.propertyTag(), tip.propertyTagNum(), period.firstDay(), period.lastDay());
    const std::optional<qint64> campaignSessions = store.sessionsBetween(tip.propertyTag(), QString(), period.firstDay(), period.lastDay());
    const std::optional<QHash<QString, SessionFigures>> sessionFigures = store.sessionFigures(tip.propertyTag(), period.firstDay(), period.lastDay());
    const std::optional<QList<TipChange>> changes = store.changesBetween(tip.propertyTag(), period.startSeconds(), period.endSeconds());
    if (!campaign || !total || !sessions || !campaignSessions || !sessionFigures || !changes)
        return unavailable();
    content.days = ofNumber(*campaign, tip.propertyTagNum());
    content.total = *total;
    content.periodSessions = *sessions;
    content.campaign = CampaignComparison::of(tip, *it.tips, {period.firstDay(), period.lastDay()}, *campaign, *sessionFigures, *changes);
    content.campaign.campaignSessions = *campaignSessions;
    for (const TipChange &change : *changes) {
        content.marks.append({dayAtUtc8(change.at), QStringLiteral("tip %1 (%2) %3 at %4")
                                                        .arg(QString::number(change.tip), change.num, change.change, TipWords::instant(change.at))});
    }
    for (const TipDocument &other : *it.tips) {
        if (other.id != tip.id && other.identity() == tip.identity())
            content.sharingName.append(other.id);
    }
    QString note;
    content.previewPng = previewPng(store, tip.toJson(), &note, &content.pictureError);
    return E::reply(TipPage::render(content, formField));
}

std::optional<FigurePeriod> ConsoleRoutes::csvPeriod(const QUrlQuery &query, HttpReply *refusal)
{
    QString why;
    std::optional<FigurePeriod> period = FigurePeriod::fromQuery(query, todayAtUtc8(), &why);
    if (!period)
        *refusal = message(QStringLiteral("No figures: %1.").arg(why), 400);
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
        return unavailable();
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
    const QString tag = query.queryItemValue(QStringLiteral("tag"), QUrl::FullyDecoded);
    const std::optional<QList<DayFigures>> figures = store.figuresBetween(tag, period->firstDay(), period->lastDay());
    if (!figures)
        return unavailable();
    return csvReply(FiguresCsv::render(namesOf(*figures), *figures, *period, false),
                    FiguresCsv::fileName(tag.isEmpty() ? QStringLiteral("all") : QStringLiteral("campaign-") + tag, *period));
}

HttpReply ConsoleRoutes::archivePage(TipStore &store, const QString &formField, const QString &notice) const
{
    const std::optional<QList<QJsonObject>> archived = store.archivedTips();
    if (!archived)
        return unavailable();
    QString rows;
    for (const QJsonObject &document : *archived) {
        const qint64 id = document.value(QStringLiteral("id")).toInteger();
        const QString name = document.value(QStringLiteral("propertyTag")).toString() + QLatin1Char('_')
                             + document.value(QStringLiteral("propertyTagNum")).toVariant().toString();
        rows += QStringLiteral("<tr><td class=\"n\">%1</td><td><a href=\"%2\">%3</a><br>%4</td><td>%5</td><td>"
                               "<form method=\"post\" action=\"%2/restore\">%6<button type=\"submit\">Restore tip %1</button></form></td></tr>")
                    .arg(QString::number(id), TipPage::address(id, true), E::escaped(name),
                         E::escaped(document.value(QStringLiteral("tipsTitle")).toString()),
                         TipWords::instant(document.value(QStringLiteral("archivedAt")).toInteger()), formField);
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
    return E::reply(E::page(QStringLiteral("zotipsd archive"), body, formField));
}

HttpReply ConsoleRoutes::duplicateTip(TipStore &store, qint64 id) const
{
    const TipAdmin::Answer answer = TipAdmin(store).duplicateTip(id);
    if (answer.status == 404)
        return noSuchTip(id);
    if (answer.status == 409)
        return message(answer.body.toObject().value(QStringLiteral("error")).toString(), 409);
    if (answer.status >= 400)
        return unavailable();
    const qint64 copy = answer.body.toObject().value(QStringLiteral("id")).toInteger();
    keepChange(store, copy, answer.body.toObject());
    return seeOther(QStringLiteral("/dashboard/tips/%1/edit").arg(copy));
}

HttpReply ConsoleRoutes::restoreTip(TipStore &store, qint64 id) const
{
    const TipAdmin::Answer answer = TipAdmin(store).restoreTip(id);
    if (answer.status == 404)
        return message(QStringLiteral("There is no tip %1 in the archive.").arg(id), 404);
    if (answer.status == 409)
        return message(answer.body.toObject().value(QStringLiteral("error")).toString(), 409);
    if (answer.status >= 400)
        return unavailable();
    keepChange(store, id, answer.body.toObject());
    return seeOther(QStringLiteral("/dashboard/tips/%1?done=restored").arg(id));
}

QByteArray ConsoleRoutes::thumbnail(TipStore &store, const QString &name) const
{
    const auto kept = m_thumbnails.constFind(name);
    if (kept != m_thumbnails.cend())
        return *kept;
    const std::optional<StoredImage> stored = store.image(name);
    if (!stored)
        return {};
    QImage image;
    image.loadFromData(stored->bytes);
    QByteArray png;
    if (!image.isNull()) {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.scaled(kThumbnailSize, kThumbnailSize, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(&buffer, "PNG");
    }
    m_thumbnails.insert(name, png);
    return png;
}

HttpReply ConsoleRoutes::imagesPage(TipStore &store, const QString &formField, const QString &notice) const
{
    const std::optional<TipAdmin::ImageUse> use = TipAdmin(store).imageUse();
    if (!use)
        return unavailable();
    QString rows;
    for (auto image = use->cbegin(); image != use->cend(); ++image) {
        const QByteArray png = thumbnail(store, image.key());
        const QString picture = png.isEmpty() ? QStringLiteral("(cannot be drawn)")
                                              : QStringLiteral("<img class=\"thumbnail\" alt=\"%1\" src=\"data:image/png;base64,%2\">")
                                                    .arg(E::escaped(image.key()), QString::fromLatin1(png.toBase64()));
        QStringList users;
        for (const qint64 id : image.value())
            users.append(QStringLiteral("<a href=\"/dashboard/tips/%1\">tip %1</a>").arg(id));
        const QString remove = users.isEmpty()
                                   ? QStringLiteral("<form method=\"post\" action=\"/dashboard/images/%1/delete\">%2<button type=\"submit\" "
                                                    "aria-label=\"Delete %1\">Delete</button></form>").arg(E::escaped(image.key()), formField)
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
    return E::reply(E::page(QStringLiteral("zotipsd images"), body, formField));
}

HttpReply ConsoleRoutes::deleteImage(TipStore &store, const QString &name) const
{
    const TipAdmin::Answer answer = TipAdmin(store).deleteImage(name);
    if (answer.status == 404 || answer.status == 409)
        return message(answer.body.toObject().value(QStringLiteral("error")).toString(), answer.status);
    if (answer.status >= 400)
        return unavailable();
    m_thumbnails.remove(name);
    m_hooks.imageDeleted(name);
    return seeOther(QStringLiteral("/dashboard/images?deleted=%1").arg(name));
}

QByteArray ConsoleRoutes::previewPng(TipStore &store, const QJsonObject &document, QString *note, QString *pictureError) const
{
    TipAdmin admin(store, m_hooks.pictures);
    PreviewTip tip;
    const TipAdmin::Answer answer = admin.previewTip(documentBytes(document), tip);
    *note = answer.body.toObject().value(QStringLiteral("note")).toString();
    const QString refused = answer.body.toObject().value(QStringLiteral("pictureError")).toString();
    if (!refused.isEmpty() && note->isEmpty())
        *note = QStringLiteral("The stored picture is refused, so the preview shows the picture the module shows when it cannot "
                               "decode one: %1").arg(refused);
    if (pictureError)
        *pictureError = refused;
    return answer.status < 400 ? preview().png(tip) : QByteArray();
}

HttpReply ConsoleRoutes::composer(TipStore &store, const QString &formField, std::optional<qint64> id) const
{
    TipForm::View view = formView(std::nullopt);
    view.values = TipForm::defaults();
    if (id) {
        const std::optional<QList<QJsonObject>> documents = store.tips();
        if (!documents)
            return unavailable();
        const auto found = std::find_if(documents->cbegin(), documents->cend(),
                                        [id](const QJsonObject &document) { return document.value(QStringLiteral("id")).toInteger() == *id; });
        if (found == documents->cend())
            return noSuchTip(*id);
        view = formView(id);
        view.values = TipForm::fromDocument(*found);
        view.previewed = true;
        view.previewPng = previewPng(store, *found, &view.previewNote);
    }
    const std::optional<QStringList> images = store.imageNames();
    if (!images)
        return unavailable();
    view.storedImages = *images;
    return E::reply(TipForm::render(view, formField));
}

// An upload is checked before the store's thread takes the form.
HttpServer::Answer ConsoleRoutes::submitted(Submission posted, const QString &formField) const
{
    if (posted.image.isEmpty())
        return m_hooks.onStore([this, posted, formField](TipStore &store) { return submit(store, posted, {}, formField); });
    QByteArray picture = posted.image;
    return m_hooks.onStoreWithPicture(std::move(picture), [this, posted, formField](TipStore &store, const PictureCheck::Result &checked) {
        return submit(store, posted, checked, formField);
    });
}

// The fields checked, the upload checked, and only then anything stored: the image when the
// form is saved or previewed, the tip when it is saved.
HttpReply ConsoleRoutes::submit(TipStore &store, const Submission &posted, const PictureCheck::Result &checked,
                                const QString &formField) const
{
    TipForm::View view = formView(posted.id);
    view.values = posted.fields;
    const std::optional<QStringList> images = store.imageNames();
    if (!images)
        return unavailable();
    view.storedImages = *images;
    const QString imageBase = m_hooks.publicUrl() + QStringLiteral("/img/");
    QString storedName = QString::fromUtf8(posted.fields.value("storedImage"));
    if (!posted.image.isEmpty()) {
        if (!checked.error.isEmpty())
            view.errors.insert(QStringLiteral("image"), checked.error);
        storedName = TipAdmin::storedImageName(posted.imageName, posted.image);
    } else if (!storedName.isEmpty() && !images->contains(storedName)) {
        view.errors.insert(QStringLiteral("storedImage"), QStringLiteral("no image of that name is stored"));
    }
    if (!storedName.isEmpty() && view.errors.isEmpty()) {
        view.values.insert("picUrl", (imageBase + storedName).toUtf8());
        view.values.insert("storedImage", storedName.toUtf8());
    }
    const QJsonObject document = TipForm::read(view.values, posted.save, &view.errors);
    if (posted.save)
        checkNameFree(store, posted, &view.errors);
    if (!view.errors.isEmpty())
        return E::reply(TipForm::render(view, formField), 422);
    if (!posted.image.isEmpty()) {
        TipAdmin admin(store, m_hooks.pictures);
        if (admin.addImage(posted.imageName, posted.image, checked, m_hooks.publicUrl()).status >= 400)
            return unavailable();
        view.storedImages.append(storedName);
        view.storedImages.sort();
    }
    if (!posted.save) {
        view.previewed = true;
        view.previewPng = previewPng(store, document, &view.previewNote);
        return E::reply(TipForm::render(view, formField));
    }
    TipAdmin admin(store);
    const TipAdmin::Answer answer = posted.id ? admin.updateTip(*posted.id, documentBytes(document)) : admin.addTip(documentBytes(document));
    if (answer.status == 404)
        return noSuchTip(*posted.id);
    if (answer.status >= 400) {
        view.errors.insert(answer.status == 409 ? QStringLiteral("propertyTagNum") : QString(),
                           answer.body.toObject().value(QStringLiteral("error")).toString());
        return E::reply(TipForm::render(view, formField), answer.status);
    }
    const qint64 id = answer.body.toObject().value(QStringLiteral("id")).toInteger();
    keepChange(store, id, answer.body.toObject());
    return seeOther(QStringLiteral("/dashboard/tips/%1?done=%2").arg(id).arg(posted.id ? QStringLiteral("saved") : QStringLiteral("made")));
}

// Said with the form's other reasons; the store refuses the save all the same when another server
// gave the tag and number meanwhile.
void ConsoleRoutes::checkNameFree(TipStore &store, const Submission &posted, TipForm::Errors *errors) const
{
    const QString tag = QString::fromUtf8(posted.fields.value("propertyTag"));
    const QString num = QString::fromUtf8(posted.fields.value("propertyTagNum"));
    const std::shared_ptr<const QList<TipDocument>> tips = storedTips(store);
    if (!tips || errors->contains(QStringLiteral("propertyTagNum")) || errors->contains(QStringLiteral("propertyTag")))
        return;
    for (const TipDocument &tip : *tips) {
        if (tip.id != posted.id.value_or(0) && tip.propertyTag() == tag && tip.propertyTagNum() == num) {
            errors->insert(QStringLiteral("propertyTagNum"), TipAdmin::nameTakenError(tip.id, tag, num));
            return;
        }
    }
}

HttpReply ConsoleRoutes::setEnabled(TipStore &store, qint64 id, bool enabled) const
{
    const TipAdmin::Answer answer = TipAdmin(store).setEnabled(id, enabled);
    if (answer.status == 404)
        return noSuchTip(id);
    if (answer.status >= 400)
        return unavailable();
    keepChange(store, id, answer.body.toObject());
    return seeOther(QStringLiteral("/dashboard/tips/%1?done=%2").arg(id).arg(enabled ? QStringLiteral("enabled") : QStringLiteral("disabled")));
}

HttpReply ConsoleRoutes::deletePage(TipStore &store, qint64 id, const QString &formField) const
{
    const std::shared_ptr<const QList<TipDocument>> tips = storedTips(store);
    const TipDocument *tip = tips ? tipOf(*tips, id) : nullptr;
    if (!tip)
        return tips ? noSuchTip(id) : unavailable();
    const QString name = tip->propertyTag() + QLatin1Char('_') + tip->propertyTagNum();
    const QString body = QStringLiteral("<h1>Delete tip %1: %2?</h1><p>It is no longer offered from the moment it is deleted. "
                                          "It goes to the archive with its figures (<code>zotipsd figures %3 %4</code> and the admin "
                                          "API still give them), its tag and number stay taken, and it can be restored from there.</p>"
                                          "<form method=\"post\" action=\"/dashboard/tips/%1/delete\">%5"
                                          "<button type=\"submit\">Delete tip %1</button> <a href=\"/dashboard/tips/%1\">Keep it</a></form>")
                               .arg(id)
                               .arg(E::escaped(name), E::escaped(tip->propertyTag()), E::escaped(tip->propertyTagNum()), formField);
    return E::reply(E::page(QStringLiteral("Delete tip %1").arg(id), body, formField));
}

HttpReply ConsoleRoutes::deleteTip(TipStore &store, qint64 id) const
{
    const TipAdmin::Answer answer = TipAdmin(store).deleteTip(id);
    if (answer.status == 404)
        return noSuchTip(id);
    if (answer.status >= 400)
        return unavailable();
    keepChange(store, id, {});
    return seeOther(QStringLiteral("/dashboard?done=deleted&tip=%1").arg(id));
}

} // namespace zotipsd
