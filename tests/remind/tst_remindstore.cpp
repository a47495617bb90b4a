/*
 * Checks the remind history of a user as RemindStore reads it from disk, keeps it in memory and
 * saves it again. Most tests put a file in a private history folder, construct a store, which
 * loads that file, and then compare the items in memory or the file after a save. A clock fixed
 * for the whole test program makes recorded times predictable. The last tests make saving fail, or
 * kill a separate writer process during it, and require that the old file comes through unchanged.
 */
#include "historyfolder.h"

#include "remindclock.h"
#include "remindstore.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Goes with the text "42" that the stores take as their second argument and with the file name
// 42.xml; change them together.
constexpr quint64 user = 42;

// The same second stands in summerItem as its last tick count, so an item recorded under this
// clock can be compared with a summerItem.
qint64 fixedNow()
{
    return 1705284000; // 2024-01-15 10:00 at UTC+8
}

// One line per item, with empty texts leaving nothing between the bars:
// "42|summer_2|20240115|1705284000|1|1|3", or "0||||||0" for an item without attributes.
QString describe(quint64 uid, const RemindItem &item)
{
    return QStringList{QString::number(uid), item.propertyTag, item.validTagDate, item.lastTickCount,
                       item.remindCount, item.month, QString::number(item.interval)}
        .join(QLatin1Char('|'));
}

// The map is walked in ascending key order, so the expected lines are sorted by unsigned uid
// whatever the order in the file.
QStringList describe(const std::map<quint64, RemindItem> &items)
{
    QStringList lines;
    for (const auto &[uid, item] : items)
        lines.append(describe(uid, item));
    return lines;
}

Attributes summerItem(const QString &uid, const QString &interval = QStringLiteral("3"))
{
    return itemAttributes(uid, QStringLiteral("summer_2"), QStringLiteral("20240115"),
                          QStringLiteral("1705284000"), QStringLiteral("1"), QStringLiteral("1"), interval);
}

// A tmpfs over the remind folder, undone when it goes out of scope.
class TmpfsMount
{
public:
    // Mounting needs privileges that a test run may lack. A failure is not fatal here: callers ask
    // isMounted() and skip the test with error() as the reason.
    TmpfsMount(const QString &folder, const QByteArray &options)
        : m_folder(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        m_mounted = ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, options.constData()) == 0;
        // errno is read straight after the failed mount, before another system call can overwrite
        // it.
        m_error = m_mounted ? QString() : QString::fromLocal8Bit(std::strerror(errno));
    }
    ~TmpfsMount()
    {
        // Undone only if this object's mount succeeded, so no mount of someone else's is removed.
        // A lazy detach works even while a file on it is still open.
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }
    bool remountReadOnly()
    {
        // A remount ignores the source and the file system type, hence the null pointers. Files
        // written before stay readable.
        return ::mount(nullptr, m_folder.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QByteArray m_folder;
    bool m_mounted = false;
    QString m_error;
};

} // namespace

class TestRemindStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void missingFileIsCreatedEmpty_data();
    void missingFileIsCreatedEmpty();
    void load_data();
    void load();
    void saveWritesItemsInOrder_data();
    void saveWritesItemsInOrder();
    void unreadableFileUntouchedUntilSave_data();
    void unreadableFileUntouchedUntilSave();
    void textsSurviveSaveAndLoad_data();
    void textsSurviveSaveAndLoad();
    void unwritableTextKeepsOldFile_data();
    void unwritableTextKeepsOldFile();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();
    void killedWriterLeavesOldOrNewFile_data();
    void killedWriterLeavesOldOrNewFile();
};

// The clock is a single function for the whole process, so it is set once, before the first store
// is made.
void TestRemindStore::initTestCase()
{
    zdr::setRemindClock(fixedNow);
}

void TestRemindStore::cleanupTestCase()
{
    zdr::setRemindClock(nullptr);
}

void TestRemindStore::missingFileIsCreatedEmpty_data()
{
    QTest::addColumn<bool>("folderExists");
    QTest::newRow("no folder") << false;
    QTest::newRow("folder without the file") << true;
}

void TestRemindStore::missingFileIsCreatedEmpty()
{
    QFETCH(bool, folderExists);
    HistoryFolder folder;
    QVERIFY(folder.isValid());
    if (folderExists)
        QVERIFY(QDir().mkpath(folder.remindFolder()));

    // No save() follows: constructing the store is enough to create both the folder and an empty
    // history.
    RemindStore store(user, QStringLiteral("42"));

    QCOMPARE(store.path(), folder.historyPath(user));
    QVERIFY(store.items().empty());
    QVERIFY(QFileInfo(folder.remindFolder()).isDir());
    const ParsedHistory written = parseHistory(folder.read(user));
    QVERIFY(written.wellFormed);
    QCOMPARE(written.rootName, QStringLiteral("remind"));
    QVERIFY(written.items.isEmpty());
}

void TestRemindStore::load_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("expected");

    const QString summer = QStringLiteral("|summer_2|20240115|1705284000|1|1|");
    QTest::newRow("one item") << historyXml({summerItem("42")}) << QStringList{"42" + summer + "3"};
    // A later item replaces an earlier one with the same uid. The result lists 7 before 42 because
    // of the sorting, not because of the file.
    QTest::newRow("same uid twice: the later wins")
        << historyXml({summerItem("42", "1"), summerItem("7"), summerItem("42", "9")})
        << QStringList{"7" + summer + "3", "42" + summer + "9"};
    // The interval is the one attribute here turned into a number. Leading zeros are accepted,
    // while a negative value, junk or a number too large all read as 0.
    QTest::newRow("interval with leading zeros") << historyXml({summerItem("42", "007")})
                                                 << QStringList{"42" + summer + "7"};
    QTest::newRow("negative interval") << historyXml({summerItem("42", "-5")})
                                       << QStringList{"42" + summer + "0"};
    QTest::newRow("interval not a number") << historyXml({summerItem("42", "abc")})
                                           << QStringList{"42" + summer + "0"};
    QTest::newRow("interval digits then junk") << historyXml({summerItem("42", "7x")})
                                               << QStringList{"42" + summer + "0"};
    // This is 2 to the power of 32, one more than the largest unsigned 32-bit number.
    QTest::newRow("interval beyond 32 bits") << historyXml({summerItem("42", "4294967296")})
                                             << QStringList{"42" + summer + "0"};
    QTest::newRow("uid not a number files under 0") << historyXml({summerItem("x42")})
                                                    << QStringList{"0" + summer + "3"};
    // Read as a signed number this uid would be -1 and sort before 1; it has to come last.
    QTest::newRow("largest unsigned 64-bit uid")
        << historyXml({summerItem("18446744073709551615"), summerItem("1")})
        << QStringList{"1" + summer + "3", "18446744073709551615" + summer + "3"};
    QTest::newRow("attributes missing") << QByteArray("<remind><item/></remind>")
                                        << QStringList{"0||||||0"};
    // Blanks, signs and leading zeros stay, since these fields are kept as text and not
    // interpreted on loading.
    QTest::newRow("texts kept as they were read")
        << historyXml({itemAttributes("42", " a_1 ", "2024-1-5", "0012", "+3", "01", "2")})
        << QStringList{"42| a_1 |2024-1-5|0012|+3|01|2"};
    // The name of a child element does not matter, but the name of the root does: the foreign root
    // below gives no items.
    QTest::newRow("children of another name")
        << QByteArray("<remind><entry uid=\"5\" propertyTag=\"t_1\" interval=\"4\"/></remind>")
        << QStringList{"5|t_1|||||4"};
    QTest::newRow("damaged file") << QByteArray("<remind><item uid=\"42\" propertyTag=") << QStringList{};
    QTest::newRow("foreign root") << historyXml({summerItem("42")}, QStringLiteral("history"))
                                  << QStringList{};
    QTest::newRow("empty file") << QByteArray() << QStringList{};
}

void TestRemindStore::load()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, expected);
    HistoryFolder folder;
    folder.write(user, file);

    const RemindStore store(user, QStringLiteral("42"));

    QCOMPARE(describe(store.items()), expected);
}

void TestRemindStore::saveWritesItemsInOrder_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<Attributes>>("expected");

    // Only the interval goes through a number, so 007 is saved as 7 while 0012 and 01 keep their
    // zeros.
    QTest::newRow("interval 007 as 7, the other texts byte for byte")
        << historyXml({itemAttributes("42", " a_1 ", "2024-1-5", "0012", "+3", "01", "007")})
        << QList<Attributes>{itemAttributes("42", " a_1 ", "2024-1-5", "0012", "+3", "01", "7")};
    QTest::newRow("negative interval as 0") << historyXml({summerItem("42", "-5")})
                                            << QList<Attributes>{summerItem("42", "0")};
    QTest::newRow("same uid twice: one item") << historyXml({summerItem("42", "1"), summerItem("42", "2")})
                                              << QList<Attributes>{summerItem("42", "2")};
    QTest::newRow("other users kept, ascending unsigned ids")
        << historyXml({summerItem("900"), summerItem("18446744073709551615"), summerItem("5"),
                       summerItem("42")})
        << QList<Attributes>{summerItem("5"), summerItem("42"), summerItem("900"),
                             summerItem("18446744073709551615")};
    // The unknown colour is dropped, and attributes the file lacks are written as empty texts.
    QTest::newRow("missing, unknown and shuffled attributes: the seven in their order")
        << QByteArray("<remind><item colour=\"red\" interval=\"4\" uid=\"3\" month=\"2\"/></remind>")
        << QList<Attributes>{itemAttributes("3", "", "", "", "", "2", "4")};
}

void TestRemindStore::saveWritesItemsInOrder()
{
    QFETCH(QByteArray, file);
    QFETCH(QList<Attributes>, expected);
    HistoryFolder folder;
    folder.write(user, file);

    // Loads and saves with nothing recorded in between, so every difference from the input comes
    // from reading and writing alone.
    RemindStore(user, QStringLiteral("42")).save();

    const ParsedHistory saved = parseHistory(folder.read(user));
    QVERIFY(saved.wellFormed);
    QCOMPARE(saved.rootName, QStringLiteral("remind"));
    QCOMPARE(describeItems(saved.items), describeItems(expected));
}

void TestRemindStore::unreadableFileUntouchedUntilSave_data()
{
    QTest::addColumn<QByteArray>("file");
    // Cutting 20 bytes takes away more than the nine characters of the closing root tag, so the
    // text is no longer well formed.
    QTest::newRow("truncated") << historyXml({summerItem("42"), summerItem("7")}).chopped(20);
    QTest::newRow("foreign root") << historyXml({summerItem("7")}, QStringLiteral("history"));
    QTest::newRow("empty") << QByteArray();
    // The length is given because the first byte is zero, which would otherwise end the text
    // before it began.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe<remind>", 11);
}

void TestRemindStore::unreadableFileUntouchedUntilSave()
{
    QFETCH(QByteArray, file);
    HistoryFolder folder;
    folder.write(user, file);

    {
        // This store goes out of scope without save(). Neither loading, recording nor destruction
        // may touch the unreadable file, which is compared byte for byte below.
        RemindStore store(user, QStringLiteral("42"));
        QVERIFY(store.mayRequest());
        QVERIFY(store.checkAndRecord(QStringLiteral("summer_2"), QStringLiteral("20240115"), 3));
    }
    QCOMPARE(folder.read(user), file);

    // A second store begins again from the unreadable file. Its explicit save replaces that file
    // with a valid one holding this user's item alone; the item for uid 7 in some of the rows is
    // not recovered.
    RemindStore store(user, QStringLiteral("42"));
    store.record(QStringLiteral("summer_2"), QStringLiteral("20240115"), 3);
    store.save();
    const ParsedHistory saved = parseHistory(folder.read(user));
    QVERIFY(saved.wellFormed);
    QCOMPARE(describeItems(saved.items), describeItems({summerItem("42")}));
}

void TestRemindStore::textsSurviveSaveAndLoad_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("quotes") << QStringLiteral("say \"hi\" it's");
    QTest::newRow("angle brackets") << QStringLiteral("<item uid=\"1\"/>");
    QTest::newRow("ampersands and entity look-alikes") << QStringLiteral("a & b &amp; &#65; &lt;");
    QTest::newRow("line breaks and tabs") << QStringLiteral("one\ntwo\r\nthree\tfour\r");
    QTest::newRow("blanks around") << QStringLiteral("  padded  ");
    QTest::newRow("non-ASCII") << QStringLiteral("夏季活动_2 café");
    QTest::newRow("outside the basic plane") << QString::fromUtf8("\xF0\x9F\x8E\x89_1");
    QTest::newRow("CDATA end") << QStringLiteral("]]>");
}

void TestRemindStore::textsSurviveSaveAndLoad()
{
    QFETCH(QString, text);
    HistoryFolder folder;
    {
        RemindStore store(user, QStringLiteral("42"));
        // The same text serves as tag and as date, so two attributes are tested in one pass.
        store.record(text, text, 3);
        store.save();
    }

    const RemindStore reloaded(user, QStringLiteral("42"));
    // The cast gives both sides the same type, which QCOMPARE asks for.
    QCOMPARE(reloaded.items().size(), std::size_t(1));
    QCOMPARE(reloaded.items().at(user).propertyTag, text);
    QCOMPARE(reloaded.items().at(user).validTagDate, text);
    // Any other XML reader sees the same text.
    const ParsedHistory parsed = parseHistory(folder.read(user));
    QVERIFY(parsed.wellFormed);
    // Index 1 is propertyTag, after uid. value() returns an empty default when the item is
    // missing, so the comparison fails without an access out of range.
    QCOMPARE(parsed.items.value(0).value(1).second, text);
}

void TestRemindStore::unwritableTextKeepsOldFile_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("lone surrogate") << QString(QChar(0xD800));
    QTest::newRow("control character") << QStringLiteral("a\x01b");
}

// XML cannot carry these texts, so a save that would lose them writes nothing.
void TestRemindStore::unwritableTextKeepsOldFile()
{
    QFETCH(QString, text);
    HistoryFolder folder;
    const QByteArray old = historyXml({summerItem("42")});
    folder.write(user, old);

    RemindStore store(user, QStringLiteral("42"));
    store.record(text, QStringLiteral("20240116"), 3);
    store.save();

    // The file is the evidence that nothing was written, while the store in memory keeps the new
    // tag although it could not be saved.
    QCOMPARE(folder.read(user), old);
    QCOMPARE(store.items().at(user).propertyTag, text);
}

void TestRemindStore::failedWriteKeepsOldFile_data()
{
    QTest::addColumn<bool>("diskFull");
    QTest::newRow("unwritable folder") << false;
    QTest::newRow("full disk") << true;
}

void TestRemindStore::failedWriteKeepsOldFile()
{
    QFETCH(bool, diskFull);
    HistoryFolder folder;
    // 64 KiB is room for the small old file but not for the big tag. Declared after the folder
    // object, the mount is undone before that object is destroyed.
    TmpfsMount tmpfs(folder.remindFolder(), diskFull ? "size=64k" : "size=1m");
    if (!tmpfs.isMounted())
        QSKIP(qPrintable("cannot mount a tmpfs here: " + tmpfs.error()));
    const QByteArray old = historyXml({summerItem("42"), summerItem("7")});
    // Written while the mount still accepts writes; the remount comes afterwards. Reading it back
    // makes sure there is an old file to lose.
    folder.write(user, old);
    QCOMPARE(folder.read(user), old);
    if (!diskFull)
        QVERIFY(tmpfs.remountReadOnly());

    RemindStore store(user, QStringLiteral("42"));
    // 200 KiB, about three times the size of the small tmpfs. On the read-only mount the size
    // plays no part.
    const QString bigTag(200 * 1024, QLatin1Char('x'));
    // Recording succeeds in memory, so whatever goes wrong afterwards belongs to the save.
    QVERIFY(store.checkAndRecord(bigTag, QStringLiteral("20240116"), 1));
    store.save();

    QCOMPARE(folder.read(user), old);
    QCOMPARE(store.items().at(user).propertyTag, bigTag);
}

void TestRemindStore::killedWriterLeavesOldOrNewFile_data()
{
    // The kernel kills a process that writes past its file size limit, in the middle of that write.
    QTest::addColumn<qint64>("sizeLimit");
    QTest::newRow("killed at the first byte") << qint64(0);
    QTest::newRow("killed after 4 KiB") << qint64(4096);
    QTest::newRow("killed after 300 KiB") << qint64(300 * 1024);
    // A negative limit sets none, so this row proves that the writer does replace the file when it
    // is left alone.
    QTest::newRow("not killed") << qint64(-1);
}

void TestRemindStore::killedWriterLeavesOldOrNewFile()
{
    QFETCH(qint64, sizeLimit);
    HistoryFolder folder;
    QList<Attributes> items;
    // The uids run from 0 to 99 and so include the writer's user, whose item is replaced and not
    // added.
    for (int uid = 0; uid < 100; ++uid)
        items.append(summerItem(QString::number(uid)));
    const QByteArray old = historyXml(items);
    folder.write(user, old);
    // Larger than the biggest limit in the rows, 300 KiB, so each limited writer runs into its
    // limit before the tag is fully written.
    constexpr int tagLength = 512 * 1024;

    QProcess writer;
    // Runs in the child before the writer program is loaded. The limits carry over to that
    // program, and the test process keeps its own.
    writer.setChildProcessModifier([sizeLimit] {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (sizeLimit >= 0) {
            // Writing past this limit raises SIGXFSZ, which ends the process by default, so
            // QProcess reports a crash.
            const rlimit fileSize{rlim_t(sizeLimit), rlim_t(sizeLimit)};
            setrlimit(RLIMIT_FSIZE, &fileSize);
        }
    });
    // The writer is another process and does not have the fixed clock, so the checks below look at
    // the tag and not at the recorded time.
    writer.start(QStringLiteral(REMIND_WRITER_PATH),
                 {folder.businessPath(), QString::number(user), QString::number(tagLength)});
    QVERIFY(writer.waitForFinished(60000));
    QCOMPARE(writer.exitStatus(), sizeLimit >= 0 ? QProcess::CrashExit : QProcess::NormalExit);

    const QByteArray left = folder.read(user);
    if (sizeLimit >= 0) {
        // Whichever limit stopped the writer, the history must be the old one byte for byte, never
        // a part of the new one.
        QCOMPARE(left, old);
    } else {
        const ParsedHistory saved = parseHistory(left);
        QVERIFY(saved.wellFormed);
        QCOMPARE(saved.items.size(), items.size());
        // Items are saved in ascending order and the uids start at 0 without gaps, so the item of
        // user 42 is at index 42.
        QCOMPARE(saved.items.at(user).value(1).second.size(), tagLength);
    }
    // After a kill as after a success, the history is the single visible file in the folder.
    QCOMPARE(QDir(folder.remindFolder()).entryList(QDir::Files), QStringList{"42.xml"});
}

QTEST_MAIN(TestRemindStore)
#include "tst_remindstore.moc"
