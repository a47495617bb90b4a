// SPDX-License-Identifier: Apache-2.0
// The browser suites' driver: what it says when it cannot run, and what it gives the suites beyond
// pages and forms (axe-core's findings, a phone's layout, keys and script in the page).
#include "browserdriver.h"

#include <QFile>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// The console's own script policy: no script at all.
constexpr char kNoScript[] = R"(<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; img-src data:">)";

// Gives the path back only when opening, writing all bytes and setting the permissions succeeded,
// and an empty string otherwise, so callers can check it with isEmpty().
QString writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.setPermissions(permissions))
        return {};
    return path;
}

// Reduces the findings to their rule ids, sorted, so the comparison does not depend on the order
// in which axe-core reports them. The expected lists must be in alphabetical order too.
QStringList ruleIds(const QJsonArray &violations)
{
    QStringList ids;
    for (const QJsonValue &violation : violations)
        ids.append(violation.toObject().value(QStringLiteral("id")).toString());
    ids.sort();
    return ids;
}

} // namespace

// One browser serves the tests that load pages: initTestCase() starts it, and page() writes what
// it loads into m_folder, where a later row overwrites the file of the one before. The test of
// failing starts builds a driver of its own for each row. As the browser is shared, a test that
// changes its viewport has to set it back.
class TstBrowserDriver : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void namesWhatKeepsTheBrowserFromRunning_data();
    void namesWhatKeepsTheBrowserFromRunning();
    void axeCoreFindsEachViolationUnderAPolicyWithoutScript_data();
    void axeCoreFindsEachViolationUnderAPolicyWithoutScript();
    void aPhoneLaysPagesOutByTheirViewport_data();
    void aPhoneLaysPagesOutByTheirViewport();
    void keysMoveTheFocus();

private:
    QString page(const QString &name, const QByteArray &html);

    QTemporaryDir m_folder;
    // Declared after m_folder and so destroyed before it: the browser is gone before its pages are
    // deleted.
    std::unique_ptr<BrowserDriver> m_browser;
};

void TstBrowserDriver::initTestCase()
{
    QVERIFY(m_folder.isValid());
    m_browser = std::make_unique<BrowserDriver>();
    // A failure here keeps Qt Test from running the test functions, so those may use m_browser
    // without checking that it started.
    QVERIFY2(m_browser->error().isEmpty(), qPrintable(m_browser->error()));
}

QString TstBrowserDriver::page(const QString &name, const QByteArray &html)
{
    // The URL form escapes whatever the folder's path needs escaped; a failed write gives an empty
    // URL.
    return QUrl::fromLocalFile(writeFile(m_folder.filePath(name), html)).toString();
}

// Each row takes one thing away from a driver that would otherwise run: PATH holds only the programs
// the row names, the driver script is the real one unless the row puts a selenium that cannot be
// imported beside a copy of it (as on a machine without python3-selenium), and the interpreter is
// Debian's unless the row names another.
void TstBrowserDriver::namesWhatKeepsTheBrowserFromRunning_data()
{
    QTest::addColumn<QStringList>("programs");
    QTest::addColumn<QByteArray>("chromium");
    QTest::addColumn<bool>("withoutSelenium");
    QTest::addColumn<QString>("python");
    QTest::addColumn<QStringList>("named");

    // Explains itself on standard error and fails, so its row can check that the browser's own
    // words reach error().
    const QByteArray failingChromium = "#!/bin/sh\necho 'chromium: cannot read its profile' >&2\nexit 21\n";
    // Does nothing but exist on PATH, for the rows that take something else away.
    const QByteArray anyChromium = "#!/bin/sh\nexit 0\n";
    // No row puts python3 on PATH, so the interpreter is taken away by naming one that does not
    // exist.
    QTest::newRow("no python3") << QStringList{"chromedriver"} << anyChromium << false << QStringLiteral("/nonexistent/python3")
                                << QStringList{"/nonexistent/python3 is missing", "python3-selenium and chromium-driver"};
    QTest::newRow("no python3-selenium") << QStringList{"chromedriver"} << anyChromium << true << QString()
                                         << QStringList{"python3-selenium is not installed", "scripts/setup.sh test", "No module named"};
    // Empty bytes mean no chromium at all: the test writes the program only when there are some.
    QTest::newRow("no chromium") << QStringList{"chromedriver"} << QByteArray() << false << QString()
                                 << QStringList{"chromium is not on PATH", "Debian's chromium"};
    QTest::newRow("no chromedriver") << QStringList{} << anyChromium << false << QString()
                                     << QStringList{"chromedriver is not on PATH", "Debian's chromium-driver"};
    QTest::newRow("chromium does not start") << QStringList{"chromedriver"} << failingChromium << false << QString()
                                             << QStringList{"chromium did not start", "cannot read its profile"};
}

void TstBrowserDriver::namesWhatKeepsTheBrowserFromRunning()
{
    QFETCH(QStringList, programs);
    QFETCH(QByteArray, chromium);
    QFETCH(bool, withoutSelenium);
    QFETCH(QString, python);
    QFETCH(QStringList, named);

    QTemporaryDir folder;
    const QString bin = folder.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    // Single programs are linked because adding the folder of the real chromedriver to PATH could
    // bring its neighbours along, chromium among them.
    for (const QString &program : programs)
        QVERIFY(QFile::link(QStandardPaths::findExecutable(program), bin + QLatin1Char('/') + program));
    // The script can run with PATH cut down to this folder: its interpreter is named by a full
    // path, and echo and exit are built into the shell.
    if (!chromium.isEmpty())
        QVERIFY(!writeFile(bin + QStringLiteral("/chromium"), chromium, QFile::ReadOwner | QFile::ExeOwner).isEmpty());
    QString script;
    if (withoutSelenium) {
        // Python looks for modules in the script's own folder first, so the selenium.py written
        // next wins over an installed package. The driver is copied so that this file can lie
        // beside it. The call also sets script, which stays empty in the other rows.
        QVERIFY(QFile::copy(QStringLiteral(BROWSER_DRIVER_SCRIPT), script = folder.filePath(QStringLiteral("driver.py"))));
        // Raises the error with the text and the name attribute that Python itself gives for a
        // module it cannot find.
        QVERIFY(!writeFile(folder.filePath(QStringLiteral("selenium.py")),
                           "raise ModuleNotFoundError(\"No module named 'selenium'\", name='selenium')\n").isEmpty());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Replaces PATH rather than extending it, or the system's own chromium and chromedriver would
    // fill the gap a row makes.
    environment.insert(QStringLiteral("PATH"), bin);

    BrowserDriver browser(environment, script, python);
    for (const QString &words : named)
        QVERIFY2(browser.error().contains(words), qPrintable(browser.error()));
    // A suite that goes on regardless still reads the cause, not a later symptom.
    const QString cause = browser.error();
    // Without a browser there is no status to give, so 0 is expected; the next check makes sure
    // that this call left the first error in place.
    QCOMPARE(browser.goTo(QStringLiteral("about:blank")), 0);
    QCOMPARE(browser.error(), cause);
}

void TstBrowserDriver::axeCoreFindsEachViolationUnderAPolicyWithoutScript_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QStringList>("violations");

    // The tag is left open so that a row can add an alt text or close it without one. The picture
    // is a data: URL because the page's policy lets images come from nowhere else.
    const QByteArray picture = "<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\"";
    QTest::newRow("clean") << QByteArray("<main><h1>Tips</h1>" + picture + " alt=\"A room\"><button>Save</button></main>")
                           << QByteArray(" lang=\"en\"") << QStringList{};
    QTest::newRow("a picture without text, a nameless button, no language")
        << QByteArray("<main><h1>Tips</h1>" + picture + "><button></button></main>") << QByteArray()
        << QStringList{"button-name", "html-has-lang", "image-alt"};
    // By WCAG's formula #999 on white gives 1.05 / (0.319 + 0.05), about 2.8, below the 4.5 that
    // level AA asks of text this size.
    QTest::newRow("grey on white, 2.8:1") << QByteArray("<main><h1>Tips</h1><p style=\"color:#999\">clicks</p></main>")
                                          << QByteArray(" lang=\"en\"") << QStringList{"color-contrast"};
}

void TstBrowserDriver::axeCoreFindsEachViolationUnderAPolicyWithoutScript()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, language);
    QFETCH(QStringList, violations);

    // The script at the end of the body is there to be refused: had it run, typeof window.ran
    // would be "boolean" and not "undefined".
    const QString url = page(QStringLiteral("axe.html"), "<!DOCTYPE html><html" + language + "><head><title>Tips</title>"
                                                             + kNoScript + "</head><body>" + body
                                                             + "<script>window.ran = true</script></body></html>");
    QVERIFY2(m_browser->goTo(url) == 200, qPrintable(m_browser->error()));
    // The page's own script did not run: axe-core has to come in past the policy.
    QCOMPARE(m_browser->evaluate(QStringLiteral("typeof window.ran")).toString(), QStringLiteral("undefined"));
    // Limits the run to the rules tagged WCAG 2.0 level A and AA, so axe-core's best-practice
    // rules add no ids to the expected lists.
    const QJsonArray found = m_browser->accessibilityViolations(
        {{"runOnly", QJsonObject{{"type", "tag"}, {"values", QJsonArray{"wcag2a", "wcag2aa"}}}}});
    // Checked before the ids, since an empty list from a run that failed would look just like the
    // clean row's result.
    QVERIFY2(m_browser->error().isEmpty(), qPrintable(m_browser->error()));
    QCOMPARE(ruleIds(found), violations);
    // The clean row has no first id to look for, and first() must not be called on an empty list.
    if (!violations.isEmpty())
        QVERIFY2(BrowserDriver::describe(found).contains(violations.first() + QStringLiteral(" (")), qPrintable(BrowserDriver::describe(found)));
}

void TstBrowserDriver::aPhoneLaysPagesOutByTheirViewport_data()
{
    QTest::addColumn<QByteArray>("meta");
    QTest::addColumn<bool>("mobile");
    QTest::addColumn<int>("layoutWidth");

    const QByteArray deviceWidth = "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
    QTest::newRow("phone, no viewport meta: a desktop's 980 px") << QByteArray() << true << 980;
    QTest::newRow("phone, device width") << deviceWidth << true << 390;
    // Differs from the first row only in mobile, which shows that the 980 px come from the phone's
    // layout and not from the narrow width.
    QTest::newRow("narrow desktop window, no meta") << QByteArray() << false << 390;
}

void TstBrowserDriver::aPhoneLaysPagesOutByTheirViewport()
{
    QFETCH(QByteArray, meta);
    QFETCH(bool, mobile);
    QFETCH(int, layoutWidth);

    QVERIFY2(m_browser->setViewport(390, 844, mobile), qPrintable(m_browser->error()));
    m_browser->goTo(page(QStringLiteral("phone.html"), "<!DOCTYPE html><html><head>" + meta + "</head><body>x</body></html>"));
    // clientWidth leaves out a scrollbar, and the page is one letter long, so the number is the
    // full layout width.
    QCOMPARE(m_browser->evaluate(QStringLiteral("document.documentElement.clientWidth")).toInt(), layoutWidth);
    // Back to a desktop's size for the tests that follow in the same browser.
    QVERIFY(m_browser->setViewport(1200, 900));
}

void TstBrowserDriver::keysMoveTheFocus()
{
    // Tab follows the order of the links in the page. The tabindex of -1 lets main take the focus
    // from a link to it but keeps it out of the Tab order.
    m_browser->goTo(page(QStringLiteral("keys.html"),
                         "<!DOCTYPE html><html><body><a id=\"skip\" href=\"#main\">Skip</a><a id=\"next\" href=\"#\">Next</a>"
                         "<main id=\"main\" tabindex=\"-1\">x</main></body></html>"));
    QVERIFY2(m_browser->press(QStringLiteral("Tab")), qPrintable(m_browser->error()));
    QCOMPARE(m_browser->evaluate(QStringLiteral("document.activeElement.id")).toString(), QStringLiteral("skip"));
    QVERIFY(m_browser->press(QStringLiteral("Tab")));
    QCOMPARE(m_browser->evaluate(QStringLiteral("document.activeElement.id")).toString(), QStringLiteral("next"));
    // Following a link to a fragment changes the hash without loading another page, so the result
    // can be read right after the click.
    QVERIFY(m_browser->click(QStringLiteral("#skip")));
    QCOMPARE(m_browser->evaluate(QStringLiteral("location.hash")).toString(), QStringLiteral("#main"));
}

// The test itself shows no window, so a QCoreApplication is enough and no display is needed for
// it.
QTEST_GUILESS_MAIN(TstBrowserDriver)
#include "tst_browserdriver.moc"
