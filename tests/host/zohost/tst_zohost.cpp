// SPDX-License-Identifier: Apache-2.0
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Starts the zohost program as a separate process and judges it from outside, by its exit code,
// its two output streams and the log file it leaves. runZohost collects these into a Run, and
// jsonLines turns standard output into events where the run was asked for them. The tests cover
// the help text, refused arguments, and a short run in both output forms. Runs that get past the
// arguments are given short times to leave and quit, so that they end by themselves.
struct Run
{
    // Stays -1 when the program did not start, ran out of time or crashed, so none of these can be
    // taken for the codes 0, 1 and 2 the tests expect.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runZohost(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(ZOHOST_PATH), arguments);
    Run run;
    // Waits up to 60 seconds. It also returns false when the program could not be started, so both
    // cases end with empty output and exit code -1.
    if (!process.waitForFinished(60000)) {
        process.kill();
        // Waits for the killed process to be gone, as a QProcess should not be destroyed while its
        // process still runs.
        process.waitForFinished();
        return run;
    }
    // After a crash the value of exitCode() has no meaning, so it is read only after a normal
    // exit.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// One line that is not a JSON object empties the whole result. A list with entries therefore
// proves that all lines were events, while an empty one means no output or something else among
// it.
QList<QJsonObject> jsonLines(const QByteArray &out)
{
    QList<QJsonObject> events;
    for (const QByteArray &line : out.split('\n')) {
        // Output that ends in a line break leaves an empty last part after the split.
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return {};
        events.append(document.object());
    }
    return events;
}

} // namespace

class tst_Zohost : public QObject
{
    Q_OBJECT

private slots:
    void helpListsEveryOption();
    void refusals_data();
    void refusals();
    void eventLinesTellTheRun();
    void readableLinesWithoutEvents();
};

void tst_Zohost::helpListsEveryOption()
{
    const Run run = runZohost({QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    // The texts include the placeholders, so a changed placeholder fails as well as a missing
    // option. An option new to the program is noticed only once it is added here.
    const QStringList options{
        "--module <PATH>", "--data-dir <DIR>", "--uid", "--passport", "--jifen", "--misc <N>",
        "--top-channel <N>", "--sub-channel <N>", "--bt-type <N>", "--type-string <TEXT>",
        "--template-id <N>", "--no-top-row", "--no-sub-row", "--join-style <N>", "--popups-disabled",
        "--tips-server <URL>", "--stats-server <URL>", "--demo", "--leave-after <SEC>", "--click <AREA>",
        "--screenshot <FILE>", "--quit-after <SEC>", "--events", "--help"};
    for (const QString &option : options)
        QVERIFY2(run.out.contains(option.toUtf8()), qPrintable(option));
    QVERIFY(run.out.startsWith("Usage: zohost"));
}

void tst_Zohost::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message");

    // Exit code 2 goes with a module that cannot be used, 1 with arguments that do not read. The
    // module rows pass --quit-after 0, so a run that wrongly gets through ends soon and not at the
    // 60-second limit.
    const QString missing = QStringLiteral("/nonexistent/libzodoziredera.so");
    QTest::newRow("missing module") << QStringList{"--module", missing, "--quit-after", "0"} << 2
                                    << QByteArray("zohost: cannot load the module ") + missing.toUtf8();
    QTest::newRow("module without the export") << QStringList{"--module", QStringLiteral(LXBASE_PATH), "--quit-after", "0"}
                                               << 2 << QByteArray("createComInstance");
    QTest::newRow("unknown option") << QStringList{"--colour"} << 1 << QByteArray("colour");
    QTest::newRow("number that does not read") << QStringList{"--top-channel", "ten"} << 1
                                                << QByteArray("--top-channel needs a whole number");
    QTest::newRow("click area out of range") << QStringList{"--click", "5"} << 1 << QByteArray("--click");
}

void tst_Zohost::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);

    QTemporaryDir data;
    const Run run = runZohost(arguments + QStringList{"--data-dir", data.path()});
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message), run.err.constData());
    // A refusal speaks on standard error alone, so a program reading standard output gets nothing
    // it could take for an event.
    QVERIFY(run.out.isEmpty());
}

void tst_Zohost::eventLinesTellTheRun()
{
    QTemporaryDir data;
    // None of these nested folders exists yet; the program has to make them, which the log file at
    // the end confirms.
    const QString folder = data.filePath(QStringLiteral("made/on/demand"));
    const Run run = runZohost({"--events", "--data-dir", folder, "--uid", "42", "--misc", "7",
                               "--leave-after", "0.2", "--quit-after", "0.4"});
    QCOMPARE(run.exitCode, 0);

    const QList<QJsonObject> events = jsonLines(run.out);
    // Checked before first() and last(), which must not be called on an empty list. The output is
    // shown on failure, as jsonLines has thrown away the line that did not read.
    QVERIFY2(events.size() >= 2, run.out.constData());
    QCOMPARE(events.first().value("event").toString(), QStringLiteral("join"));
    // The default of -1 keeps a missing "ms" from passing as 0.
    QCOMPARE(events.first().value("ms").toInt(-1), 0);
    QCOMPARE(events.last().value("event").toString(), QStringLiteral("leave"));
    // The run leaves after 0.2 seconds, so the event cannot carry less than 200 ms. There is no
    // upper limit, since a busy machine may be late.
    QVERIFY(events.last().value("ms").toInt() >= 200);
    for (const QJsonObject &event : events)
        QVERIFY(event.contains("ms"));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/zohost.log")));
}

void tst_Zohost::readableLinesWithoutEvents()
{
    QTemporaryDir data;
    const Run run = runZohost({"--data-dir", data.path(), "--leave-after", "0", "--quit-after", "0.1"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("joined channel 1001/1002"), run.out.constData());
    QVERIFY(run.out.contains("left the channel"));
    // Output is known to exist from the checks above, so an empty list here means that it is not
    // made up of JSON lines alone.
    QVERIFY(jsonLines(run.out).isEmpty());
}

QTEST_MAIN(tst_Zohost)
#include "tst_zohost.moc"
