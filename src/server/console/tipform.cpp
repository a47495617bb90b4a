// SPDX-License-Identifier: Apache-2.0
#include "tipform.h"

#include "dashboardpage.h"
#include "sessionguard.h"
#include "tipdocument.h"
#include "tiplistpage.h"
#include "tippage.h"

#include <QDate>
#include <QJsonArray>
#include <QRegularExpression>

namespace zotipsd {

namespace {

using E = DashboardPage;

// read() copies these as they were sent, without trimming, and puts each one in the document even
// when it is empty. The three lists together are also what fromDocument() copies back, so a plain
// member added to one of them is both read and shown again once it has an input.
const QList<QByteArray> kTextFields = {"propertyTag", "propertyTagNum", "tipsContent", "tipsTitle", "linkUrl", "picUrl"};
// Whole numbers the module reads, left out of the document when empty.
const QList<QByteArray> kNumberFields = {"tipsStyle", "tipsShowTimes", "intervals", "tipsTimes", "maxTipsTimes", "priority"};
// Left out of the document when empty, as the numbers are, and stored there without hyphens.
// read() relies on that form when it compares firstDay with lastDay as texts.
const QList<QByteArray> kDayFields = {"validTagDate", "firstDay", "lastDay"};

// A field that was not sent comes out as the empty text, so callers treat missing and blank alike.
QString text(const TipForm::Fields &fields, const char *name)
{
    return QString::fromUtf8(fields.value(name)).trimmed();
}

// "20261225" from "2026-12-25", which a date field sends, or from the eight digits.
QString dayOf(const QString &value)
{
    // Only the hyphens go; nothing here checks that the rest is a day. "2026-1-5" becomes "202615"
    // and is put in the document as that.
    QString digits = value;
    digits.remove(QLatin1Char('-'));
    return digits;
}

// The way back from dayOf(): "20261225" becomes "2026-12-25", the one form in which a date input
// accepts its value.
QString dateFieldValue(const QString &day)
{
    // A text that is not eight digits of a real day is handed back unchanged. That also covers a
    // form shown again after a refusal, whose value is still the "2026-12-25" the browser sent.
    const QDate date = QDate::fromString(day, QStringLiteral("yyyyMMdd"));
    return date.isValid() ? date.toString(Qt::ISODate) : day;
}

// Commas and blanks both part the items, and a run of them counts as one: "1, 2  3," gives "1",
// "2" and "3". Skipping empty parts drops what a leading or trailing comma would leave.
QStringList listItems(const QString &value)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    return value.split(separators, Qt::SkipEmptyParts);
}

// Sub-channel types are texts that may hold blanks ("game room"): only commas part them.
QStringList textItems(const QString &value)
{
    // "game room, lobby,," gives "game room" and "lobby": blanks around an item go, blanks inside
    // it stay, and empty items are dropped.
    QStringList items;
    for (const QString &item : value.split(QLatin1Char(','))) {
        if (const QString trimmed = item.trimmed(); !trimmed.isEmpty())
            items.append(trimmed);
    }
    return items;
}

// A member that is missing or is not an array reads as an empty array and so gives the empty text.
// The comma between items is a separator that both listItems() and textItems() take, so the joined
// text can be read again when the form is posted.
QString joined(const QJsonValue &list)
{
    QStringList items;
    for (const QJsonValue &item : list.toArray())
        items.append(item.toVariant().toString());
    return items.join(QStringLiteral(", "));
}

// The form's field a member of the document is shown in.
QString fieldOfMember(const QString &member)
{
    // The document keeps its audience in one member, the form spreads it over several fields. A
    // reason given for the member as a whole goes beside "users", the first of them on the page;
    // under the name "audience" it would find no field to stand beside or link to.
    return member == QLatin1String("audience") ? QStringLiteral("users") : member;
}

// One labelled input as input() draws it. The name does four jobs: key in Fields, key in Errors,
// and both name and id of the input, which the links in errorSummary() and the ids in
// describedBy() count on.
struct Field
{
    const char *name;
    QString label;
    QString hint;
    // "date" makes input() convert the value for the browser and "number" is drawn as a text
    // input. The type has no part in parsing: read() goes by its own lists of names.
    QString type = QStringLiteral("text");
};

// Like the four lists after it, built at the first call and then shared. render() draws the inputs
// from these lists and fieldLabels() takes its labels from them, so an input and the reasons about
// it carry the same label.
const QList<Field> &identityFields()
{
    static const QList<Field> fields = {
        {"propertyTag", QStringLiteral("Tag"), QStringLiteral("With the number, names the tip in the statistics and in each user's "
                                                              "history; at most 200 bytes.")},
        {"propertyTagNum", QStringLiteral("Number"), QStringLiteral("The tip's number under its tag; at most 64 bytes, no '_' or '/'.")},
    };
    return fields;
}

// The style and the images belong to the same part of the page but are not in this list, because
// they are not plain inputs: styleChoice() and imageChoice() draw them, and fieldLabels() names
// them by hand.
const QList<Field> &popupFields()
{
    static const QList<Field> fields = {
        {"tipsContent", QStringLiteral("Content"), QStringLiteral("The line beside the image, one line 190 pixels wide: about 27 letters "
                                                                  "of ordinary text, or 15 CJK characters, fit before the popup elides it "
                                                                  "with \"…\". A style 1 tip without content is not shown.")},
        {"tipsTitle", QStringLiteral("Title"), QStringLiteral("The link text below the content, 48 pixels wide: about 6 letters or 4 CJK "
                                                              "characters (\"Play now\" shows as \"Play …\"). Empty: the popup's own.")},
        {"linkUrl", QStringLiteral("Link"), QStringLiteral("What a click opens.")},
        {"picUrl", QStringLiteral("Image address"), QStringLiteral("An absolute address; or upload an image or pick a stored one below, "
                                                                   "which fills it in.")},
    };
    return fields;
}

// validTagDate keeps the plain text type, so it is shown in the digits it is stored in; only
// fields of type "date" pass through dateFieldValue().
const QList<Field> &timingFields()
{
    static const QList<Field> fields = {
        {"tipsShowTimes", QStringLiteral("Shown for (seconds)"), QStringLiteral("How long the popup stays before it goes by itself."),
         QStringLiteral("number")},
        {"intervals", QStringLiteral("Days between showings"), QStringLiteral("The fewest days before one user is shown this tip again."),
         QStringLiteral("number")},
        {"validTagDate", QStringLiteral("Valid day (YYYYMMDD)"), QStringLiteral("Empty: the day of each answer, which is what most "
                                                                               "tips want.")},
        {"tipsTimes", QStringLiteral("Count"), QStringLiteral("The count carried in the tip's reports; empty: the request's own."),
         QStringLiteral("number")},
    };
    return fields;
}

// maxTipsTimes is shown with the audience, but read() takes it as one of kNumberFields and stores
// it in the document itself, not inside the "audience" member. The other three go inside.
const QList<Field> &audienceFields()
{
    static const QList<Field> fields = {
        {"templateTypes", QStringLiteral("Templates"), QStringLiteral("Whole numbers separated by commas; empty: any.")},
        {"channelTypes", QStringLiteral("Channel types"), QStringLiteral("Whole numbers separated by commas; empty: any.")},
        {"sonChannelTypes", QStringLiteral("Sub-channel types"), QStringLiteral("Texts separated by commas; empty: any.")},
        {"maxTipsTimes", QStringLiteral("Only while the count is at most"), QStringLiteral("Empty: whatever the count."),
         QStringLiteral("number")},
    };
    return fields;
}

// priority must be a whole number, while weight may have a fraction: read() parses it by itself as
// a double, so "0.5" is a weight it takes.
const QList<Field> &scheduleFields()
{
    static const QList<Field> fields = {
        {"firstDay", QStringLiteral("First day"), QStringLiteral("Empty: from now on."), QStringLiteral("date")},
        {"lastDay", QStringLiteral("Last day"), QStringLiteral("Empty: for ever."), QStringLiteral("date")},
        {"priority", QStringLiteral("Priority"), QStringLiteral("The highest priority offered to a user wins."), QStringLiteral("number")},
        {"weight", QStringLiteral("Weight"), QStringLiteral("Among tips of equal priority and audience (variants), each user gets one, "
                                                            "a tip of twice the weight twice as often."), QStringLiteral("text")},
    };
    return fields;
}

// The fields in the order the form shows them, with their labels.
const QList<QPair<QString, QString>> &fieldLabels()
{
    // Built once, by a lambda run at the first call. The selects, the file input and the checkbox
    // are not in the Field lists and are added by hand between them. The order has to follow the
    // one in render(), since errorSummary() walks this list to name the fields from the top of the
    // page down.
    static const QList<QPair<QString, QString>> labels = [] {
        QList<QPair<QString, QString>> labels;
        const auto add = [&labels](const QList<Field> &fields) {
            for (const Field &field : fields)
                labels.append({QLatin1String(field.name), field.label});
        };
        add(identityFields());
        labels.append({QStringLiteral("tipsStyle"), QStringLiteral("Style")});
        add(popupFields());
        labels.append({QStringLiteral("image"), QStringLiteral("Upload an image")});
        labels.append({QStringLiteral("storedImage"), QStringLiteral("Or pick a stored image")});
        add(timingFields());
        labels.append({QStringLiteral("users"), QStringLiteral("Users")});
        add(audienceFields());
        add(scheduleFields());
        labels.append({QStringLiteral("enabled"), QStringLiteral("Enabled")});
        return labels;
    }();
    return labels;
}

// A name the form has no field for is returned as it is, so a reason about such a member still has
// something to be called by.
QString labelOf(const QString &name)
{
    for (const auto &[field, label] : fieldLabels()) {
        if (field == name)
            return label;
    }
    return name;
}

// The id given here, "error-" and the field's name, is the one describedBy() points to; change one
// and the other has to follow. Without a reason nothing is drawn, so callers can place the result
// unconditionally.
QString errorBeside(const TipForm::Errors &errors, const QString &name)
{
    const QString why = errors.value(name);
    return why.isEmpty() ? QString()
                         : QStringLiteral("<span class=\"field-error\" id=\"error-%1\">%2: %3</span>").arg(name, E::escaped(labelOf(name)), E::escaped(why));
}

// Screen readers read a field's hint and its reason with it.
QString describedBy(const TipForm::Errors &errors, const QString &name, bool hinted = true)
{
    // hinted is false for the selects drawn without a hint paragraph, whose hint id would point at
    // nothing. For a refused "weight" the ids are "hint-weight error-weight", and the input is
    // marked invalid as well. The result starts with a blank because it is set right behind
    // another attribute.
    QStringList ids;
    if (hinted)
        ids.append(QStringLiteral("hint-") + name);
    if (errors.contains(name))
        ids.append(QStringLiteral("error-") + name);
    if (ids.isEmpty())
        return {};
    return QStringLiteral(" aria-describedby=\"%1\"%2").arg(ids.join(QLatin1Char(' ')),
                                                            errors.contains(name) ? QStringLiteral(" aria-invalid=\"true\"") : QString());
}

QString input(const Field &field, const TipForm::View &view)
{
    const QString name = QLatin1String(field.name);
    QString value = QString::fromUtf8(view.values.value(field.name));
    // The value may be the stored digits or what the browser sent last time; dateFieldValue()
    // takes both.
    if (field.type == QLatin1String("date"))
        value = dateFieldValue(value);
    // A number is drawn as a text input, so what was typed reaches read() as it is: "1x" gets its
    // reason, whereas a browser sends an empty value for a number input it cannot parse, and
    // read() takes empty as left out. The seven texts go in with one arg() call, so a typed "%5"
    // in the value is not taken for a place to fill.
    return QStringLiteral("<label for=\"%1\">%2</label><input type=\"%3\" id=\"%1\" name=\"%1\" value=\"%4\"%7>%5"
                          "<p class=\"hint\" id=\"hint-%1\">%6</p>")
        .arg(name, E::escaped(field.label), field.type == QLatin1String("number") ? QStringLiteral("text") : field.type, E::escaped(value),
             errorBeside(view.errors, name), E::escaped(field.hint), describedBy(view.errors, name));
}

QString inputs(const QList<Field> &fields, const TipForm::View &view)
{
    QString html;
    for (const Field &field : fields)
        html += input(field, view);
    return html;
}

// Selected by an exact match of the texts. When no option matches, the browser shows the first
// one, so the order of the options decides what an unknown value turns into on the next save.
QString option(const QString &value, const QString &label, const QString &chosen)
{
    return QStringLiteral("<option value=\"%1\"%2>%3</option>").arg(E::escaped(value), value == chosen ? QStringLiteral(" selected") : QString(),
                                                                    E::escaped(label));
}

QString styleChoice(const TipForm::View &view)
{
    const QString chosen = QString::fromUtf8(view.values.value("tipsStyle"));
    QString options = option(QStringLiteral("1"), QStringLiteral("1: image, content and title"), chosen)
                      + option(QStringLiteral("2"), QStringLiteral("2: the image as the whole background"), chosen);
    // A stored style other than 1 and 2 gets an option of its own, so that editing another field
    // and saving does not turn it into the first option, style 1. With no style at all the option
    // is labelled 0 but its value is empty, and read() leaves the member out again.
    if (chosen != QLatin1String("1") && chosen != QLatin1String("2"))
        options += option(chosen, QStringLiteral("%1: the frame alone").arg(chosen.isEmpty() ? QStringLiteral("0") : chosen), chosen);
    return QStringLiteral("<label for=\"tipsStyle\">Style</label><select id=\"tipsStyle\" name=\"tipsStyle\"%3>%1</select>%2")
        .arg(options, errorBeside(view.errors, QStringLiteral("tipsStyle")), describedBy(view.errors, QStringLiteral("tipsStyle"), false));
}

// read() looks at neither "image" nor "storedImage"; it takes the picture from picUrl alone.
// Whoever handles the posted form has to put the address of the chosen image there before calling
// read(). The file input is drawn without a value, since a browser lets no page set one: after a
// refusal the file has to be picked again.
QString imageChoice(const TipForm::View &view)
{
    const QString chosen = QString::fromUtf8(view.values.value("storedImage"));
    // The empty option comes first, so it is what shows when nothing was picked or the picked name
    // is no longer in view.storedImages.
    QString options = option(QString(), QStringLiteral("(none: the address above)"), chosen);
    for (const QString &name : view.storedImages)
        options += option(name, name, chosen);
    return QStringLiteral("<label for=\"image\">Upload an image</label><input type=\"file\" id=\"image\" name=\"image\" "
                          "accept=\"image/png,image/jpeg,image/bmp\"%4>%1<p class=\"hint\" id=\"hint-image\">PNG, JPEG or BMP, at most 4 MiB and "
                          "2048 × 2048 pixels (the module shows its default picture for larger ones, and for GIF or WebP).</p>"
                          "<label for=\"storedImage\">Or pick a stored image</label><select id=\"storedImage\" name=\"storedImage\"%5>%2</select>"
                          "%3")
        .arg(errorBeside(view.errors, QStringLiteral("image")), options, errorBeside(view.errors, QStringLiteral("storedImage")),
             describedBy(view.errors, QStringLiteral("image")), describedBy(view.errors, QStringLiteral("storedImage"), false));
}

// The option values are the very texts read() stores as the audience's "users". "all" stands
// first, so it is also what the browser shows when the view holds no value for the field.
QString usersChoice(const TipForm::View &view)
{
    const QString chosen = QString::fromUtf8(view.values.value("users"));
    return QStringLiteral("<label for=\"users\">Users</label><select id=\"users\" name=\"users\"%5>%1%2%3</select>%4")
        .arg(option(QStringLiteral("all"), QStringLiteral("all users"), chosen), option(QStringLiteral("new"), QStringLiteral("new users only"), chosen),
             option(QStringLiteral("existing"), QStringLiteral("existing users only"), chosen), errorBeside(view.errors, QStringLiteral("users")),
             describedBy(view.errors, QStringLiteral("users"), false));
}

// Every reason at once above the form, each linked to its field, in the form's order.
QString errorSummary(const TipForm::Errors &errors)
{
    if (errors.isEmpty())
        return {};
    // A reason for the form as a whole, kept under the empty name, takes the place of the list,
    // for it has no field to link to. Reasons under field names still stand beside their fields
    // further down.
    if (errors.contains(QString()))
        return QStringLiteral("<p class=\"error\" role=\"alert\">Nothing was saved: %1</p>").arg(E::escaped(errors.value(QString())));
    QString items;
    const auto item = [&errors](const QString &field, const QString &label) {
        return QStringLiteral("<li><a href=\"#%1\">%2</a>: %3</li>").arg(field, E::escaped(label), E::escaped(errors.value(field)));
    };
    QStringList listed;
    // The errors are in a hash, which has no order of its own, so the labels are walked and the
    // errors looked up.
    for (const auto &[field, label] : fieldLabels()) {
        if (errors.contains(field)) {
            items += item(field, label);
            listed.append(field);
        }
    }
    // What is left are reasons under names the form has no label for. They come last, under the
    // bare name; without them the count below would promise more reasons than the list holds.
    for (auto it = errors.cbegin(); it != errors.cend(); ++it) {
        if (!listed.contains(it.key()))
            items += item(it.key(), it.key());
    }
    const QString count = errors.size() == 1 ? QStringLiteral("one field needs a change")
                                             : QStringLiteral("%1 fields need a change").arg(errors.size());
    return QStringLiteral("<div class=\"error\" role=\"alert\"><p>Nothing was saved: %1.</p><ul>%2</ul></div>").arg(count, items);
}

// Drawn inside the popup's part of the form, close to the fields it depends on. Before a preview
// was asked for there is only a hint at the button; afterwards the image comes from
// view.previewPng, with the note below it if there is one.
QString preview(const TipForm::View &view)
{
    if (!view.previewed)
        return QStringLiteral("<p class=\"hint\">\"Preview\", at the end of the form, draws the popup here as users will see it, "
                              "from the fields; nothing is saved.</p>");
    QString html = QStringLiteral("<h2>Preview</h2>") + TipPage::previewImage(view.previewPng);
    if (!view.previewNote.isEmpty())
        html += QStringLiteral("<p class=\"hint\">%1</p>").arg(E::escaped(view.previewNote));
    return html;
}

} // namespace

QString TipForm::label(const QString &field)
{
    return labelOf(field);
}

// Written as a browser would send them, so render() shows a new tip the way it shows a posted one.
// "enabled" is present because presence is what ticks the box; fields not named here start empty.
TipForm::Fields TipForm::defaults()
{
    return {{"tipsStyle", "1"}, {"tipsShowTimes", "8"}, {"intervals", "1"}, {"users", "all"}, {"priority", "0"}, {"weight", "1"}, {"enabled", "on"}};
}

TipForm::Fields TipForm::fromDocument(const QJsonObject &document)
{
    Fields fields;
    // A missing or null member gets no entry and is shown as an empty input, which read() takes as
    // left out for numbers and days. Days stay in their stored digits here; input() converts them
    // for the date inputs.
    for (const QByteArray &name : kTextFields + kNumberFields + kDayFields) {
        const QJsonValue value = document.value(QLatin1String(name));
        if (!value.isUndefined() && !value.isNull())
            fields.insert(name, value.toVariant().toString().toUtf8());
    }
    // Without an audience this is an empty object, and the lines below then give empty lists,
    // which stand for any, and "all" for the users.
    const QJsonObject audience = document.value(QStringLiteral("audience")).toObject();
    fields.insert("templateTypes", joined(audience.value(QStringLiteral("templateTypes"))).toUtf8());
    fields.insert("channelTypes", joined(audience.value(QStringLiteral("channelTypes"))).toUtf8());
    fields.insert("sonChannelTypes", joined(audience.value(QStringLiteral("sonChannelTypes"))).toUtf8());
    fields.insert("users", audience.value(QStringLiteral("users")).toString(QStringLiteral("all")).toUtf8());
    // A document without a numeric weight is shown with weight 1, the same as a new tip.
    fields.insert("weight", QByteArray::number(document.value(QStringLiteral("weight")).toDouble(1)));
    // A document that does not say counts as enabled. A disabled one gets no entry at all, not
    // "off", because read() and render() only ask whether the field is there.
    if (document.value(QStringLiteral("enabled")).toBool(true))
        fields.insert("enabled", "on");
    return fields;
}

// Works in stages: the fields are parsed into a document, TipDocument checks that document, then
// come the order of the days, what the module could not show, and the size. The first reason given
// for a field is kept. errors must not be null, and what the caller has already put into it counts
// too: with any entry there, the result is empty.
QJsonObject TipForm::read(const Fields &fields, bool saving, Errors *errors)
{
    QJsonObject document;
    for (const QByteArray &name : kTextFields)
        document.insert(QLatin1String(name), QString::fromUtf8(fields.value(name)));
    for (const QByteArray &name : kNumberFields) {
        const QString value = text(fields, name);
        bool isNumber = false;
        // Anything outside the range of int fails here like a word would: "3000000000" gets the
        // same reason as "ten".
        const int number = value.toInt(&isNumber);
        // Has to come before the test of isNumber, since the empty text does not parse either and
        // would be refused instead of left out.
        if (value.isEmpty())
            continue;
        if (!isNumber)
            errors->insert(QLatin1String(name), QStringLiteral("a whole number, or empty"));
        else
            document.insert(QLatin1String(name), number);
    }
    for (const QByteArray &name : kDayFields) {
        const QString value = dayOf(text(fields, name));
        if (!value.isEmpty())
            document.insert(QLatin1String(name), value);
    }
    QJsonObject audience{{QStringLiteral("users"), text(fields, "users")}};
    for (const char *name : {"templateTypes", "channelTypes"}) {
        QJsonArray numbers;
        for (const QString &item : listItems(text(fields, name))) {
            bool isNumber = false;
            const qint64 number = item.toLongLong(&isNumber);
            // Only the first bad item is named, while the good ones are kept for the checks
            // further down: "1, x, 2, y" gives the numbers 1 and 2 and a reason that quotes "x".
            if (isNumber)
                numbers.append(number);
            else if (!errors->contains(QLatin1String(name)))
                errors->insert(QLatin1String(name), QStringLiteral("whole numbers separated by commas; \"%1\" is not one").arg(item));
        }
        // Put in even when no item was given: an empty list is how the document says that any type
        // will do.
        audience.insert(QLatin1String(name), numbers);
    }
    audience.insert(QStringLiteral("sonChannelTypes"), QJsonArray::fromStringList(textItems(text(fields, "sonChannelTypes"))));
    document.insert(QStringLiteral("audience"), audience);
    bool isNumber = false;
    const double weight = text(fields, "weight").toDouble(&isNumber);
    // Unlike the whole numbers above, an empty weight is refused. A negative one parses and gets
    // no reason at this step.
    if (!isNumber)
        errors->insert(QStringLiteral("weight"), QStringLiteral("a number of at least 0"));
    // With a weight that did not parse the document holds 1, so that the checks below can judge
    // the rest of it; the reason just noted keeps that document from being returned.
    document.insert(QStringLiteral("weight"), isNumber ? weight : 1);
    // A browser sends nothing for an unticked checkbox, so the field's presence is the answer and
    // its value does not matter.
    const bool enabled = fields.contains("enabled");
    document.insert(QStringLiteral("enabled"), enabled);

    // Every reason at once: the document's own beside the fields' that did not parse.
    TipDocument::Errors documentErrors;
    TipDocument::fromJson(document, documentErrors);
    for (const TipDocument::MemberError &error : documentErrors) {
        const QString field = fieldOfMember(error.member);
        // A field that did not parse keeps the reason from above, which speaks of what was typed,
        // rather than one about the member that is now missing.
        if (!errors->contains(field))
            errors->insert(field, error.reason);
    }
    // Eight digits with the year first compare as texts the way the days compare: "20261225" comes
    // before "20270101". Both ends must be given, since an empty one leaves the schedule open on
    // that side, and equal days pass as a tip of one day.
    if (document.contains(QStringLiteral("lastDay")) && document.contains(QStringLiteral("firstDay"))
        && document.value(QStringLiteral("lastDay")).toString() < document.value(QStringLiteral("firstDay")).toString()
        && !errors->contains(QStringLiteral("lastDay")))
        errors->insert(QStringLiteral("lastDay"), QStringLiteral("the last day comes before the first, so the tip would never be offered"));
    // Drafts and previews skip this: an unfinished tip may be stored disabled or looked at, but
    // not saved enabled.
    if (enabled && saving)
        refuseWhatIsNeverShown(document, errors);
    // Comes last and only when nothing else was refused, because the size is taken from a tip
    // built out of the document, which needs a document that TipDocument accepts. It applies to
    // drafts and previews too.
    if (errors->isEmpty())
        refuseWhatIsTooLarge(document, errors);
    return errors->isEmpty() ? document : QJsonObject();
}

// A text past its bound beside its field ("\"tipsContent\" holds ..."), the whole document above the form.
void TipForm::refuseWhatIsTooLarge(const QJsonObject &document, Errors *errors)
{
    QString why;
    const std::optional<TipDocument> tip = TipDocument::fromJson(document, &why);
    const QString tooLarge = tip ? tip->sizeError() : QString();
    // The member's name is cut out from between the first two quotes: "\"tipsContent\" holds ..."
    // splits into nothing, tipsContent and the rest, and part 1 is the name. A message that starts
    // otherwise goes under the empty name, which errorSummary() shows for the form as a whole. The
    // wording of sizeError() therefore decides where the reason appears.
    if (!tooLarge.isEmpty())
        errors->insert(tooLarge.startsWith(QLatin1Char('"')) ? fieldOfMember(tooLarge.section(QLatin1Char('"'), 1, 1)) : QString(), tooLarge);
}

// An enabled tip is one the module can show and follow; a disabled one may wait as a draft.
void TipForm::refuseWhatIsNeverShown(const QJsonObject &document, Errors *errors)
{
    // Keeps a reason the field already has, as read() does, and adds the way out to each new one:
    // saved disabled, the tip skips these checks.
    const auto refuse = [errors](const QString &field, const QString &why) {
        if (!errors->contains(field))
            errors->insert(field, why + QStringLiteral("; or save the tip disabled, as a draft"));
    };
    // A set of flags, each tested by itself, so that a tip with several problems gets all the
    // reasons in one go.
    const quint8 problems = TipDocument::showProblemsOf(document);
    if (problems & TipDocument::NoContent)
        refuse(QStringLiteral("tipsContent"), QStringLiteral("needed for style 1: the module never shows a style 1 tip without content"));
    if (problems & TipDocument::NoDisplayTime)
        refuse(QStringLiteral("tipsShowTimes"),
               QStringLiteral("from 1 to %1 seconds: for 0 the popup closes as it opens, and the module's timer holds no more")
                   .arg(TipDocument::kMaxShowSeconds));
    if (problems & TipDocument::NeverDrawn)
        refuse(QStringLiteral("weight"), QStringLiteral("more than 0: a tip of weight 0 is never drawn"));
    if (problems & TipDocument::LinkOpensNothing)
        refuse(QStringLiteral("linkUrl"), QStringLiteral("of the module's form zo://ACTION-[ARG], for example zo://openGame-[42&from=tip]: "
                                                         "a click on any other link opens nothing"));
}

// Draws from the view alone, so a new tip, a stored one, a refused post and a preview differ only
// in the values, errors and image they bring. The order of the parts below is the order
// fieldLabels() lists the fields in, and the two have to be changed together.
QByteArray TipForm::render(const View &view, const Operator &editor)
{
    QString body = QStringLiteral("<h1>%1</h1>").arg(E::escaped(view.heading));
    body += errorSummary(view.errors);
    // The form is sent as multipart because it holds a file input; in a browser's default encoding
    // only the file's name would arrive. The hidden field from SessionGuard stands inside the
    // form, so that it is posted along with the fields.
    body += QStringLiteral("<form class=\"tip\" method=\"post\" enctype=\"multipart/form-data\" action=\"%1\">%2").arg(E::escaped(view.action), SessionGuard::hiddenField(editor));
    body += QStringLiteral("<fieldset><legend>The tip</legend>") + inputs(identityFields(), view) + QStringLiteral("</fieldset>");
    body += QStringLiteral("<fieldset><legend>The popup</legend>") + styleChoice(view) + inputs(popupFields(), view) + imageChoice(view)
            + preview(view) + QStringLiteral("</fieldset>");
    body += QStringLiteral("<fieldset><legend>When it shows</legend>") + inputs(timingFields(), view) + QStringLiteral("</fieldset>");
    body += QStringLiteral("<fieldset><legend>Who is offered it</legend>") + usersChoice(view) + inputs(audienceFields(), view)
            + QStringLiteral("</fieldset>");
    // The arg() call belongs to the checkbox's text alone, not to the whole sum, so a "%1" typed
    // into one of the inputs is not filled in. The box is ticked by the presence of "enabled" in
    // the values, the same test read() makes.
    body += QStringLiteral("<fieldset><legend>Schedule and rank</legend><p class=\"hint\">Days are counted at UTC+8, as the module "
                           "counts them, whatever the time zone of the server or of this browser: a tip from 1 Jan starts at 1 Jan "
                           "00:00 UTC+8 (31 Dec 16:00 UTC) and a last day of 1 Jan ends at 2 Jan 00:00 UTC+8.</p>")
            + inputs(scheduleFields(), view)
            + QStringLiteral("<label><input type=\"checkbox\" name=\"enabled\" id=\"enabled\"%1> Enabled (offered while its days and "
                             "audience match)</label><p class=\"hint\" id=\"hint-enabled\">A disabled tip may be saved incomplete, as a "
                             "draft; an enabled one must be a popup the module shows, with a link it opens.</p>%2")
                  .arg(view.values.contains("enabled") ? QStringLiteral(" checked") : QString(), errorBeside(view.errors, QStringLiteral("enabled")))
            + QStringLiteral("</fieldset>");
    // Save comes first, so that Enter in any field saves.
    body += QStringLiteral("<p class=\"buttons\"><button type=\"submit\" name=\"do\" value=\"save\">Save</button> "
                           "<button type=\"submit\" name=\"do\" value=\"preview\">Preview</button> <a href=\"%1\">Cancel</a></p></form>")
                .arg(E::escaped(view.cancel));
    return E::page(view.heading, body, editor);
}

} // namespace zotipsd
