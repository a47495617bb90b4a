// SPDX-License-Identifier: Apache-2.0
#include "hostapi/kuifw/kuiframewindow.h"
#include "hostapi/kuifw/kuiimagewidget.h"
#include "hostapi/kuifw/kuilabelwidget.h"
#include "hostapi/kuifw/kuipushbutton.h"
#include "hostapi/kuifw/metafuncwrapper.h"
#include "kuifw/kuixmlui.h"
#include "lxbase/lxlogsink.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// A window class of the registry that notes what existed when the loader finished with it.
class RecordingWindow : public KuiFrameWindow
{
public:
    using KuiFrameWindow::KuiFrameWindow;

    // Counts the calls as well as the widgets, so a test can tell that the loader calls this once,
    // and after the children were made.
    void setupAfterLayout() override
    {
        ++setups;
        widgetsAtSetup = findChildren<QWidget *>().size();
    }

    int setups = 0;
    // -1 means that setupAfterLayout has not run, which is distinct from a window without child
    // widgets, 0.
    qsizetype widgetsAtSetup = -1;
};

// Has the signature that the class registry stores; the caller owns the window unless a parent
// takes it.
KuiFrameWindow *createRecordingWindow(QWidget *parent)
{
    return new RecordingWindow(parent);
}

QByteArray layoutWith(const QByteArray &windowElement)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmlui>\n" + windowElement + "\n</xmlui>\n";
}

// A window with an anchored panel, in which one child can be replaced.
QByteArray layoutWithPanelChild(const QByteArray &child)
{
    // The label next to the replaceable child is valid, so a refusal is due to the child, and
    // comes when widgets of the tree may already exist.
    return layoutWith("<RecordingWindow layout=\"VBox\" fixSize=\"200,100\">"
                      "<KuiImageWidget layout=\"Anchor\" fixSize=\"150,40\">"
                      "<KuiLabelWidget objectName=\"fine\" anchor=\"Left:1|Left:11|Top:1|Top:11\"/>"
                      + child + "</KuiImageWidget></RecordingWindow>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // WriteOnly empties an existing file, so a second call replaces the content. The file is
    // closed when the function returns, before a test reads it.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

struct LoggedLine
{
    // A copy of a log line, kept beyond the call that delivered it; the text is converted from
    // UTF-16.
    std::uint16_t level;
    QString text;
};

} // namespace

class tst_KuiXmlUi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void buildsTheTreeTheLayoutDescribes();
    void selectsTheWindowByName_data();
    void selectsTheWindowByName();
    void refusesMalformedLayoutsLeavingNothingBehind_data();
    void refusesMalformedLayoutsLeavingNothingBehind();
    void refusesAFileThatCannotBeOpened();
    void fileChangedSinceItsLastWindowIsReadAnew_data();
    void fileChangedSinceItsLastWindowIsReadAnew();
    void keepsNoTextOfTheCallersPath();

private:
    // The registry receives the address of this node, so the node has to stay in place until
    // cleanupTestCase removes the entry.
    KuiDynamicCreateDataNode m_node{QStringLiteral("RecordingWindow"), &createRecordingWindow};
    QList<LoggedLine> m_log;
};

// The loader finds window classes by name in this table. KuiFrameWindow itself is not entered,
// which one of the refusal rows relies on.
void tst_KuiXmlUi::initTestCase()
{
    MetaFuncWrapper<KuiFrameWindow>::Handlers().insert(m_node.className, &m_node);
}

void tst_KuiXmlUi::cleanupTestCase()
{
    MetaFuncWrapper<KuiFrameWindow>::Handlers().remove(m_node.className);
}

void tst_KuiXmlUi::init()
{
    // Emptied before each test, or each row of one, so that the number of lines can be checked
    // exactly.
    m_log.clear();
    lxbase::setLogSink([this](const lxbase::LogLine &line) {
        m_log.append({line.level, QString::fromUtf16(line.text)});
    });
}

void tst_KuiXmlUi::cleanup()
{
    // The sink captures this object, so it is taken out again after each test.
    lxbase::setLogSink({});
}

void tst_KuiXmlUi::buildsTheTreeTheLayoutDescribes()
{
    const QByteArray layout = layoutWith(R"(
        <RecordingWindow objectName="win" layout="VBox" fixSize="200,100" backgroundImage="/no/such/bk.png"
                         frameStyle="FrameLess|Shadow">
            <KuiSpacerItem fixHeight="7"/>
            <KuiWidget objectName="row" layout="HBox" fixSize="200,40">
                <KuiSpacerItem fixWidth="3"/>
                <KuiImageWidget objectName="panel" layout="Anchor" fixSize="150,40" handHover="true"
                                acceptHover="true">
                    <KuiLabelWidget objectName="fixedWins" anchor="Left:10|Left:70|Top:5|Top:21" fixSize="40,16"
                                    acceptClick="true" textColor="38,133,227"/>
                    <KuiLabelWidget objectName="farSides" anchor="Left:10|Right:10|Top:22|Bottom:2"/>
                    <KuiPushButton objectName="button" anchor="Left:130|Left:142|Top:1|Top:13" fixSize="12,12"
                                   imagePath="a.png|b.png|c.png"/>
                </KuiImageWidget>
            </KuiWidget>
        </RecordingWindow>)");
    // Declared before the window's owning pointer, so the window is destroyed first and the parent
    // does not delete it a second time.
    QWidget parent;
    std::unique_ptr<KuiFrameWindow> window(kuifw::xmlui::createFromData(layout, QString(), &parent, "test"));
    // When the layout is refused, the first log line gives the reason and becomes the failure
    // message.
    QVERIFY2(window, qPrintable(m_log.isEmpty() ? QString() : m_log.first().text));
    auto *recording = dynamic_cast<RecordingWindow *>(window.get());
    QVERIFY(recording);
    QCOMPARE(window->parentWidget(), &parent);
    QCOMPARE(window->objectName(), QStringLiteral("win"));
    QCOMPARE(window->frameStyle(), KuiFrameWindow::FrameLess | KuiFrameWindow::Shadow);
    // The file does not exist: the path is kept as written, and a missing image neither stops the
    // window nor, as the last check shows, logs anything.
    QCOMPARE(window->backgroundImage(), QStringLiteral("/no/such/bk.png"));
    QCOMPARE(recording->setups, 1);
    // The five are row, panel, fixedWins, farSides and button; the two spacers take up room
    // without being widgets.
    QCOMPARE(recording->widgetsAtSetup, 5);

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->size(), QSize(200, 100));

    auto *row = window->findChild<KuiWidget *>(QStringLiteral("row"));
    auto *panel = window->findChild<KuiImageWidget *>(QStringLiteral("panel"));
    auto *fixedWins = window->findChild<KuiLabelWidget *>(QStringLiteral("fixedWins"));
    auto *farSides = window->findChild<KuiLabelWidget *>(QStringLiteral("farSides"));
    auto *button = window->findChild<KuiPushButton *>(QStringLiteral("button"));
    QVERIFY(row && panel && fixedWins && farSides && button);

    // The vertical spacer pushes the row down by 7, and the horizontal one pushes the panel right
    // by 3. Each position is relative to the widget's own parent.
    QCOMPARE(row->geometry(), QRect(0, 7, 200, 40));
    QCOMPARE(panel->geometry(), QRect(3, 0, 150, 40));
    // The anchors span 10 to 70, which is 60 wide, but fixSize says 40: the fixed size wins and
    // the left and top anchors give the position.
    QCOMPARE(fixedWins->geometry(), QRect(10, 5, 40, 16));
    // Right and Bottom count from the far sides of the 150 x 40 panel: the right edge is 150 - 10
    // = 140, so 130 wide; the lower edge is 40 - 2 = 38, so 16 high.
    QCOMPARE(farSides->geometry(), QRect(10, 22, 130, 16));
    QCOMPARE(button->geometry(), QRect(130, 1, 12, 12));

    QCOMPARE(panel->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(panel->acceptHover());
    QVERIFY(fixedWins->acceptClick());
    // farSides has no acceptClick attribute, so this checks the default.
    QVERIFY(!farSides->acceptClick());
    QCOMPARE(fixedWins->textColor(), QColor(38, 133, 227));
    QCOMPARE(button->imagePath(), QStringLiteral("a.png|b.png|c.png"));
    QVERIFY(m_log.isEmpty());
}

// The column "built" is the object name of the window expected, and empty where none is to be
// built.
void tst_KuiXmlUi::selectsTheWindowByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("built");

    QTest::newRow("no name: the first") << QString() << QStringLiteral("first");
    QTest::newRow("by object name") << QStringLiteral("second") << QStringLiteral("second");
    QTest::newRow("no such name") << QStringLiteral("third") << QString();
}

void tst_KuiXmlUi::selectsTheWindowByName()
{
    QFETCH(QString, name);
    QFETCH(QString, built);

    const QByteArray layout = layoutWith("<RecordingWindow objectName=\"first\"/>"
                                         "<RecordingWindow objectName=\"second\"/>");
    std::unique_ptr<KuiFrameWindow> window(kuifw::xmlui::createFromData(layout, name, nullptr, "test"));
    // A null window counts as an empty name here, so one comparison covers both the built and the
    // refused case.
    QCOMPARE(window ? window->objectName() : QString(), built);
    if (built.isEmpty()) {
        QCOMPARE(m_log.size(), 1);
        QVERIFY2(m_log.first().text.contains(QStringLiteral("no window named \"third\"")),
                 qPrintable(m_log.first().text));
    }
}

// Each row breaks one rule of the format and names a part of the message expected, so that a
// refusal for another reason fails the test.
void tst_KuiXmlUi::refusesMalformedLayoutsLeavingNothingBehind_data()
{
    QTest::addColumn<QByteArray>("layout");
    QTest::addColumn<QString>("reason");

    QTest::newRow("not well-formed") << QByteArray("<xmlui><RecordingWindow></xmlui>")
                                     << QStringLiteral("line 1: ");
    QTest::newRow("root is not xmlui") << QByteArray("<ui><RecordingWindow/></ui>")
                                       << QStringLiteral("the root element is \"ui\", not xmlui");
    QTest::newRow("no window") << QByteArray("<xmlui/>") << QStringLiteral("xmlui holds no window");
    QTest::newRow("window class not registered")
        << layoutWith("<KuiFrameWindow/>") << QStringLiteral("no window class \"KuiFrameWindow\" is registered");
    QTest::newRow("unknown child class")
        << layoutWithPanelChild("<KuiFancyWidget/>") << QStringLiteral("unknown class \"KuiFancyWidget\"");
    // Attribute names are case-sensitive: fixsize is not fixSize.
    QTest::newRow("unknown attribute")
        << layoutWithPanelChild("<KuiWidget fixsize=\"1,2\"/>") << QStringLiteral("unknown attribute fixsize on KuiWidget");
    QTest::newRow("size with one number")
        << layoutWith("<RecordingWindow fixSize=\"270\"/>")
        << QStringLiteral("bad value \"270\" of attribute fixSize on RecordingWindow");
    QTest::newRow("negative size")
        << layoutWith("<RecordingWindow fixSize=\"-1,5\"/>")
        << QStringLiteral("bad value \"-1,5\" of attribute fixSize on RecordingWindow");
    // A colour part goes up to 255, so 300 is refused rather than clipped.
    QTest::newRow("colour out of range")
        << layoutWithPanelChild("<KuiLabelWidget anchor=\"Left:1|Left:2|Top:1|Top:2\" textColor=\"38,133,300\"/>")
        << QStringLiteral("bad value \"38,133,300\" of attribute textColor");
    QTest::newRow("boolean that is not true or false")
        << layoutWithPanelChild("<KuiLabelWidget anchor=\"Left:1|Left:2|Top:1|Top:2\" acceptClick=\"yes\"/>")
        << QStringLiteral("bad value \"yes\" of attribute acceptClick");
    QTest::newRow("unknown layout")
        << layoutWith("<RecordingWindow layout=\"Grid\"/>") << QStringLiteral("bad value \"Grid\" of attribute layout");
    // The first two parts of an anchor place the horizontal sides and the last two the vertical
    // ones, so Top cannot come first.
    QTest::newRow("vertical side in a horizontal place")
        << layoutWithPanelChild("<KuiWidget anchor=\"Top:1|Left:2|Top:3|Top:4\"/>")
        << QStringLiteral("bad value \"Top:1|Left:2|Top:3|Top:4\" of attribute anchor");
    QTest::newRow("anchor with three parts")
        << layoutWithPanelChild("<KuiWidget anchor=\"Left:1|Left:2|Top:3\"/>")
        << QStringLiteral("of attribute anchor");
    QTest::newRow("unknown frame style")
        << layoutWith("<RecordingWindow frameStyle=\"Round\"/>") << QStringLiteral("bad value \"Round\" of attribute frameStyle");
    // A button takes one image or three; two would leave a state without one.
    QTest::newRow("push button with two images")
        << layoutWithPanelChild("<KuiPushButton anchor=\"Left:1|Left:2|Top:1|Top:2\" imagePath=\"a.png|b.png\"/>")
        << QStringLiteral("of attribute imagePath on KuiPushButton");
    QTest::newRow("attribute of another class")
        << layoutWithPanelChild("<KuiImageWidget anchor=\"Left:1|Left:2|Top:1|Top:2\" textColor=\"1,2,3\"/>")
        << QStringLiteral("attribute textColor does not apply to KuiImageWidget");
    QTest::newRow("anchor outside an Anchor layout")
        << layoutWith("<RecordingWindow layout=\"VBox\"><KuiWidget anchor=\"Left:1|Left:2|Top:1|Top:2\"/></RecordingWindow>")
        << QStringLiteral("anchor on KuiWidget needs a parent with layout Anchor");
    QTest::newRow("child of an Anchor layout without anchor")
        << layoutWithPanelChild("<KuiWidget/>") << QStringLiteral("KuiWidget in an Anchor layout needs an anchor");
    QTest::newRow("spacer outside a box layout")
        << layoutWithPanelChild("<KuiSpacerItem fixWidth=\"3\"/>")
        << QStringLiteral("KuiSpacerItem needs a parent with layout VBox or HBox");
    QTest::newRow("spacer attribute of widgets")
        << layoutWith("<RecordingWindow layout=\"VBox\"><KuiSpacerItem objectName=\"gap\"/></RecordingWindow>")
        << QStringLiteral("attribute objectName does not apply to KuiSpacerItem");
    // Far beyond the limit of 64 levels that the message names. A loader that went down level by
    // level without a limit would run out of stack here instead of returning an error.
    constexpr int deep = 400000;
    QTest::newRow("nested too deep for the stack")
        << layoutWith("<RecordingWindow>" + QByteArray("<KuiWidget>").repeated(deep)
                      + QByteArray("</KuiWidget>").repeated(deep) + "</RecordingWindow>")
        << QStringLiteral("KuiWidget is nested deeper than 64 levels");
}

void tst_KuiXmlUi::refusesMalformedLayoutsLeavingNothingBehind()
{
    QFETCH(QByteArray, layout);
    QFETCH(QString, reason);

    QWidget parent;
    // Counted after the parent was made, so the parent is in both counts and a difference means a
    // widget left over from the refused tree.
    const qsizetype widgetsBefore = QApplication::allWidgets().size();
    QCOMPARE(kuifw::xmlui::createFromData(layout, QString(), &parent, QStringLiteral("broken.xml")), nullptr);

    QCOMPARE(QApplication::allWidgets().size(), widgetsBefore);
    // The count above covers widgets alone; this also finds other objects left on the parent.
    QVERIFY(parent.children().isEmpty());
    // One refusal gives one line, at error level, with the name passed in and the line number in
    // front of the reason.
    QCOMPARE(m_log.size(), 1);
    QCOMPARE(m_log.first().level, std::uint16_t(lxbase::LogError));
    QVERIFY2(m_log.first().text.startsWith(QStringLiteral("layout \"broken.xml\" refused: line ")),
             qPrintable(m_log.first().text));
    QVERIFY2(m_log.first().text.contains(reason), qPrintable(m_log.first().text));
}

void tst_KuiXmlUi::refusesAFileThatCannotBeOpened()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("missing.xml"));
    QCOMPARE(kuifw::xmlui::createFromFile(path, QString(), nullptr), nullptr);
    QCOMPARE(m_log.size(), 1);
    // No line number follows here, as there was no text to read.
    QVERIFY2(m_log.first().text.startsWith(QStringLiteral("layout \"%1\" refused: cannot open it").arg(path)),
             qPrintable(m_log.first().text));
}

void tst_KuiXmlUi::fileChangedSinceItsLastWindowIsReadAnew_data()
{
    QTest::addColumn<QByteArray>("changed");
    QTest::addColumn<QString>("objectName"); // empty: refused
    // The same length as the first layout, so that only the bytes tell the two apart.
    QTest::newRow("another window") << layoutWith("<RecordingWindow objectName=\"secnd\"/>") << "secnd";
    // Without its slash the window element is never closed, so the file must now be refused,
    // although the same path has given windows before.
    QTest::newRow("no longer well-formed") << layoutWith("<RecordingWindow objectName=\"first\">") << "";
}

void tst_KuiXmlUi::fileChangedSinceItsLastWindowIsReadAnew()
{
    QFETCH(QByteArray, changed);
    QFETCH(QString, objectName);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("layout.xml"));
    QVERIFY(writeFile(path, layoutWith("<RecordingWindow objectName=\"first\"/>")));
    // The second round loads the unchanged file again: whatever is kept from the first must still
    // give a whole window after the first one is gone.
    for (int time = 0; time < 2; ++time) {
        std::unique_ptr<KuiFrameWindow> window(kuifw::xmlui::createFromFile(path, QString(), nullptr));
        QVERIFY(window);
        QCOMPARE(window->objectName(), QStringLiteral("first"));
    }

    QVERIFY(writeFile(path, changed));
    std::unique_ptr<KuiFrameWindow> window(kuifw::xmlui::createFromFile(path, QString(), nullptr));
    QCOMPARE(window ? window->objectName() : QString(), objectName);
    // The refused row logs its one error; the other must load without a line.
    QCOMPARE(m_log.size(), objectName.isEmpty() ? 1 : 0);
}

// A module hands in paths that are its own literals, which go with its pages when it is unloaded.
void tst_KuiXmlUi::keepsNoTextOfTheCallersPath()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("literal.xml"));
    QVERIFY(writeFile(path, layoutWith("<RecordingWindow objectName=\"first\"/>")));

    const std::size_t pageBytes = std::size_t(sysconf(_SC_PAGESIZE));
    // The path has to fit into the single page mapped below, with two bytes for each QChar.
    QVERIFY(std::size_t(path.size()) * sizeof(QChar) <= pageBytes);
    // A mapping of its own, because unmapping makes its addresses invalid at once; freed heap
    // memory could stay readable and hide a pointer that was kept.
    void *page = mmap(nullptr, pageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    QVERIFY(page != MAP_FAILED);
    std::copy(path.cbegin(), path.cend(), static_cast<QChar *>(page));
    // fromRawData makes a QString that points into the page without copying, so the loader has to
    // copy the characters of anything it keeps.
    std::unique_ptr<KuiFrameWindow> fromLiteral(
        kuifw::xmlui::createFromFile(QString::fromRawData(static_cast<QChar *>(page), path.size()), QString(), nullptr));
    // From here on, reading the old characters ends the process with a memory fault.
    munmap(page, pageBytes);
    QVERIFY(fromLiteral);

    // Loading the same file again makes the loader look at anything it remembered under this path;
    // this is where a kept reference to the page would be read.
    std::unique_ptr<KuiFrameWindow> window(kuifw::xmlui::createFromFile(path, QString(), nullptr));
    QVERIFY(window);
    QCOMPARE(window->objectName(), QStringLiteral("first"));
}

QTEST_MAIN(tst_KuiXmlUi)
#include "tst_kuixmlui.moc"
