// SPDX-License-Identifier: Apache-2.0
#include "consoleroutes.h"

#include "dashboardpage.h"
#include "formguard.h"
#include "popuppreview.h"
#include "serverclock.h"
#include "tipadmin.h"
#include "tipdocument.h"
#include "tipform.h"
#include "tiplistpage.h"
#include "tippage.h"
#include "tipstatus.h"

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
        {QStringLiteral("deleted"), QStringLiteral("Tip %1 was deleted; its figures are kept.")},
    };
    const QString notice = notices.value(done);
    return notice.isEmpty() ? QString() : notice.arg(id);
}

HttpReply seeOther(const QString &location)
{
    return HttpReply{303, QByteArrayLiteral("text/plain"), {}, {{"Location", location.toUtf8()}}};
}

// "/dashboard/tips/12/edit" as 12 and "edit"; no id when the path names none.
std::optional<qint64> tipPath(const QByteArray &path, QString *rest)
{
    static const QRegularExpression form(QStringLiteral("^/dashboard/tips/([1-9][0-9]{0,17})(?:/([a-z.]+))?$"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(path));
    if (!match.hasMatch())
        return std::nullopt;
    *rest = match.captured(2);
    return match.captured(1).toLongLong();
}

const TipDocument *findTip(const QList<TipDocument> &tips, qint64 id)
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

void ConsoleRoutes::addPageRoutes(HttpServer &http)
{
    http.route("GET", "/dashboard", kIgnoredBody, [this](HttpRequest &request) -> Answer {
        std::variant<Session, Answer> signedIn = session(request);
        if (auto *answer = std::get_if<Answer>(&signedIn))
            return std::move(*answer);
        return withSession(std::get<Session>(signedIn), [this, request](TipStore &store, const QString &field) {
            return listPage(store, request, field);
        });
    });
    http.route("GET", "/dashboard/tips/", kIgnoredBody, [this](HttpRequest &request) -> Answer {
        std::variant<Session, Answer> signedIn = session(request);
        if (auto *answer = std::get_if<Answer>(&signedIn))
            return std::move(*answer);
        const Session &current = std::get<Session>(signedIn);
        if (request.path == "/dashboard/tips/new")
            return withSession(current, [this](TipStore &store, const QString &field) { return composer(store, field, std::nullopt); });
        QString rest;
        const std::optional<qint64> id = tipPath(request.path, &rest);
        const QString notice = id ? noticeFor(request.query().queryItemValue(QStringLiteral("done")), *id) : QString();
        if (id && rest.isEmpty())
            return withSession(current, [this, id, notice](TipStore &store, const QString &field) { return tipPage(store, *id, field, notice); });
        if (id && rest == QLatin1String("edit"))
            return withSession(current, [this, id](TipStore &store, const QString &field) { return composer(store, field, id); });
        if (id && rest == QLatin1String("delete"))
            return withSession(current, [this, id](TipStore &store, const QString &field) { return deletePage(store, *id, field); });
        if (id && rest == QLatin1String("figures.csv")) {
            return m_hooks.onStore([this, id = *id](TipStore &store) {
                const std::shared_ptr<const QList<TipDocument>> tips = storedTips(store);
                const TipDocument *tip = tips ? findTip(*tips, id) : nullptr;
                if (!tip)
                    return tips ? noSuchTip(id) : unavailable();
                const QString firstDay = dayBefore(todayAtUtc8(), TipPage::kDays - 1);
                const std::optional<QList<DayFigures>> days = store.tipDailyFigures(tip->propertyTag(), tip->propertyTagNum(), firstDay);
                if (!days)
                    return unavailable();
                return HttpReply{200, QByteArrayLiteral("text/csv; charset=utf-8"), TipPage::csv(*days, firstDay),
                                 {{"Content-Disposition", QByteArray("attachment; filename=\"tip-") + QByteArray::number(id) + "-figures.csv\""},
                                  {"Cache-Control", "no-store"}}};
            });
        }
        return Answer(message(QStringLiteral("There is no such page."), 404));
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
        return m_hooks.onStore([this, posted = submission(request, std::nullopt), field = guard.hiddenField()](TipStore &store) {
            return submit(store, posted, field);
        });
    }, HttpServer::Body::Form);
    http.route("POST", "/dashboard/tips/", kMaxFormWithImage, [this, submission](HttpRequest &request) -> Answer {
        if (std::optional<Answer> refusal = refusePost(request))
            return std::move(*refusal);
        QString rest;
        const std::optional<qint64> id = tipPath(request.path, &rest);
        if (!id)
            return Answer(message(QStringLiteral("There is no such page."), 404));
        const FormGuard guard(request, *m_hooks.auth());
        if (rest.isEmpty()) {
            return m_hooks.onStore([this, posted = submission(request, id), field = guard.hiddenField()](TipStore &store) {
                return submit(store, posted, field);
            });
        }
        if (rest == QLatin1String("enable") || rest == QLatin1String("disable"))
            return m_hooks.onStore([this, id, enabled = rest == QLatin1String("enable")](TipStore &store) { return setEnabled(store, *id, enabled); });
        if (rest == QLatin1String("delete"))
            return m_hooks.onStore([this, id](TipStore &store) { return deleteTip(store, *id); });
        return Answer(message(QStringLiteral("There is no such page."), 404));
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

HttpReply ConsoleRoutes::tipPage(TipStore &store, qint64 id, const QString &formField, const QString &notice) const
{
    const std::shared_ptr<const QList<TipDocument>> tips = storedTips(store);
    const TipDocument *tip = tips ? findTip(*tips, id) : nullptr;
    if (!tip)
        return tips ? noSuchTip(id) : unavailable();
    TipPage::Content content;
    content.tip = *tip;
    content.today = todayAtUtc8();
    content.notice = notice;
    content.status = TipStatus::of(*tips, content.today).at(tip - tips->constData());
    const QString firstDay = dayBefore(content.today, TipPage::kDays - 1);
    const std::optional<QList<DayFigures>> days = store.tipDailyFigures(tip->propertyTag(), tip->propertyTagNum(), firstDay);
    const std::optional<TipFigures> total = store.figures(tip->propertyTag(), tip->propertyTagNum(), QString());
    if (!days || !total)
        return unavailable();
    content.days = *days;
    content.total = *total;
    QList<const TipDocument *> variants;
    for (const TipDocument &other : *tips) {
        if (other.id == id || TipPage::areVariants(*tip, other))
            variants.append(&other);
        if (other.id != id && other.identity() == tip->identity())
            content.sharingName.append(other.id);
    }
    const std::optional<QHash<QString, TipFigures>> sums = variantFigures(store, variants, firstDay);
    if (!sums)
        return unavailable();
    for (const TipDocument *variant : variants)
        content.variants.append({*variant, sums->value(variant->propertyTag() + QLatin1Char('\n') + variant->propertyTagNum())});
    QString note;
    content.previewPng = previewPng(store, tip->toJson(), &note);
    return E::reply(TipPage::render(content, formField));
}

// Over the page's days, by tag and number. A few variants are read by the figures' key, a few rows
// each; past kVariantsReadApart, every tip's sums in one read, which costs the same for any number
// of variants (1,000 variants apart: 117 ms on PostgreSQL, one round trip each).
std::optional<QHash<QString, TipFigures>> ConsoleRoutes::variantFigures(TipStore &store, const QList<const TipDocument *> &variants,
                                                                        const QString &firstDay) const
{
    QList<DayFigures> rows;
    if (variants.size() > kVariantsReadApart) {
        const std::optional<QList<DayFigures>> all = store.figuresSince(firstDay);
        if (!all)
            return std::nullopt;
        rows = *all;
    } else {
        for (const TipDocument *variant : variants) {
            const std::optional<QList<DayFigures>> days = store.tipDailyFigures(variant->propertyTag(), variant->propertyTagNum(), firstDay);
            if (!days)
                return std::nullopt;
            rows += *days;
        }
    }
    QHash<QString, TipFigures> sums;
    for (const DayFigures &row : rows) {
        TipFigures &sum = sums[row.tag + QLatin1Char('\n') + row.num];
        sum.pop += row.figures.pop;
        sum.click += row.figures.click;
    }
    return sums;
}

QByteArray ConsoleRoutes::previewPng(TipStore &store, const QJsonObject &document, QString *note) const
{
    TipAdmin admin(store);
    PreviewTip tip;
    const TipAdmin::Answer answer = admin.previewTip(documentBytes(document), tip);
    *note = answer.body.toObject().value(QStringLiteral("note")).toString();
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

// The fields checked, the upload checked, and only then anything stored: the image when the
// form is saved or previewed, the tip when it is saved.
HttpReply ConsoleRoutes::submit(TipStore &store, const Submission &posted, const QString &formField) const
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
        const QString why = TipAdmin::imageError(posted.image);
        if (!why.isEmpty())
            view.errors.insert(QStringLiteral("image"), why);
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
        TipAdmin admin(store);
        if (admin.addImage(posted.imageName, posted.image, m_hooks.publicUrl()).status >= 400)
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
    const TipDocument *tip = tips ? findTip(*tips, id) : nullptr;
    if (!tip)
        return tips ? noSuchTip(id) : unavailable();
    const QString name = tip->propertyTag() + QLatin1Char('_') + tip->propertyTagNum();
    const QString body = QStringLiteral("<h1>Delete tip %1: %2?</h1><p>It is no longer offered from the moment it is deleted. "
                                          "Its figures stay: <code>zotipsd figures %3 %4</code> and the admin API still give "
                                          "them, and a tip made again with the same tag and number goes on counting them.</p>"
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
