// SPDX-License-Identifier: Apache-2.0
#include "zohostoptions.h"

#include "zohostpopup.h"

#include <QCommandLineParser>

#include <limits>

namespace {

// Reads zohost's command line into the option fields and builds its help text. parse describes
// every option to a QCommandLineParser, makes the help from that description and the event and
// exit code list below, and then takes the values through an OptionReader. The first bad option or
// value stores one message in m_errorString and ends parse with false, while fields read before it
// keep their new values. Some steps lean on earlier ones: whether the demo server runs, for
// example, depends on the tips server address already read. The list below is plain text, so it
// has to be changed by hand along with the event fields and exit codes.
const char kEventsAndExitCodes[] = R"(
Event lines, one per event; with --events each is a JSON object holding
"event", "ms" (milliseconds since the first join) and these fields:
  join {top_channel, sub_channel}
  leave
  http_get {url, tag, answer}      a GET the component started (answer: a
                                   receiver waits for it)
  log {level, module, file, line, function, text, module_file}
  perf {name, us}                  a scope the UI framework timed
  data_report {protocol, data, length, flag}
  ticket {action, argument}        a link the component had the host open
  frame_shown {x, y, width, height, image, content, title, background}
  frame_closed
  mouse_click {area, x, y}         zohost's click, x and y in the popup
  screenshot {file, width, height}
  tip_held_back {history, tip, shown_at, interval_days, request_from, tip_from}
                                   the join's wait ended without a tips
                                   request because the remind history
                                   holds the tip back (times at UTC+8)
  tips_request {query}             what the demo server received
  image_request {path}
  stats_request {query}

Exit codes:
  0  the run went as asked
  1  bad options, or the data folder or host log cannot be made
  2  the module cannot be loaded or gives no component
  3  the component refused to initialise
  4  an asked-for click or screenshot could not be made
  5  the demo server cannot listen on loopback
)";

// Reads typed values for parse. It holds only references to the parser and the error text, so it
// must not outlive them. The number readers return true and leave the target alone when the option
// is absent, so the target's earlier value serves as the default; false means that the error text
// has been set.
struct OptionReader
{
    QCommandLineParser &parser;
    QString &error;

    // Keeps an absent option apart from an empty one: "--uid=" gives an empty text, no --uid gives
    // nothing. Of a repeated option the parser hands out the last value.
    std::optional<QString> text(const QString &name) const
    {
        if (!parser.isSet(name))
            return std::nullopt;
        return parser.value(name);
    }

    template <class Number>
    bool unsignedNumber(const QString &name, Number &target) const
    {
        if (!parser.isSet(name))
            return true;
        bool ok = false;
        // Read in the widest type first; text that is empty, negative or not a decimal number
        // leaves ok false.
        const qulonglong value = parser.value(name).toULongLong(&ok);
        // The range is tested before the narrowing below, so that 256 for an 8-bit Number is
        // refused and does not turn into 0.
        if (!ok || value > std::numeric_limits<Number>::max())
            return fail(name, QStringLiteral("a whole number from 0 to %1").arg(std::numeric_limits<Number>::max()));
        target = Number(value);
        return true;
    }

    // Like unsignedNumber, but negative values are allowed and toInt itself refuses what does not
    // fit an int.
    bool signedNumber(const QString &name, int &target) const
    {
        if (!parser.isSet(name))
            return true;
        bool ok = false;
        const int value = parser.value(name).toInt(&ok);
        if (!ok)
            return fail(name, QStringLiteral("a whole number"));
        target = value;
        return true;
    }

    // Goes through secondsList so that every given value is checked, although only the last one
    // counts: "--quit-after 5 --quit-after 9" gives 9, while a bad first value still fails.
    bool seconds(const QString &name, double &target) const
    {
        if (!parser.isSet(name))
            return true;
        QList<double> values;
        if (!secondsList(name, values))
            return false;
        // The list cannot be empty here, since isSet was true and the option takes a value.
        target = values.last();
        return true;
    }

    // Every value of a repeatable option.
    bool secondsList(const QString &name, QList<double> &target) const
    {
        // An absent option has no values, so the loop does not run and the result is true with
        // target unchanged. Values are appended in command line order.
        for (const QString &text : parser.values(name)) {
            bool ok = false;
            const double value = text.toDouble(&ok);
            if (!ok || !(value >= 0) || value > 86400)
                return fail(name, QStringLiteral("a number of seconds from 0 to 86400"), text);
            target.append(value);
        }
        return true;
    }

    // Quotes the option's last value; secondsList passes the offending text itself, which may be
    // an earlier one.
    bool fail(const QString &name, const QString &expected) const { return fail(name, expected, parser.value(name)); }

    // Always returns false, so that a reader can set the message and leave in one statement.
    bool fail(const QString &name, const QString &expected, const QString &value) const
    {
        error = QStringLiteral("--%1 needs %2, not \"%3\"").arg(name, expected, value);
        return false;
    }
};

} // namespace

// Reads everything the run needs from the arguments, with the environment as a fallback for the
// two server addresses only. The help text is set whatever the result, but m_helpRequested only
// once the parser has accepted the arguments. The lists of leave and join times are appended to
// and not cleared first.
bool ZohostOptions::parse(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reference host of the channel-tip component: loads the module, joins a channel and prints what "
        "the host sees."));
    // Also declares the help option for parse; without it --help would be an unknown option and
    // end as an error.
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("module"), QStringLiteral("The component module to load (default: the one installed beside zohost, else the built one)."), QStringLiteral("PATH")},
        {QStringLiteral("data-dir"), QStringLiteral("The business data folder; created when missing."), QStringLiteral("DIR")},
        {QStringLiteral("uid"), QStringLiteral("Property bag text \"uid\" (absent unless given)."), QStringLiteral("TEXT")},
        {QStringLiteral("passport"), QStringLiteral("Property bag text \"passport\" (absent unless given)."), QStringLiteral("TEXT")},
        {QStringLiteral("jifen"), QStringLiteral("Property bag text \"jifen\" (absent unless given)."), QStringLiteral("TEXT")},
        {QStringLiteral("misc"), QStringLiteral("The root's misc value; without it the root has no misc-info interface."), QStringLiteral("N")},
        {QStringLiteral("top-channel"), QStringLiteral("Top channel id (default 1001)."), QStringLiteral("N")},
        {QStringLiteral("sub-channel"), QStringLiteral("Sub-channel id (default 1002)."), QStringLiteral("N")},
        {QStringLiteral("bt-type"), QStringLiteral("Channel rows' btType, 0 to 255 (default 0)."), QStringLiteral("N")},
        {QStringLiteral("type-string"), QStringLiteral("Channel rows' strTypeString (absent unless given)."), QStringLiteral("TEXT")},
        {QStringLiteral("template-id"), QStringLiteral("Channel rows' dwTemplateId (default 0)."), QStringLiteral("N")},
        {QStringLiteral("no-top-row"), QStringLiteral("The host has no row for the top channel.")},
        {QStringLiteral("no-sub-row"), QStringLiteral("The host has no row for the sub-channel.")},
        {QStringLiteral("join-style"), QStringLiteral("The host's answer to \"joinChannelStyle\" (default 0)."), QStringLiteral("N")},
        {QStringLiteral("popups-disabled"), QStringLiteral("The host answers \"isPopupWindowDisabled\" with true.")},
        {QStringLiteral("tips-server"), QStringLiteral("Tips server base address (sets ZODOZIREDERA_TIPS_SERVER; without "
                                                       "the option, that variable's value counts as given)."), QStringLiteral("URL")},
        {QStringLiteral("stats-server"), QStringLiteral("Statistics server address (sets ZODOZIREDERA_STATS_SERVER; without "
                                                        "the option, that variable's value counts as given)."), QStringLiteral("URL")},
        {QStringLiteral("demo"), QStringLiteral("Serve a sample tip, its image and a statistics endpoint on loopback, for "
                                                "the servers not given (the default when no tips server is given, by "
                                                "option or environment).")},
        {QStringLiteral("leave-after"), QStringLiteral("Leave the channel SEC seconds after the first join; repeatable."), QStringLiteral("SEC")},
        {QStringLiteral("join-after"), QStringLiteral("Join the same channel again SEC seconds after the first join, without a "
                                                      "leave unless one is asked for; repeatable."), QStringLiteral("SEC")},
        {QStringLiteral("click"), QStringLiteral("Click the popup's AREA with the mouse once it is shown: %1.")
                                      .arg(zohost::clickAreaNames().join(QStringLiteral(", "))), QStringLiteral("AREA")},
        {QStringLiteral("screenshot"), QStringLiteral("Save a PNG of the channel window with the popup while it is shown."), QStringLiteral("FILE")},
        {QStringLiteral("quit-after"), QStringLiteral("Quit SEC seconds after the first join (default: 2 s after the popup closes, "
                                                      "or 15 s after the latest join when none is shown, but not before the last "
                                                      "--leave-after or --join-after)."), QStringLiteral("SEC")},
        {QStringLiteral("events"), QStringLiteral("Print one JSON object per line for each event, instead of readable lines.")},
    });
    // Without an application object the parser cannot name the program.
    m_helpText = parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("zohost"))
                 + QLatin1String(kEventsAndExitCodes);

    // parse only reports what it finds, unlike QCommandLineParser::process, which would print and
    // exit by itself and needs an application object.
    if (!parser.parse(arguments)) {
        m_errorString = parser.errorText();
        return false;
    }
    // Asking for help does not skip the checks that follow: main looks at parse's result first, so
    // "--help" with a stray argument or a bad number ends as a usage error.
    m_helpRequested = parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"));
    if (!parser.positionalArguments().isEmpty()) {
        m_errorString = QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first());
        return false;
    }

    const OptionReader read{parser, m_errorString};
    // The field's own value is the fallback, so a default set before parse survives; main fills in
    // a path that is still empty.
    modulePath = read.text(QStringLiteral("module")).value_or(modulePath);
    dataDir = read.text(QStringLiteral("data-dir")).value_or(dataDir);
    // These four stay without a value when not given, so that an absent property can be told from
    // an empty one.
    uid = read.text(QStringLiteral("uid"));
    passport = read.text(QStringLiteral("passport"));
    jifen = read.text(QStringLiteral("jifen"));
    typeString = read.text(QStringLiteral("type-string"));
    // A given option wins over the variable even when it is empty: "--tips-server=" leaves the
    // address empty whatever the environment says.
    tipsServer = read.text(QStringLiteral("tips-server")).value_or(environment.value(QStringLiteral("ZODOZIREDERA_TIPS_SERVER")));
    statsServer = read.text(QStringLiteral("stats-server")).value_or(environment.value(QStringLiteral("ZODOZIREDERA_STATS_SERVER")));
    screenshotPath = read.text(QStringLiteral("screenshot")).value_or(QString());
    // The switches say what to leave out, the fields say what is there, hence the negation.
    topRow = !parser.isSet(QStringLiteral("no-top-row"));
    subRow = !parser.isSet(QStringLiteral("no-sub-row"));
    popupsDisabled = parser.isSet(QStringLiteral("popups-disabled"));
    // Must come after tipsServer is read, from the option or the environment. An empty statistics
    // address alone does not turn the demo on.
    demo = parser.isSet(QStringLiteral("demo")) || tipsServer.isEmpty();
    clickArea = read.text(QStringLiteral("click"));
    // Checked here so that a misspelt area stops the run before a session is made; the message
    // lists the same names as the help.
    if (clickArea && !zohost::isClickArea(*clickArea)) {
        m_errorString = QStringLiteral("--click needs one of %1, not \"%2\"")
                            .arg(zohost::clickAreaNames().join(QStringLiteral(", ")), *clickArea);
        return false;
    }
    events = parser.isSet(QStringLiteral("events"));

    // misc and quitAfter are read into locals first, because their fields may be set only when the
    // option was given: "--misc 0" is not the same as no --misc.
    std::uint32_t miscValue = 0;
    double quitAfter = 0;
    // The && chain stops at the first reader that fails, so the message is about the first bad
    // value in this order, not in command line order, and the numbers after it are not read.
    const bool numbersRead = read.unsignedNumber(QStringLiteral("misc"), miscValue)
                             && read.unsignedNumber(QStringLiteral("top-channel"), topChannel)
                             && read.unsignedNumber(QStringLiteral("sub-channel"), subChannel)
                             && read.unsignedNumber(QStringLiteral("bt-type"), btType)
                             && read.unsignedNumber(QStringLiteral("template-id"), templateId)
                             && read.signedNumber(QStringLiteral("join-style"), joinStyle)
                             && read.secondsList(QStringLiteral("leave-after"), leaveAfterSeconds)
                             && read.secondsList(QStringLiteral("join-after"), joinAfterSeconds)
                             && read.seconds(QStringLiteral("quit-after"), quitAfter);
    if (!numbersRead)
        return false;
    if (parser.isSet(QStringLiteral("misc")))
        misc = miscValue;
    if (parser.isSet(QStringLiteral("quit-after")))
        quitAfterSeconds = quitAfter;
    return true;
}
