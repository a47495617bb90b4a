// SPDX-License-Identifier: Apache-2.0
#include "hostapi/kuifw/kuiframewindow.h"

#include <QApplication>
#include <QBitmap>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Tests the mask that a translucent frame window takes on X11, on a virtual X server that the
// program starts for itself. main starts Xvfb, points Qt at it, runs the tests and stops the
// server last. When Xvfb cannot start, Qt gets the offscreen platform and initTestCase skips the
// tests. init gives each test a new window. The last test also starts a compositing manager, which
// runs on until cleanupTestCase, so the tests that expect a mask have to come before it.
extern char **environ;

namespace {

// Xvfb on the first free display, started before the application connects to it.
pid_t g_server = -1;
// Set by startServer before any test exists, and read by initTestCase, where a skip can be
// reported.
QString g_serverProblem;

// Returns the display as a colon and the number Xvfb picked, ":1" for instance, or an empty text
// on failure. It blocks until Xvfb has written the number or closed its end of the pipe.
QByteArray startServer()
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Xvfb inherits the write end, whose number it is given after -displayfd; it has no use for
    // the read end.
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    QByteArray writeEnd = QByteArray::number(pipeEnds[1]);
    char *arguments[] = {const_cast<char *>("Xvfb"), const_cast<char *>("-displayfd"), writeEnd.data(),
                         const_cast<char *>("-screen"), const_cast<char *>("0"), const_cast<char *>("640x480x24"),
                         const_cast<char *>("-nolisten"), const_cast<char *>("tcp"), nullptr};
    const int spawned = posix_spawnp(&g_server, "Xvfb", &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child must hold the one write end left. With this copy open, read would never see the
    // end of the pipe, and the loop below would hang when Xvfb fails.
    close(pipeEnds[1]);
    QByteArray number;
    char digit;
    // Xvfb writes the number once it takes connections, and closes its end when it fails.
    while (spawned == 0 && read(pipeEnds[0], &digit, 1) == 1 && digit != '\n')
        number += digit;
    close(pipeEnds[0]);
    if (spawned != 0 || number.isEmpty()) {
        g_server = -1;
        g_serverProblem = QStringLiteral("Xvfb cannot start");
        return {};
    }
    return ':' + number;
}

void stopServer()
{
    // kill with -1 would signal every process this user may signal, so a server that did not start
    // must not get past this check.
    if (g_server > 0) {
        kill(g_server, SIGTERM);
        waitpid(g_server, nullptr, 0);
    }
}

// The image has no transparent pixel, so the mask made from it covers the whole window.
QString opaqueImage(const QTemporaryDir &folder)
{
    QImage image(12, 12, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    const QString path = folder.filePath(QStringLiteral("opaque.png"));
    image.save(path);
    return path;
}

const QString kRoundedPanel = QStringLiteral(":/theme/doziredera/channeltip_bk_image.png");

} // namespace

// A translucent frame window on X11 with nothing that composes it keeps only what its background
// paints; once a compositing manager runs, the window is whole again.
class tst_KuiFrameWindowShape : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void clippedToTheBackground();
    void followsResizeAndBackground();
    void opaqueWindowIsNotClipped();
    void wholeUnderACompositor();

private:
    std::unique_ptr<KuiFrameWindow> m_frame;
    QProcess m_compositor;
    QTemporaryDir m_folder;
};

void tst_KuiFrameWindowShape::initTestCase()
{
    // A skip in initTestCase passes over the test functions of the class, which would need a real
    // X server.
    if (!g_serverProblem.isEmpty())
        QSKIP(qPrintable(g_serverProblem));
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void tst_KuiFrameWindowShape::cleanupTestCase()
{
    m_compositor.terminate();
    m_compositor.waitForFinished(3000);
}

void tst_KuiFrameWindowShape::init()
{
    m_frame = std::make_unique<KuiFrameWindow>();
    m_frame->setAttribute(Qt::WA_TranslucentBackground);
    m_frame->setBackgroundImage(kRoundedPanel);
    m_frame->resize(270, 55);
}

void tst_KuiFrameWindowShape::cleanup()
{
    m_frame.reset();
}

void tst_KuiFrameWindowShape::clippedToTheBackground()
{
    m_frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
    const QRegion shape = m_frame->mask();
    QVERIFY(!shape.isEmpty());
    // The panel's middle and its rim stay; the corners, the shadow and the room beside the notch go.
    QVERIFY(shape.contains(QPoint(135, 27)));
    QVERIFY(shape.contains(QPoint(2, 27)));
    QVERIFY(!shape.contains(QPoint(0, 0)));
    QVERIFY(!shape.contains(QPoint(269, 54)));
    QVERIFY(!shape.contains(QPoint(20, 2)));
}

void tst_KuiFrameWindowShape::followsResizeAndBackground()
{
    m_frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
    m_frame->resize(400, 90);
    // (390, 45) lies outside the former 270 x 55 window, so finding it in the mask proves that the
    // mask was made anew for the new size.
    QTRY_VERIFY(m_frame->mask().contains(QPoint(390, 45)));
    QVERIFY(!m_frame->mask().contains(QPoint(399, 89)));

    m_frame->setBackgroundImage(opaqueImage(m_folder));
    QCOMPARE(m_frame->mask(), QRegion(0, 0, 400, 90));
    // Without a background nothing is painted, so nothing is cut away either.
    m_frame->setBackgroundImage(QString());
    QVERIFY(m_frame->mask().isEmpty());
}

void tst_KuiFrameWindowShape::opaqueWindowIsNotClipped()
{
    // The background is the same rounded panel as in the other tests, so the attribute alone
    // decides that there is no mask.
    m_frame->setAttribute(Qt::WA_TranslucentBackground, false);
    m_frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
    QVERIFY(m_frame->mask().isEmpty());
}

void tst_KuiFrameWindowShape::wholeUnderACompositor()
{
    m_frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
    QVERIFY(!m_frame->mask().isEmpty());
    // Hidden before the compositing manager starts, so that the show at the end has to decide
    // about the mask again.
    m_frame->hide();

    m_compositor.start(QStringLiteral("xcompmgr"), QStringList());
    QVERIFY2(m_compositor.waitForStarted(10000), qPrintable(m_compositor.errorString()));
    // Qt learns of the compositing manager from the X server; a fresh window asks at its first show.
    QTRY_VERIFY_WITH_TIMEOUT(
        [] {
            KuiFrameWindow probe;
            probe.setAttribute(Qt::WA_TranslucentBackground);
            probe.setBackgroundImage(kRoundedPanel);
            probe.resize(270, 55);
            probe.show();
            return probe.mask().isEmpty();
        }(),
        10000);
    m_frame->show();
    QVERIFY(m_frame->mask().isEmpty());
}

int main(int argc, char **argv)
{
    const QByteArray display = startServer();
    if (display.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        // Qt picks its platform and its display while the application is constructed, so both
        // variables must be set before that.
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    int result;
    {
        // The block ends the application, and with it the connection to the X server, while the
        // server still runs.
        QApplication application(argc, argv);
        tst_KuiFrameWindowShape test;
        result = QTest::qExec(&test, argc, argv);
    }
    stopServer();
    return result;
}

#include "tst_kuiframewindowshape.moc"
