// SPDX-License-Identifier: Apache-2.0
#include "historyfolder.h"

#include "historylock.h"
#include "lxbase/lxlogsink.h"
#include "remindclock.h"
#include "remindstore.h"
#include "scratchdisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The user whose history file, 42.xml, the tests work on. A file can hold items of other users as
// well.
constexpr quint64 user = 42;

// A constant time makes the serving time, month and count in a saved file predictable to the byte.
// It applies to this process only; the writer processes that some tests start run on the system
// clock.
qint64 fixedNow()
{
    return 1705284000; // 2024-01-15 10:00 at UTC+8
}

// Puts all fields in one text, so that a failed comparison shows the whole item. An empty field
// leaves two bars side by side.
QString describe(quint64 uid, const RemindItem &item)
{
    return QStringList{QString::number(uid), item.propertyTag, item.validTagDate, item.lastTickCount,
                       item.remindCount, item.month, QString::number(item.interval)}
        .join(QLatin1Char('|'));
}

// Follows the order of the map, which is ascending by unsigned uid and not the order of the file.
QStringList describe(const std::map<quint64, RemindItem> &items)
{
    QStringList lines;
    for (const auto &[uid, item] : items)
        lines.append(describe(uid, item));
    return lines;
}

// With the default interval this is exactly what the store saves when summer_2 is first recorded
// at fixedNow, valid 20240115, for 3 days. It therefore serves both as input and as expected
// result.
Attributes summerItem(const QString &uid, const QString &interval = QStringLiteral("3"))
{
    return itemAttributes(uid, QStringLiteral("summer_2"), QStringLiteral("20240115"),
                          QStringLiteral("1705284000"), QStringLiteral("1"), QStringLiteral("1"), interval);
}

// The component's log lines while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        // The sink keeps a pointer to this object, so a LogCapture has to stay where it was made.
        // The text is copied from the line, up to its terminating zero.
        lxbase::setLogSink([this](const lxbase::LogLine &line) { m_lines.append(QString::fromUtf16(line.text)); });
    }
    // Takes the sink away before the list is gone; a later log line would otherwise be appended to
    // a destroyed object.
    ~LogCapture() { lxbase::setLogSink({}); }
    QStringList lines() const { return m_lines; }

private:
    QStringList m_lines;
};

// Like summerItem, but with the serving time and the tag free, since the bounds on a history go by
// these two: who was served longest ago, and how much room the items take.
Attributes servedItem(quint64 uid, qint64 servedAt, const QString &tag = QStringLiteral("summer_2"))
{
    return itemAttributes(QString::number(uid), tag, QStringLiteral("20240115"), QString::number(servedAt),
                          QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("3"));
}

// Relies on uid being the first attribute, as historyXml and the store write it.
QList<quint64> uidsOf(const QList<Attributes> &items)
{
    QList<quint64> uids;
    for (const Attributes &item : items)
        uids.append(item.value(0).second.toULongLong());
    return uids;
}

} // namespace

// Each test makes a HistoryFolder of its own before it makes a store, as the store reads the
// history when it is constructed. Recording changes the store's items in memory; the file is
// replaced only by save(). The results are read back with parseHistory, so an error shared by the
// store's reader and writer does not go unnoticed.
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
    void mayRequestForgetsOnlyTheUsersOldItem_data();
    void mayRequestForgetsOnlyTheUsersOldItem();
    void allowedTipIsSaved();
    void refusedTipLeavesFileAsItWas();
    void unreadableFileUntouchedUntilSave_data();
    void unreadableFileUntouchedUntilSave();
    void textsSurviveSaveAndLoad_data();
    void textsSurviveSaveAndLoad();
    void textXmlCannotCarryIsStoredReplaced_data();
    void textXmlCannotCarryIsStoredReplaced();
    void linkInTheHistorysPlaceIsReplaced_data();
    void linkInTheHistorysPlaceIsReplaced();
    void historyStaysWithinBounds_data();
    void historyStaysWithinBounds();
    void concurrentProcessesBothRecorded();
    void saveOfAnotherProcessAfterTheLoadIsKept_data();
    void saveOfAnotherProcessAfterTheLoadIsKept();
    void saveGoesOnPastAHeldLock_data();
    void saveGoesOnPastAHeldLock();
    void plantedLockFileIsNotFollowed_data();
    void plantedLockFileIsNotFollowed();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();
    void killedWriterLeavesOldOrNewFile_data();
    void killedWriterLeavesOldOrNewFile();
};

void TestRemindStore::initTestCase()
{
    // One fixed time for the whole class; the tests vary the serving times in the files instead.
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

    // The constructor alone has to create the folder and the file. No save() follows, so what is
    // read below comes from here.
    RemindStore store(user, QStringLiteral("42"));

    QCOMPARE(store.path(), folder.historyPath(user));
    QVERIFY(store.items().empty());
    QVERIFY(QFileInfo(folder.remindFolder()).isDir());
    // The new file is a complete document with the root element and no items, not an empty file,
    // which would count as unreadable.
    const ParsedHistory written = parseHistory(folder.read(user));
    QVERIFY(written.wellFormed);
    QCOMPARE(written.rootName, QStringLiteral("remind"));
    QVERIFY(written.items.isEmpty());
}

void TestRemindStore::load_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("expected");

    // The part of a description between the uid and the interval, the same for every summerItem.
    const QString summer = QStringLiteral("|summer_2|20240115|1705284000|1|1|");
    QTest::newRow("one item") << historyXml({summerItem("42")}) << QStringList{"42" + summer + "3"};
    // The third item replaces the first, so the interval is 9. User 7 comes first in the result
    // because the map sorts by uid.
    QTest::newRow("same uid twice: the later wins")
        << historyXml({summerItem("42", "1"), summerItem("7"), summerItem("42", "9")})
        << QStringList{"7" + summer + "3", "42" + summer + "9"};
    QTest::newRow("interval with leading zeros") << historyXml({summerItem("42", "007")})
                                                 << QStringList{"42" + summer + "7"};
    // The interval is read as an unsigned number, and a text that is not one gives 0; the next
    // three rows give 0 for the same reason.
    QTest::newRow("negative interval") << historyXml({summerItem("42", "-5")})
                                       << QStringList{"42" + summer + "0"};
    QTest::newRow("interval not a number") << historyXml({summerItem("42", "abc")})
                                           << QStringList{"42" + summer + "0"};
    QTest::newRow("interval digits then junk") << historyXml({summerItem("42", "7x")})
                                               << QStringList{"42" + summer + "0"};
    // 4294967296 is 2^32, one more than 32 bits hold. It gives 0 because it does not fit, not
    // because it wraps.
    QTest::newRow("interval beyond 32 bits") << historyXml({summerItem("42", "4294967296")})
                                             << QStringList{"42" + summer + "0"};
    // The item is not dropped: its uid reads as 0, and it is kept under that.
    QTest::newRow("uid not a number files under 0") << historyXml({summerItem("x42")})
                                                    << QStringList{"0" + summer + "3"};
    // 2^64 - 1 has to sort after 1. With a signed key it would be -1 and come first.
    QTest::newRow("largest unsigned 64-bit uid")
        << historyXml({summerItem("18446744073709551615"), summerItem("1")})
        << QStringList{"1" + summer + "3", "18446744073709551615" + summer + "3"};
    // Missing texts stay empty and missing numbers become 0. The item itself is still loaded.
    QTest::newRow("attributes missing") << QByteArray("<remind><item/></remind>")
                                        << QStringList{"0||||||0"};
    QTest::newRow("texts kept as they were read")
        << historyXml({itemAttributes("42", " a_1 ", "2024-1-5", "0012", "+3", "01", "2")})
        << QStringList{"42| a_1 |2024-1-5|0012|+3|01|2"};
    // The children of the root are taken as items whatever their element name is; only the
    // attributes count.
    QTest::newRow("children of another name")
        << QByteArray("<remind><entry uid=\"5\" propertyTag=\"t_1\" interval=\"4\"/></remind>")
        << QStringList{"5|t_1|||||4"};
    // Nothing is loaded from a file that is not well formed, not even the part before the damage.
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

    // Only the uid and the interval pass through a number and are written anew. Blanks, leading
    // zeros and the plus sign of the other texts come back as they were.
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
    // The unknown attribute colour is dropped, and the missing ones are written with empty values,
    // so every saved item has the same seven.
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

    // Loads and saves without recording anything, so each difference from the input comes from
    // reading and writing alone.
    RemindStore(user, QStringLiteral("42")).save();

    const ParsedHistory saved = parseHistory(folder.read(user));
    QVERIFY(saved.wellFormed);
    QCOMPARE(saved.rootName, QStringLiteral("remind"));
    QCOMPARE(describeItems(saved.items), describeItems(expected));
}

void TestRemindStore::mayRequestForgetsOnlyTheUsersOldItem_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("itemKept");

    const Attributes otherUsers = itemAttributes("7", "summer_2", "20240115", "1705284000", "3", "1", "1");
    QTest::newRow("only another user's item") << historyXml({otherUsers}) << false;
    // Served an hour before fixedNow but valid on the 14th, so the request is allowed while the
    // item stays.
    QTest::newRow("the user's item of this month")
        << historyXml({otherUsers, itemAttributes("42", "summer_2", "20240114", "1705280400", "3", "1", "1")}) << true;
    // Month 12 against the current 1: this item is forgotten, though it is the only difference
    // from the row before that matters here.
    QTest::newRow("the user's item of an earlier month")
        << historyXml({otherUsers, itemAttributes("42", "summer_2", "20231215", "1702605600", "3", "12", "1")}) << false;
}

// The policy decides on the user's item alone; the store forgets that item and keeps everyone else's.
void TestRemindStore::mayRequestForgetsOnlyTheUsersOldItem()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, itemKept);
    HistoryFolder folder;
    folder.write(user, file);

    RemindStore store(user, QStringLiteral("42"));
    // The request is allowed in every row, so the counts below show the forgetting alone and not
    // the effect of a refusal.
    QVERIFY(store.mayRequest());

    QCOMPARE(store.items().count(user), std::size_t(itemKept ? 1 : 0));
    // The other user's item stays in every row, whatever happens to user 42's.
    QCOMPARE(store.items().count(7), std::size_t(1));
}

void TestRemindStore::allowedTipIsSaved()
{
    HistoryFolder folder;
    // Served last in December, at 08:00 on the 20th at UTC+8.
    folder.write(user, historyXml({itemAttributes("7", "winter_1", "20231201", "1700000000", "4", "12", "2"),
                                   itemAttributes("42", "summer_2", "20240115", "1703030400", "9", "12", "1")}));

    RemindStore store(user, QStringLiteral("42"));
    // The call that forgets the December item. It has to come before checkAndRecord; otherwise the
    // count would go on from 9 to 10 instead of starting at 1.
    QVERIFY(store.mayRequest());
    QCOMPARE(store.remindTimes(), 1);
    QVERIFY(store.checkAndRecord(QStringLiteral("summer_2"), QStringLiteral("20240115"), 3));
    store.save();

    const ParsedHistory saved = parseHistory(folder.read(user));
    QVERIFY(saved.wellFormed);
    // User 7's item is of December too and is saved unchanged, as only the store's own user is
    // checked for an old month.
    QCOMPARE(describeItems(saved.items),
             describeItems({itemAttributes("7", "winter_1", "20231201", "1700000000", "4", "12", "2"),
                            itemAttributes("42", "summer_2", "20240115", "1705284000", "1", "1", "3")}));
}

void TestRemindStore::refusedTipLeavesFileAsItWas()
{
    HistoryFolder folder;
    // Served an hour ago, valid yesterday, so that a request is allowed but the same tip is not.
    const QByteArray history =
        historyXml({itemAttributes("7", "winter_1", "20231201", "1700000000", "4", "12", "2"),
                    itemAttributes("42", "summer_2", "20240114", QString::number(fixedNow() - 3600), "3", "1", "1")});
    folder.write(user, history);

    {
        // The inner scope ends the store's life before the file is read, so the test also covers
        // the destructor, which must not write.
        RemindStore store(user, QStringLiteral("42"));
        QVERIFY(store.mayRequest());
        // The same tag one hour after its serving, with 24 hours to wait.
        QVERIFY(!store.checkAndRecord(QStringLiteral("summer_2"), QStringLiteral("20240115"), 1));
    }

    // Compared byte for byte, not item by item, so even a rewrite with the same content would show
    // if it differed in form.
    QCOMPARE(folder.read(user), history);
}

void TestRemindStore::unreadableFileUntouchedUntilSave_data()
{
    QTest::addColumn<QByteArray>("file");
    // The last 20 bytes include the closing tag of the root, so the document is cut off inside.
    QTest::newRow("truncated") << historyXml({summerItem("42"), summerItem("7")}).chopped(20);
    QTest::newRow("foreign root") << historyXml({summerItem("7")}, QStringLiteral("history"));
    QTest::newRow("empty") << QByteArray();
    // The length is given because the data starts with a zero byte, at which a plain literal would
    // end: 3 bytes and the 8 of the tag make 11.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe<remind>", 11);
}

void TestRemindStore::unreadableFileUntouchedUntilSave()
{
    QFETCH(QByteArray, file);
    HistoryFolder folder;
    folder.write(user, file);

    {
        RemindStore store(user, QStringLiteral("42"));
        // An unreadable history counts as no history, so the request is allowed.
        QVERIFY(store.mayRequest());
        QVERIFY(store.checkAndRecord(QStringLiteral("summer_2"), QStringLiteral("20240115"), 3));
    }
    // Loading and recording leave the file as it was, so its content is not lost to a store that
    // never saves.
    QCOMPARE(folder.read(user), file);

    RemindStore store(user, QStringLiteral("42"));
    store.record(QStringLiteral("summer_2"), QStringLiteral("20240115"), 3);
    store.save();
    const ParsedHistory saved = parseHistory(folder.read(user));
    QVERIFY(saved.wellFormed);
    // Nothing is recovered from the unreadable file: user 7 is not in the result, and user 42's
    // count starts at 1.
    QCOMPARE(describeItems(saved.items), describeItems({summerItem("42")}));
}

void TestRemindStore::textsSurviveSaveAndLoad_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("quotes") << QStringLiteral("say \"hi\" it's");
    QTest::newRow("angle brackets") << QStringLiteral("<item uid=\"1\"/>");
    // An ampersand must be escaped exactly once. Without it &amp; would come back as &, and with
    // it done twice the text would grow at each save.
    QTest::newRow("ampersands and entity look-alikes") << QStringLiteral("a & b &amp; &#65; &lt;");
    // An XML reader turns literal line breaks and tabs in an attribute into blanks, so they
    // survive only as character references.
    QTest::newRow("line breaks and tabs") << QStringLiteral("one\ntwo\r\nthree\tfour\r");
    QTest::newRow("blanks around") << QStringLiteral("  padded  ");
    QTest::newRow("non-ASCII") << QStringLiteral("夏季活动_2 café");
    // One character in four bytes of UTF-8 is two units in a QString, and the pair has to be kept
    // together.
    QTest::newRow("outside the basic plane") << QString::fromUtf8("\xF0\x9F\x8E\x89_1");
    QTest::newRow("CDATA end") << QStringLiteral("]]>");
}

void TestRemindStore::textsSurviveSaveAndLoad()
{
    QFETCH(QString, text);
    HistoryFolder folder;
    {
        RemindStore store(user, QStringLiteral("42"));
        // The same text goes in as tag and as valid date, since both are stored as free text.
        store.record(text, text, 3);
        store.save();
    }

    const RemindStore reloaded(user, QStringLiteral("42"));
    QCOMPARE(reloaded.items().size(), std::size_t(1));
    QCOMPARE(reloaded.items().at(user).propertyTag, text);
    QCOMPARE(reloaded.items().at(user).validTagDate, text);
    // Any other XML reader sees the same text.
    const ParsedHistory parsed = parseHistory(folder.read(user));
    QVERIFY(parsed.wellFormed);
    // The tag is the second attribute of an item, after the uid.
    QCOMPARE(parsed.items.value(0).value(1).second, text);
}

void TestRemindStore::textXmlCannotCarryIsStoredReplaced_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("stored");
    const QString replacement(QChar(QChar::ReplacementCharacter));
    // XML 1.0 has no way to write this character, not even as a character reference, so it cannot
    // be escaped like the texts above.
    QTest::newRow("control character") << QStringLiteral("a") + QChar(0x01) + QStringLiteral("b")
                                       << QStringLiteral("a") + replacement + QStringLiteral("b");
    QTest::newRow("NUL") << QString(QChar(0x00)) + QStringLiteral("_1") << replacement + QStringLiteral("_1");
    // The unit after 0xD800 is an underscore and not a low surrogate, so the first half stands
    // alone. Only that half is replaced.
    QTest::newRow("lone high surrogate") << QStringLiteral("x") + QChar(0xD800) + QStringLiteral("_2")
                                         << QStringLiteral("x") + replacement + QStringLiteral("_2");
    QTest::newRow("lone low surrogate at the end") << QStringLiteral("x_") + QChar(0xDC00)
                                                   << QStringLiteral("x_") + replacement;
    QTest::newRow("noncharacter U+FFFF") << QString(QChar(0xFFFF)) << replacement;
    // The leading pair is valid and must pass unchanged; only the high surrogate at the end, with
    // nothing after it, is replaced.
    QTest::newRow("pair kept, stray one replaced")
        << QString::fromUtf8("\xF0\x9F\x8E\x89") + QChar(0xDBFF) << QString::fromUtf8("\xF0\x9F\x8E\x89") + replacement;
}

// Such a tip is remembered like any other, so its interval holds, and the other users' items are
// saved with it.
void TestRemindStore::textXmlCannotCarryIsStoredReplaced()
{
    QFETCH(QString, offered);
    QFETCH(QString, stored);
    HistoryFolder folder;
    folder.write(user, historyXml({summerItem("7"), summerItem("42")}));

    {
        RemindStore store(user, QStringLiteral("42"));
        // Allowed at the very second of the stored serving, because the tag differs from summer_2.
        QVERIFY(store.checkAndRecord(offered, offered, 3));
        store.save();
    }

    const ParsedHistory saved = parseHistory(folder.read(user));
    QVERIFY(saved.wellFormed);
    // The count goes from the stored 1 to 2, and user 7's item is still there: one bad character
    // does not cost the others their items.
    QCOMPARE(describeItems(saved.items),
             describeItems({summerItem("7"), itemAttributes("42", stored, stored, QString::number(fixedNow()),
                                                            "2", "1", "3")}));
    RemindStore next(user, QStringLiteral("42"));
    // The stored tag has replacement characters where the offered one has the original units. The
    // refusal shows that the two are matched after the same replacement; compared as they are,
    // they would differ and the tip would be shown again.
    QVERIFY(!next.checkAndRecord(offered, offered, 3));
}

void TestRemindStore::linkInTheHistorysPlaceIsReplaced_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("link to a file elsewhere") << true;
    QTest::newRow("dangling link") << false;
}

void TestRemindStore::linkInTheHistorysPlaceIsReplaced()
{
    QFETCH(bool, targetExists);
    HistoryFolder folder;
    QTemporaryDir elsewhere;
    // Outside the history folder, so any change to it can only have come through the link.
    const QString target = elsewhere.filePath(QStringLiteral("precious"));
    const QByteArray precious("not a history\n");
    if (targetExists) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(precious);
    }
    QVERIFY(QDir().mkpath(folder.remindFolder()));
    QVERIFY(QFile::link(target, folder.historyPath(user)));
    // Starts before the store is made, so messages from loading are caught as well as those from
    // saving.
    LogCapture log;

    RemindStore store(user, QStringLiteral("42"));
    store.record(QStringLiteral("summer_2"), QStringLiteral("20240115"), 3);
    store.save();

    if (targetExists) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), precious);
    } else {
        // Writing through a dangling link would create its target.
        QVERIFY(!QFileInfo::exists(target));
    }
    // The link itself has given way to a regular file.
    QVERIFY(!QFileInfo(folder.historyPath(user)).isSymLink());
    QCOMPARE(describeItems(parseHistory(folder.read(user)).items), describeItems({summerItem("42")}));
    // Reported once, though the store meets the history's path both when it loads and when it
    // saves.
    QCOMPARE(log.lines().filter(QStringLiteral("is a link to ") + target).size(), 1);
}

void TestRemindStore::historyStaysWithinBounds_data()
{
    QTest::addColumn<QList<Attributes>>("file");
    QTest::addColumn<int>("ownTagLength");
    QTest::addColumn<QList<quint64>>("savedUids");
    QTest::addColumn<QString>("logged");

    const qint64 now = fixedNow();
    // Other users' items, the first served longest ago.
    const auto others = [now](int count, int tagLength = 8) {
        // Uids count up from 1000 along with the serving times: with count 3, user 1000 was served
        // at now - 3 and user 1002 at now - 1. The items that have to go first are thus the lowest
        // uids.
        QList<Attributes> items;
        for (int index = 0; index < count; ++index)
            items.append(servedItem(quint64(1000 + index), now - count + index, QString(tagLength, QLatin1Char('t'))));
        return items;
    };
    const auto uidsFrom = [](quint64 first, quint64 last) {
        QList<quint64> uids;
        for (quint64 uid = first; uid <= last; ++uid)
            uids.append(uid);
        return uids;
    };
    const qsizetype maxItems = qsizetype(HistoryFile::kMaxItems);

    // The user's item is valid today and was served just now, so if the file were read the test's
    // mayRequest would refuse. It is allowed because nothing was loaded, and the save then holds
    // the new tip alone.
    QTest::newRow("a file above the byte bound is not read")
        << (QList<Attributes>{servedItem(user, now)} + others(1, int(HistoryFile::kMaxFileBytes)))
        << 8 << QList<quint64>{user} << "above the bound of";
    // kMaxItems + 50 others and the user's own make 51 too many, so 1000 to 1050 go and 1051
    // onward stay. The own item was served 1000000 seconds ago, about 277 hours, so its 72 hours
    // are over and the request is allowed.
    QTest::newRow("above the item bound: the least recently served others go")
        << (others(maxItems + 50) + QList<Attributes>{servedItem(user, now - 1000000)}) << 8
        << (QList<quint64>{user} + uidsFrom(1051, 1000 + maxItems + 49)) << "the 51 least recently served";
    // The file holds three tags of 300 KiB, and the tip adds a fourth. Dropping user 1000, served
    // longest ago, is enough to fit again.
    QTest::newRow("above the byte bound after the tip: the least recently served others go")
        << others(3, 300 * 1024) << 300 * 1024 << QList<quint64>{user, 1001, 1002} << "the 1 least recently served";
    // The tag by itself fills the bound, so no dropping of others could make room. The file keeps
    // the two users it had and gains none.
    QTest::newRow("a tip alone above the byte bound is not saved")
        << others(2) << int(HistoryFile::kMaxFileBytes) << QList<quint64>{1000, 1001} << "alone is above";
}

void TestRemindStore::historyStaysWithinBounds()
{
    QFETCH(QList<Attributes>, file);
    QFETCH(int, ownTagLength);
    QFETCH(QList<quint64>, savedUids);
    QFETCH(QString, logged);
    HistoryFolder folder;
    folder.write(user, historyXml(file));
    LogCapture log;

    RemindStore store(user, QStringLiteral("42"));
    QVERIFY(store.mayRequest());
    // The result is not checked, as the rows are about what is saved.
    store.checkAndRecord(QString(ownTagLength, QLatin1Char('n')), QStringLiteral("20240115"), 3);
    store.save();

    QVERIFY(QFileInfo(folder.historyPath(user)).size() <= HistoryFile::kMaxFileBytes);
    QList<quint64> expected = savedUids;
    // A saved history is in ascending order of uid, so the expected list is brought into the same
    // order.
    std::sort(expected.begin(), expected.end());
    QCOMPARE(uidsOf(parseHistory(folder.read(user)).items), expected);
    // The whole log is shown on failure, because the missing line is most easily explained by
    // those that did appear.
    QVERIFY2(!log.lines().filter(logged).isEmpty(), qPrintable(log.lines().join(QLatin1Char('\n'))));
}

// Two processes load the same history before either saves; each save is made on what the other
// wrote, so both servings are counted.
void TestRemindStore::concurrentProcessesBothRecorded()
{
    HistoryFolder folder;
    QProcess writers[2];
    for (QProcess &writer : writers) {
        // With "wait" the writer loads, records and then holds back its save until it gets a line.
        writer.start(QStringLiteral(REMIND_WRITER_PATH),
                     {folder.businessPath(), QString::number(user), QStringLiteral("8"), QStringLiteral("wait")});
        QVERIFY(writer.waitForStarted());
    }
    // Both writers have to report before either is released. Otherwise the second could load what
    // the first had saved, and the test would show nothing about overlapping saves.
    for (QProcess &writer : writers) {
        // Output may arrive in pieces, so this goes on until a whole line is there.
        while (!writer.canReadLine())
            QVERIFY(writer.waitForReadyRead(30000));
        QCOMPARE(writer.readLine(), QByteArray("recorded\n"));
    }
    for (QProcess &writer : writers)
        writer.write("save\n");
    for (QProcess &writer : writers) {
        QVERIFY(writer.waitForFinished(30000));
        // The writer returns 3 if its input ends before the line comes and 2 for wrong arguments,
        // so 0 means that it got as far as save().
        QCOMPARE(writer.exitCode(), 0);
    }

    const ParsedHistory saved = parseHistory(folder.read(user));
    QCOMPARE(saved.items.size(), 1);
    // The fifth attribute is the count. Each writer loaded an empty history and counted 1 for
    // itself; 2 comes about only if the later save adds its serving to the earlier one.
    QCOMPARE(saved.items.first().value(4), (QPair<QString, QString>(QStringLiteral("remindCount"), QStringLiteral("2"))));
    // The lock file stays after the saves, and no temporary file is left beside the history.
    QCOMPARE(QDir(folder.remindFolder()).entryList(QDir::Files), QStringList({"42.xml", "42.xml.lock"}));
    QCOMPARE(QFileInfo(folder.historyPath(user) + QStringLiteral(".lock")).size(), 0);
}

namespace {

// The user's history saved by another process: a tip with a tag of tagLength units recorded.
bool recordInAnotherProcess(const HistoryFolder &folder, int tagLength)
{
    QProcess writer;
    writer.start(QStringLiteral(REMIND_WRITER_PATH),
                 {folder.businessPath(), QString::number(user), QString::number(tagLength)});
    // Without "wait" the writer saves at once, so the history is in place when this returns true.
    // The exit code means something only after a normal exit, hence the check before it.
    return writer.waitForFinished(30000) && writer.exitStatus() == QProcess::NormalExit && writer.exitCode() == 0;
}

bool setModificationTime(const QString &path, const timespec &time)
{
    // The first entry, the access time, is left alone and the second sets the modification time.
    // The change time cannot be set this way: the kernel moves it to the present, and that is what
    // the disguised rows leave for the store to notice.
    const timespec times[2] = {{0, UTIME_OMIT}, time};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

} // namespace

void TestRemindStore::saveOfAnotherProcessAfterTheLoadIsKept_data()
{
    QTest::addColumn<QString>("disguise");
    QTest::newRow("a file of its own") << "";
    // Only its file system entry and its change time tell it from the file that was read.
    QTest::newRow("a file of the same size and modification time") << "times";
    // Only its change time tells it.
    QTest::newRow("written into the file that was read, its size and modification time kept") << "in place";
}

// What another process saved after this store read the history is in this store's save, however
// much the file it left looks like the one that was read.
void TestRemindStore::saveOfAnotherProcessAfterTheLoadIsKept()
{
    QFETCH(QString, disguise);
    HistoryFolder folder;
    const QString path = folder.historyPath(user);
    QVERIFY(recordInAnotherProcess(folder, 8));
    RemindStore store(user, QStringLiteral("42"));
    // The store now holds the first serving. Everything the second process saves below is unknown
    // to it.
    QCOMPARE(store.items().at(user).remindCount, QStringLiteral("1"));
    struct stat read{};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &read), 0);
    const QString kept = path + QStringLiteral(".kept");
    // A second name for the file that was read, so that it can come back in the history's place.
    QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()), 0);

    // The same user and tag length again, and the count goes from 1 to 2, still one digit, so the
    // file keeps its size. The comparison of sizes below makes sure of that.
    QVERIFY(recordInAnotherProcess(folder, 8));
    const QByteArray saved = folder.read(user);
    QCOMPARE(saved.size(), qsizetype(read.st_size));
    if (disguise == QLatin1String("times")) {
        // The second save left a new file; it now has the modification time of the one that was
        // read.
        QVERIFY(setModificationTime(path, read.st_mtim));
    } else if (disguise == QLatin1String("in place")) {
        // This name still leads to the file that was read. Writing the same number of bytes over
        // it gives it the second save's content without making a new file.
        QFile file(kept);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(saved), saved.size());
        // Closed before the time is set, since buffered bytes written out later would move the
        // modification time again.
        file.close();
        QVERIFY(setModificationTime(kept, read.st_mtim));
        // Brings the file that was read back to the history's path, now with the newer content.
        QCOMPARE(::rename(QFile::encodeName(kept).constData(), QFile::encodeName(path).constData()), 0);
        struct stat now{};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &now), 0);
        QCOMPARE(now.st_ino, read.st_ino);
    }
    // Removes the second name where the rename above has not already used it up.
    QFile::remove(kept);

    // mayRequest is left out on purpose: the item bears the month of the writer's system clock,
    // and the fixed January of this process could make the store forget it and restart the count.
    store.record(QStringLiteral("summer_2"), QStringLiteral("20240115"), 3);
    store.save();

    const QList<Attributes> items = parseHistory(folder.read(user)).items;
    QCOMPARE(items.size(), 1);
    // Two servings by the other process and one here. A store that went on from its own copy would
    // save 2.
    QCOMPARE(items.first().value(4), (QPair<QString, QString>(QStringLiteral("remindCount"), QStringLiteral("3"))));
}

void TestRemindStore::saveGoesOnPastAHeldLock_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("logged");

    // An empty expected message marks the row in which the save goes through.
    QTest::newRow("a history that reads") << historyXml({}) << "";
    // Only the lock's holder may move it aside; the other process may be reading it still.
    QTest::newRow("a history that cannot be read") << QByteArray("<remind><item") << "nor kept aside (the history is not locked)";
}

// A process that holds the lock and never lets go delays a save by the bounded wait only.
void TestRemindStore::saveGoesOnPastAHeldLock()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, logged);
    HistoryFolder folder;
    folder.write(user, file);
    // Made before the lock is taken, so that only the save meets it.
    RemindStore store(user, QStringLiteral("42"));
    store.record(QStringLiteral("summer_2"), QStringLiteral("20240115"), 3);
    // The holder is this very process with a lock object of its own, which the save still treats
    // as another process. It has to live past save().
    const HistoryLock held(folder.historyPath(user), 0);
    QVERIFY(held.isHeld());
    LogCapture log;

    store.save();

    // One message means that the save gave up waiting once and went on without the lock.
    QCOMPARE(log.lines().filter(QStringLiteral("not locked (held by another process)")).size(), 1);
    if (logged.isEmpty()) {
        QCOMPARE(describeItems(parseHistory(folder.read(user)).items), describeItems({summerItem("42")}));
        return;
    }
    // Without the lock an unreadable history is neither replaced nor moved: the file keeps its
    // bytes, and the tip is not saved.
    QCOMPARE(folder.read(user), file);
    QCOMPARE(QDir(folder.remindFolder()).entryList({"42.xml.unreadable-*"}, QDir::Files), QStringList());
    QCOMPARE(log.lines().filter(logged).size(), 1);
}

void TestRemindStore::plantedLockFileIsNotFollowed_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("link to a file elsewhere") << "link";
    QTest::newRow("dangling link") << "dangling link";
    // Opening a FIFO normally blocks until something opens its other end, which here never
    // happens.
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("folder") << "folder";
}

// Whatever stands in the lock file's place, the save neither waits for it nor writes through it.
void TestRemindStore::plantedLockFileIsNotFollowed()
{
    QFETCH(QString, planted);
    HistoryFolder folder;
    RemindStore store(user, QStringLiteral("42"));
    store.record(QStringLiteral("summer_2"), QStringLiteral("20240115"), 3);
    const QString lockPath = folder.historyPath(user) + QStringLiteral(".lock");
    // The name has to be free before something else can be put there.
    QFile::remove(lockPath); // left by the first file's creation
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("precious"));
    const QByteArray precious("not a lock\n");
    // An exact match, so the dangling row gets its link below but no target.
    if (planted == QLatin1String("link")) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(precious);
    }
    if (planted.contains(QLatin1String("link")))
        QVERIFY(QFile::link(target, lockPath));
    else if (planted == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(lockPath).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkdir(lockPath));
    LogCapture log;

    store.save();

    // The history is saved even though no lock could be had.
    QCOMPARE(describeItems(parseHistory(folder.read(user)).items), describeItems({summerItem("42")}));
    QCOMPARE(log.lines().filter(QStringLiteral("not locked")).size(), 1);
    if (planted == QLatin1String("link")) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), precious);
    } else {
        // For the dangling link this shows that the lock was not created through it.
        QVERIFY(!QFileInfo::exists(target));
    }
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
    // Mounted over the history's folder before the history is written. With diskFull it has 64
    // KiB, too little for the tip below; otherwise 1 MiB is enough, and only the read-only state
    // stops the save.
    ScratchDisk tmpfs(folder.remindFolder(), diskFull ? 64 * 1024 : 1024 * 1024);
    QVERIFY_SCRATCH_DISK(tmpfs);
    const QByteArray old = historyXml({summerItem("42"), summerItem("7")});
    folder.write(user, old);
    // Makes sure the old history itself fitted on the small disk, so that the comparison at the
    // end means something.
    QCOMPARE(folder.read(user), old);
    if (!diskFull)
        QVERIFY(tmpfs.remountReadOnly());

    RemindStore store(user, QStringLiteral("42"));
    // 200 KiB, more than three times the small disk.
    const QString bigTag(200 * 1024, QLatin1Char('x'));
    QVERIFY(store.checkAndRecord(bigTag, QStringLiteral("20240116"), 1));
    store.save();

    QCOMPARE(folder.read(user), old);
    // The tip is still recorded in memory after the failed save, so the store goes on knowing what
    // was shown.
    QCOMPARE(store.items().at(user).propertyTag, bigTag);
}

void TestRemindStore::killedWriterLeavesOldOrNewFile_data()
{
    // The kernel kills a process that writes past its file size limit, in the middle of that write.
    QTest::addColumn<qint64>("sizeLimit");
    QTest::newRow("killed at the first byte") << qint64(0);
    QTest::newRow("killed after 4 KiB") << qint64(4096);
    QTest::newRow("killed after 300 KiB") << qint64(300 * 1024);
    // The control row: -1 sets no limit and shows that the writer would finish by itself.
    QTest::newRow("not killed") << qint64(-1);
}

void TestRemindStore::killedWriterLeavesOldOrNewFile()
{
    QFETCH(qint64, sizeLimit);
    HistoryFolder folder;
    QList<Attributes> items;
    // Uids 0 to 99 include user 42, and in a file sorted by uid each item's position equals its
    // uid. The checks below use that.
    for (int uid = 0; uid < 100; ++uid)
        items.append(summerItem(QString::number(uid)));
    const QByteArray old = historyXml(items);
    folder.write(user, old);
    // The tag alone is 512 KiB, so the largest limit, 300 KiB, is still reached in the middle of
    // the file.
    constexpr int tagLength = 512 * 1024;

    QProcess writer;
    // Runs in the child between fork and exec, so the limits bind the writer and not the test.
    writer.setChildProcessModifier([sizeLimit] {
        const rlimit noCore{0, 0};
        // The signal for passing the file size limit dumps core by default; a limit of 0 keeps
        // such a file from being written.
        setrlimit(RLIMIT_CORE, &noCore);
        if (sizeLimit >= 0) {
            const rlimit fileSize{rlim_t(sizeLimit), rlim_t(sizeLimit)};
            setrlimit(RLIMIT_FSIZE, &fileSize);
        }
    });
    writer.start(QStringLiteral(REMIND_WRITER_PATH),
                 {folder.businessPath(), QString::number(user), QString::number(tagLength)});
    QVERIFY(writer.waitForFinished(60000));
    // Death by a signal is reported as CrashExit, so this confirms that the limit really struck.
    QCOMPARE(writer.exitStatus(), sizeLimit >= 0 ? QProcess::CrashExit : QProcess::NormalExit);

    const QByteArray left = folder.read(user);
    if (sizeLimit >= 0) {
        // No partial content, whichever byte the writer was stopped at.
        QCOMPARE(left, old);
    } else {
        const ParsedHistory saved = parseHistory(left);
        QVERIFY(saved.wellFormed);
        // Still 100 items: the tip took the place of user 42's item and the other 99 were carried
        // over.
        QCOMPARE(saved.items.size(), items.size());
        QCOMPARE(saved.items.at(user).value(1).second.size(), tagLength);
    }
    // A writer killed while it held the lock keeps no later save waiting: its hold went with it.
    QStringList files = QDir(folder.remindFolder()).entryList(QDir::Files);
    // The lock file is expected to be there. Taking it out leaves only what the writer itself may
    // have left behind.
    QVERIFY(files.removeOne(QStringLiteral("42.xml.lock")));
    if (sizeLimit >= 0) {
        LogCapture log;
        RemindStore next(user, QStringLiteral("42"));
        next.record(QStringLiteral("summer_3"), QStringLiteral("20240115"), 3);
        next.save();
        QCOMPARE(parseHistory(folder.read(user)).items.value(user).value(1).second, QStringLiteral("summer_3"));
        // The next save got the lock, so no message about going on without it.
        QCOMPARE(log.lines().filter(QStringLiteral("not locked")), QStringList());
    }
    // The list was taken before the next save, so a half-written file left under a name of its own
    // by the killed writer would show up here.
    QCOMPARE(files, QStringList{"42.xml"});
}

QTEST_MAIN(TestRemindStore)
#include "tst_remindstore.moc"
