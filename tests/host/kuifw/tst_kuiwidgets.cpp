// SPDX-License-Identifier: Apache-2.0
#include "hostapi/kuifw/cperflogproxy.h"
#include "hostapi/kuifw/kuiframewindow.h"
#include "hostapi/kuifw/kuilabelwidget.h"
#include "hostapi/kuifw/kuipushbutton.h"
#include "kuifw/kuiperflog.h"

#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Tests the widgets by driving them with simulated mouse events and by comparing what they draw.
// The click and hover tests share a fixture of a window, an area and a label, and count signals
// with spies that are attached once the window is exposed. The drawing tests write small images
// into a temporary folder, grab a widget into an image and look at its pixels. The rest cover the
// geometry and signals of the frame window and the scopes that the performance log reports.
QString writeImage(const QTemporaryDir &folder, const QString &name, const QImage &image)
{
    const QString path = folder.filePath(name);
    return image.save(path) ? path : QString();
}

// One colour throughout, so the colour found on a widget tells which file was drawn, however the
// image was stretched.
QString writeSolidImage(const QTemporaryDir &folder, const QString &name, const QColor &color)
{
    QImage image(12, 12, QImage::Format_ARGB32);
    image.fill(color);
    return writeImage(folder, name, image);
}

// grab paints the widget into a pixmap with its present state, so hover and press effects show up
// here.
QColor centreColour(QWidget &widget)
{
    const QImage image = widget.grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// A frame window holding a clickable KuiWidget with one label inside.
struct ClickFixture
{
    // The order of the members matters: each later one has an earlier one as its parent. Members
    // are destroyed in reverse, so a child leaves its parent before the parent would delete it.
    KuiFrameWindow window;
    KuiWidget area{&window};
    KuiLabelWidget label{&area};

    ClickFixture()
    {
        window.resize(100, 60);
        area.setGeometry(0, 0, 100, 60);
        // The area accepts clicks in every test that uses the fixture, so a click the label passes
        // on is counted there rather than lost.
        area.setAcceptClick(true);
        label.setGeometry(10, 10, 40, 16);
    }
};

} // namespace

class tst_KuiWidgets : public QObject
{
    Q_OBJECT

private slots:
    void labelClicksStayOrGoToTheParent_data();
    void labelClicksStayOrGoToTheParent();
    void releaseOutsideIsNoClick();
    void hoverSignalsOnlyWhenAccepted_data();
    void hoverSignalsOnlyWhenAccepted();
    void labelShowsOneLine_data();
    void labelShowsOneLine();
    void labelsOfOneTextFollowTheirWidthAndFont();
    void pushButtonShowsTheImageOfItsState_data();
    void pushButtonShowsTheImageOfItsState();

    void realFrameGeometryRoundTrips_data();
    void realFrameGeometryRoundTrips();
    void frameReportsMovesAndResizes();
    void backgroundKeepsItsCornersWhenStretched();
    void backgroundFollowsARewrittenFile();

    void perfLogProxyWritesItsScope();
};

// The click counts of both widgets are part of each row, so a click that is counted twice fails as
// surely as one that is lost.
void tst_KuiWidgets::labelClicksStayOrGoToTheParent_data()
{
    QTest::addColumn<bool>("acceptClick");
    QTest::addColumn<int>("labelClicks");
    QTest::addColumn<int>("areaClicks");

    QTest::newRow("accepting label keeps the click") << true << 1 << 0;
    QTest::newRow("plain label passes it on") << false << 0 << 1;
}

void tst_KuiWidgets::labelClicksStayOrGoToTheParent()
{
    QFETCH(bool, acceptClick);
    QFETCH(int, labelClicks);
    QFETCH(int, areaClicks);

    ClickFixture fixture;
    fixture.label.setAcceptClick(acceptClick);
    fixture.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
    QSignalSpy labelSpy(&fixture.label, &KuiLabelWidget::clicked);
    QSignalSpy areaSpy(&fixture.area, &KuiWidget::clicked);

    QTest::mouseClick(&fixture.label, Qt::LeftButton);
    QCOMPARE(labelSpy.size(), labelClicks);
    QCOMPARE(areaSpy.size(), areaClicks);

    // The right button must add to neither count, so the expected numbers are still those after
    // the left click.
    QTest::mouseClick(&fixture.label, Qt::RightButton);
    QCOMPARE(labelSpy.size(), labelClicks);
    QCOMPARE(areaSpy.size(), areaClicks);
}

void tst_KuiWidgets::releaseOutsideIsNoClick()
{
    ClickFixture fixture;
    fixture.label.setAcceptClick(true);
    fixture.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
    QSignalSpy labelSpy(&fixture.label, &KuiLabelWidget::clicked);
    QSignalSpy areaSpy(&fixture.area, &KuiWidget::clicked);

    // Both points are in the label's coordinates. The label is 40 x 16, so (60, 40) is outside it,
    // yet in the area that is (70, 50), still inside its 100 x 60. The area must not take the
    // release for a click of its own.
    QTest::mousePress(&fixture.label, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(&fixture.label, Qt::LeftButton, {}, QPoint(60, 40));
    QCOMPARE(labelSpy.size(), 0);
    QCOMPARE(areaSpy.size(), 0);
}

void tst_KuiWidgets::hoverSignalsOnlyWhenAccepted_data()
{
    QTest::addColumn<bool>("acceptHover");
    QTest::newRow("accepting") << true;
    QTest::newRow("not accepting") << false;
}

void tst_KuiWidgets::hoverSignalsOnlyWhenAccepted()
{
    QFETCH(bool, acceptHover);

    ClickFixture fixture;
    fixture.label.setAcceptHover(acceptHover);
    fixture.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
    QSignalSpy entered(&fixture.label, &KuiWidget::entered);
    QSignalSpy leaved(&fixture.label, &KuiWidget::leaved);

    // The label covers x 10 to 49 and y 10 to 25 of the window. The first move puts the pointer
    // outside it, so that the second, to (20, 15), is a real entry whatever the pointer's position
    // was before.
    QTest::mouseMove(&fixture.window, QPoint(80, 50));
    QTest::mouseMove(&fixture.window, QPoint(20, 15));
    QTRY_COMPARE(entered.size(), acceptHover ? 1 : 0);
    QTest::mouseMove(&fixture.window, QPoint(80, 50));
    QTRY_COMPARE(leaved.size(), acceptHover ? 1 : 0);
    // Leaving must not count as another entry.
    QCOMPARE(entered.size(), acceptHover ? 1 : 0);
}

// What a 190 x 16 label, the popup's content line, draws for a text.
QImage labelPicture(const QString &text)
{
    // The label has no parent and is never shown; grab renders it all the same, so two pictures
    // differ only through their texts.
    KuiLabelWidget label;
    label.resize(190, 16);
    label.setText(text);
    return label.grab().toImage();
}

// Each row pairs a text with a plain one that must give the same picture: a character that breaks
// or controls lines is drawn as a space.
void tst_KuiWidgets::labelShowsOneLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("lookAlike");

    QTest::newRow("line feed") << QStringLiteral("first\nsecond") << QStringLiteral("first second");
    QTest::newRow("line separator") << QStringLiteral("first\u2028second") << QStringLiteral("first second");
    QTest::newRow("paragraph separator") << QStringLiteral("first\u2029second") << QStringLiteral("first second");
    QTest::newRow("next line") << QStringLiteral("first\u0085second") << QStringLiteral("first second");
    QTest::newRow("string terminator") << QStringLiteral("a longer first variant\u009cshort")
                                       << QStringLiteral("a longer first variant short");
    // Both texts are far wider than the 190 pixels of the label, so the same cut beginning is
    // visible. The size of the first also shows up a label that would lay out the whole text.
    QTest::newRow("millions of characters") << QString(4'000'000, QLatin1Char('w')) << QString(2000, QLatin1Char('w'));
    QTest::newRow("separators past the cut") << QString(3000, QLatin1Char('w')) + QStringLiteral("\u2028x")
                                             << QString(2000, QLatin1Char('w'));
}

void tst_KuiWidgets::labelShowsOneLine()
{
    QFETCH(QString, text);
    QFETCH(QString, lookAlike);

    QCOMPARE(labelPicture(text), labelPicture(lookAlike));
    KuiLabelWidget label;
    label.setText(text);
    // Replacing and cutting concern the drawing alone; text() has to give back what was set,
    // separators included.
    QCOMPARE(label.text(), text);
}

// Labels of one text, one drawn before the other: a narrower one shows the text cut to its own
// width, a larger font is measured in that font.
void tst_KuiWidgets::labelsOfOneTextFollowTheirWidthAndFont()
{
    const QString text = QStringLiteral("a line of text that is longer than the narrow label");
    const QImage wide = labelPicture(text);

    KuiLabelWidget narrow;
    narrow.resize(60, 16);
    narrow.setText(text);
    KuiLabelWidget cutByHand;
    cutByHand.resize(60, 16);
    // Cut to 60 pixels beforehand, this text fits its label, so the label has nothing left to
    // shorten and serves as the model.
    cutByHand.setText(narrow.fontMetrics().elidedText(text, Qt::ElideRight, 60));
    QCOMPARE(narrow.grab().toImage(), cutByHand.grab().toImage());
    // A mere crop of the wide picture would lack the ellipsis at the right end. This fails if the
    // narrow label showed the drawing made for the wide one.
    QVERIFY(narrow.grab().toImage() != wide.copy(0, 0, 60, 16));

    KuiLabelWidget larger;
    QFont largerFont = larger.font();
    // The doubling relies on a font that is sized in pixels, since pixelSize() gives -1 for one
    // sized in points.
    largerFont.setPixelSize(largerFont.pixelSize() * 2);
    larger.setFont(largerFont);
    larger.setText(text);
    // The size hint is the width of the whole text, not of a shortened one.
    QCOMPARE(larger.sizeHint().width(), QFontMetrics(largerFont).horizontalAdvance(text));
}

void tst_KuiWidgets::pushButtonShowsTheImageOfItsState_data()
{
    QTest::addColumn<bool>("threeImages");
    QTest::newRow("rest|hover|pressed") << true;
    QTest::newRow("one image for all") << false;
}

void tst_KuiWidgets::pushButtonShowsTheImageOfItsState()
{
    QFETCH(bool, threeImages);

    QTemporaryDir folder;
    const QColor rest(200, 0, 0), hover(0, 200, 0), pressed(0, 0, 200);
    const QString restPath = writeSolidImage(folder, QStringLiteral("rest.png"), rest);
    // The path is either three files separated by "|", for rest, hover and pressed, or a single
    // file that serves all three states.
    const QString paths = threeImages ? restPath + '|' + writeSolidImage(folder, QStringLiteral("hover.png"), hover)
                                            + '|' + writeSolidImage(folder, QStringLiteral("pressed.png"), pressed)
                                      : restPath;
    KuiFrameWindow window;
    window.resize(60, 60);
    KuiPushButton button(&window);
    button.setImagePath(paths);
    button.setGeometry(20, 20, 12, 12);
    QSignalSpy clicked(&button, &KuiPushButton::clicked);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(button.imagePath(), paths);
    // The natural size of the button is that of its image, 12 x 12.
    QCOMPARE(button.sizeHint(), QSize(12, 12));
    QCOMPARE(centreColour(button), rest);
    // The button covers 20 to 31 on both axes of the window, so (26, 26) lies near its middle.
    QTest::mouseMove(&window, QPoint(26, 26));
    QTRY_VERIFY(button.underMouse());
    QCOMPARE(centreColour(button), threeImages ? hover : rest);
    // Pressed without a release, so that the button is still down while its colour is read; the
    // release afterwards completes the one click.
    QTest::mousePress(&button, Qt::LeftButton);
    QCOMPARE(centreColour(button), threeImages ? pressed : rest);
    QTest::mouseRelease(&button, Qt::LeftButton);
    QCOMPARE(clicked.size(), 1);
}

void tst_KuiWidgets::realFrameGeometryRoundTrips_data()
{
    QTest::addColumn<KuiFrameWindow::FrameStyle>("style");
    QTest::newRow("frameless") << KuiFrameWindow::FrameStyle(KuiFrameWindow::FrameLess);
    QTest::newRow("with a frame") << KuiFrameWindow::FrameStyle(KuiFrameWindow::Resizable);
}

void tst_KuiWidgets::realFrameGeometryRoundTrips()
{
    QFETCH(KuiFrameWindow::FrameStyle, style);

    KuiFrameWindow window(nullptr, style);
    QVERIFY(window.isWindow());
    QCOMPARE(window.windowFlags().testFlag(Qt::FramelessWindowHint), style.testFlag(KuiFrameWindow::FrameLess));
    // A first rectangle before the show makes the next one a real move and resize of a window that
    // is already on screen.
    window.setRealFrameGeometry(QRect(40, 30, 300, 200));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QRect rect(120, 90, 400, 250);
    window.setRealFrameGeometry(rect);
    // The platform may apply a new geometry after the call has returned, so the comparison is
    // retried.
    QTRY_COMPARE(window.realFrameGeometry(), rect);
    // The frame, if any, lies around the client area and within the rectangle.
    QVERIFY(rect.contains(window.geometry()));
}

void tst_KuiWidgets::frameReportsMovesAndResizes()
{
    KuiFrameWindow window;
    window.setRealFrameGeometry(QRect(10, 10, 200, 100));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Attached after the window is exposed, so that the moves and resizes of its first show are
    // not counted.
    QSignalSpy moved(&window, &KuiFrameWindow::posChanged);
    QSignalSpy resized(&window, &KuiFrameWindow::resized);

    window.move(50, 60);
    // One move may be reported in several steps, hence at least one. What matters is that a move
    // alone reports no resize, as the next check shows.
    QTRY_VERIFY(moved.size() >= 1);
    QCOMPARE(resized.size(), 0);
    window.resize(300, 120);
    QTRY_VERIFY(resized.size() >= 1);
}

void tst_KuiWidgets::backgroundKeepsItsCornersWhenStretched()
{
    // A 9 x 9 image with a 3-pixel rim of four colours and a centre colour.
    QImage image(9, 9, QImage::Format_ARGB32);
    image.fill(Qt::white);
    const QColor topLeft(255, 0, 0), bottomRight(0, 0, 255), edge(0, 128, 0);
    // The top row and the left column get the edge colour. The loop also paints (0, 0), so the
    // corner colours have to be set after it.
    for (int i = 0; i < 9; ++i) {
        image.setPixelColor(i, 0, edge);
        image.setPixelColor(0, i, edge);
    }
    image.setPixelColor(0, 0, topLeft);
    image.setPixelColor(8, 8, bottomRight);
    QTemporaryDir folder;
    const QString path = writeImage(folder, QStringLiteral("bk.png"), image);

    KuiFrameWindow window;
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.resize(60, 30);
    window.setBackgroundImage(path);
    QCOMPARE(window.backgroundImage(), path);

    const QImage painted = window.grab().toImage();
    QCOMPARE(painted.pixelColor(0, 0), topLeft);
    QCOMPARE(painted.pixelColor(59, 29), bottomRight);
    QCOMPARE(painted.pixelColor(30, 0), edge);
    QCOMPARE(painted.pixelColor(0, 15), edge);
    // This tells kept corners from a plain stretch: scaling 9 x 9 to 60 x 30 would blow the red
    // corner pixel up to about 6.7 x 3.3 pixels and cover (1, 1) too.
    QCOMPARE(painted.pixelColor(1, 1), QColor(Qt::white));
    QCOMPARE(painted.pixelColor(30, 15), QColor(Qt::white));

    // The same background has to be laid out again for the new size: the corner moves from (59,
    // 29) to (79, 39).
    window.resize(80, 40);
    const QImage resized = window.grab().toImage();
    QCOMPARE(resized.pixelColor(79, 39), bottomRight);
    QCOMPARE(resized.pixelColor(40, 20), QColor(Qt::white));

    // An empty path takes the background away, and the translucent window then paints nothing:
    // alpha 0.
    window.setBackgroundImage(QString());
    QCOMPARE(window.grab().toImage().pixelColor(0, 0).alpha(), 0);
}

// Each window loads its background anew: one of the same size, after the file was rewritten,
// shows the new pixels.
void tst_KuiWidgets::backgroundFollowsARewrittenFile()
{
    QTemporaryDir folder;
    const QString path = writeSolidImage(folder, QStringLiteral("bk.png"), Qt::red);
    {
        KuiFrameWindow first;
        first.resize(60, 30);
        first.setBackgroundImage(path);
        QCOMPARE(centreColour(first), QColor(Qt::red));
    }
    // The rewritten file differs from the first in its size as well, 15 x 15 against 12 x 12,
    // while path and window size stay the same.
    QImage larger(15, 15, QImage::Format_ARGB32);
    larger.fill(Qt::blue);
    QVERIFY(larger.save(path));

    KuiFrameWindow second;
    second.resize(60, 30);
    second.setBackgroundImage(path);
    QCOMPARE(centreColour(second), QColor(Qt::blue));
}

void tst_KuiWidgets::perfLogProxyWritesItsScope()
{
    QList<QByteArray> names;
    // The sink copies the name, which arrives as a pointer and a length, so that the list does not
    // depend on the entry after the call.
    kuifw::setPerfLogSink([&names](const kuifw::PerfLogEntry &entry) {
        names.append(QByteArray(entry.name.data(), qsizetype(entry.name.size())));
        QVERIFY(entry.elapsed.count() >= 0);
    });
    {
        CPerfLogProxy proxy("Outer::scope");
        {
            CPerfLogProxy inner("Inner::scope");
        }
        // The entry is written when a proxy ends, so the inner one is there already while the
        // outer one, still alive, has written nothing.
        QCOMPARE(names, QList<QByteArray>{"Inner::scope"});
    }
    QCOMPARE(names, (QList<QByteArray>{"Inner::scope", "Outer::scope"}));
    // The sink refers to the local list, so it must be removed before this function returns.
    kuifw::setPerfLogSink({});
    // This proxy ends with no sink set, which must do no harm. It ends before the list, being
    // declared after it.
    CPerfLogProxy unheard("Unheard::scope");
}

QTEST_MAIN(tst_KuiWidgets)
#include "tst_kuiwidgets.moc"
