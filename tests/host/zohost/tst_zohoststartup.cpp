// SPDX-License-Identifier: Apache-2.0
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

// How zohost readies the machine before Qt starts: the platform where there is no display, and
// a runtime folder of its own where the session has none.
class tst_ZohostStartup : public QObject
{
    Q_OBJECT

private slots:
    void platformAndRuntimeFolder_data();
    void platformAndRuntimeFolder();
};

void tst_ZohostStartup::platformAndRuntimeFolder_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("crashes");
    QTest::addColumn<QByteArray>("errors");

    const QByteArray notice = "zohost: no display (DISPLAY and WAYLAND_DISPLAY unset), so windows are drawn on the "
                              "offscreen platform\n";
    const QStringList noPopup{"--join-style", "1", "--quit-after", "0.2"};
    QTest::newRow("no display, no platform chosen") << QString() << noPopup << false << notice;
    QTest::newRow("offscreen chosen") << QStringLiteral("offscreen") << noPopup << false << QByteArray();
    // Showing the popup, a tool window, and clicking it warns of nothing either.
    QTest::newRow("no display, a popup clicked") << QString() << QStringList{"--click", "close"} << false << notice;
    // The user's choice stands even where it cannot work.
    QTest::newRow("X11 chosen, no display") << QStringLiteral("xcb") << noPopup << true
                                            << QByteArray("could not connect to display");
}

void tst_ZohostStartup::platformAndRuntimeFolder()
{
    QFETCH(QString, platform);
    QFETCH(QStringList, arguments);
    QFETCH(bool, crashes);
    QFETCH(QByteArray, errors);

    QTemporaryDir data;
    QTemporaryDir temporaries;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
        environment.remove(QLatin1String(name));
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    environment.insert(QStringLiteral("TMPDIR"), temporaries.path());

    QProcess zohost;
    zohost.setProcessEnvironment(environment);
    // An expected abort leaves no core file behind.
    zohost.setChildProcessModifier([] {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
    });
    zohost.start(QStringLiteral(ZOHOST_PATH), QStringList{"--data-dir", data.path()} + arguments);
    QVERIFY(zohost.waitForFinished(60000));
    const QByteArray printed = zohost.readAllStandardError();

    if (crashes) {
        QCOMPARE(zohost.exitStatus(), QProcess::CrashExit);
        QVERIFY2(printed.contains(errors) && !printed.contains("offscreen platform"), printed.constData());
        return;
    }
    QCOMPARE(zohost.exitStatus(), QProcess::NormalExit);
    QCOMPARE(zohost.exitCode(), 0);
    // Nothing else: no complaint of Qt's about a missing runtime folder.
    QCOMPARE(printed, errors);
    QVERIFY2(QDir(temporaries.path()).isEmpty(), "the private runtime folder was left behind");
}

QTEST_GUILESS_MAIN(tst_ZohostStartup)
#include "tst_zohoststartup.moc"
