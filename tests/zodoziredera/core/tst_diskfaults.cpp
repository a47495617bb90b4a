// SPDX-License-Identifier: Apache-2.0
#include "historyfolder.h"
#include "popupimages.h"
#include "recordingeventdispatcher.h"
#include "scratchdisk.h"
#include "testpictures.h"
#include "tipanswers.h"
#include "tipcycletest.h"
#include "unprivilegeduser.h"

#include "lxutility/lxappdatapath.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The uid whose history the module keeps in these tests: it names the file 987.xml and marks the
// user's own item inside it.
const QString User = QStringLiteral("987");

// Gives an empty array when the file cannot be opened, so a comparison with known, non-empty bytes
// also fails for a missing file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates before writing, so that half a history written over a whole one leaves no tail of the
// old bytes behind.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The month at UTC+8, without a leading zero: 20:00 UTC on 31 January is 04:00 on 1 February
// there, which gives "2".
QString currentMonth()
{
    return QString::number(QDateTime::currentDateTimeUtc().addSecs(8 * 3600).date().month());
}

// An item with the fixed remindCount "2". expectedUidsAndCounts() counts on that value when it
// writes ":2" behind each of these uids.
Attributes otherUsersItem(int uid)
{
    return itemAttributes(QString::number(uid), QStringLiteral("winter_1"), QStringLiteral("20000101"),
                          QStringLiteral("1700000000"), QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("3"));
}

// Other users' items and, when remindCount is given, this user's item of this month with that count.
QList<Attributes> historyItems(int others, const QString &remindCount = QString())
{
    // For example, historyItems(3, "4") gives the uids 1000, 1001 and 1002 and then 987 with count
    // 4; historyItems(3) leaves 987 out.
    QList<Attributes> items;
    for (int index = 0; index < others; ++index)
        items.append(otherUsersItem(1000 + index));
    if (!remindCount.isEmpty())
        items.append(itemAttributes(User, QStringLiteral("spring_1"), QStringLiteral("20000101"),
                                    QStringLiteral("1700000000"), remindCount, currentMonth(), QStringLiteral("1")));
    return items;
}

// Each item's uid with its remindCount.
QStringList uidsAndCounts(const QByteArray &history)
{
    // Attributes are taken by position, 0 for the uid and 4 for the remindCount, so
    // itemAttributes() and the saved file must keep that order. Sorting makes the comparison
    // independent of the order of the items.
    QStringList found;
    for (const Attributes &item : parseHistory(history).items)
        found.append(item.value(0).second + QLatin1Char(':') + item.value(4).second);
    std::sort(found.begin(), found.end());
    return found;
}

// The counterpart of uidsAndCounts(), with the user's own item always included: (3, "5") gives
// "1000:2", "1001:2", "1002:2", "987:5". The sort is by text, which puts 987 behind 1000.
QStringList expectedUidsAndCounts(int others, const QString &ownCount)
{
    QStringList expected;
    for (int index = 0; index < others; ++index)
        expected.append(QString::number(1000 + index) + QStringLiteral(":2"));
    expected.append(User + QLatin1Char(':') + ownCount);
    std::sort(expected.begin(), expected.end());
    return expected;
}

} // namespace

// The remind history and the image cache on a real file system that fills up, is read-only, holds
// files that cannot be read and links where folders belong: nothing is lost, and every failure is
// told of, with the path and the reason. The host runs the module as the unprivileged user, on a
// tmpfs of the test's own.
class TestDiskFaults : public TipCycleTest
{
    Q_OBJECT

private slots:
    void fullDiskKeepsTheOldFiles_data();
    void fullDiskKeepsTheOldFiles();
    void fullDiskInTheMiddleOfAPictureNamesTheReason();
    void emptyHistoryIsReadAsEmptyAndReplaced();
    void historyThatCannotBeLookedAtIsNotTakenAsMissing();
    void unreadableHistoryIsKeptAside_data();
    void unreadableHistoryIsKeptAside();
    void atMostThreeCopiesKeptAside();
    void historyLeftAsItIs_data();
    void historyLeftAsItIs();
    void imageCacheFolderNotFollowed_data();
    void imageCacheFolderNotFollowed();
    void readOnlyDataFolder_data();
    void readOnlyDataFolder();
    void businessFolderMayBeALink();

private:
    // The disk holds the business folder and, beside it, a folder elsewhere that links may point to.
    bool useDisk(const ScratchDisk &disk, const QString &businessName = QStringLiteral("business"));
    // Always names "business" under the root, even when useDisk() was given another folder name;
    // the test of the linked business folder depends on that.
    QString business() const { return m_root + QStringLiteral("/business/"); }
    QString remindFolder() const { return business() + QStringLiteral("doziredera/"); }
    QString cacheFolder() const { return remindFolder() + QStringLiteral("channeltip/"); }
    QString history() const { return remindFolder() + User + QStringLiteral(".xml"); }
    QString elsewhere() const { return m_root + QStringLiteral("/elsewhere/"); }
    // Bare file names without their folder, oldest first.
    QStringList keptAside() const;
    // Puts what is named at path, as the unprivileged user: a "file" of these bytes, one of "mode 000",
    // a "folder", a "FIFO", a "link" to the folder elsewhere or a "dangling link".
    bool plant(const QString &what, const QString &path, const QByteArray &bytes) const;
    QString url(const QString &path) const { return m_servers.address() + path; }
    // One cycle that shows a tip of this number, with the served picture when picPath is given.
    bool showTip(const QString &tagNum, const QString &picPath = QString(), int style = 1);
    void endShowing();
    // Matches a plain, case-sensitive part of a line, so a full path can be given as it is.
    QStringList linesNaming(const QString &text) const { return m_host->componentLog().filter(text); }

    // Has no slash at its end, as the helpers add their own. It is empty until useDisk() has run,
    // so no path helper may be used before that.
    QString m_root;
};

// Must run after the disk is mounted and before the first tip. It returns false when a folder
// cannot be made, and then the module's business path stays unchanged.
bool TestDiskFaults::useDisk(const ScratchDisk &disk, const QString &businessName)
{
    m_root = disk.path();
    // The folders are made as the user the module runs as, so that they belong to that user and
    // the module can write in them.
    const UnprivilegedUser user;
    if (!QDir().mkpath(m_root + QLatin1Char('/') + businessName) || !QDir().mkpath(elsewhere()))
        return false;
    LxUtility::AppDataPath::SetBusinessPath(m_root + QLatin1Char('/') + businessName);
    // A red picture, so that a test can tell it by its colour from one that was planted.
    m_servers.setImage("/img/tip.png", pngOf(Qt::red));
    return true;
}

// The time stamp in the name starts with the year, so sorting by name is sorting by time. Folders
// are left out by the filter.
QStringList TestDiskFaults::keptAside() const
{
    return QDir(remindFolder()).entryList({User + QStringLiteral(".xml.unreadable-*")}, QDir::Files, QDir::Name);
}

bool TestDiskFaults::plant(const QString &what, const QString &path, const QByteArray &bytes) const
{
    const UnprivilegedUser user;
    // The POSIX calls below take the path as bytes in the file system's encoding, not as a
    // QString.
    const QByteArray name = QFile::encodeName(path);
    // Makes the parent only. The last part of the path must stay free for what is planted there.
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    if (what == QLatin1String("file"))
        return writeAll(path, bytes);
    // The mode is taken away after the write, since this user could not open the file for writing
    // afterwards.
    if (what == QLatin1String("mode 000"))
        return writeAll(path, bytes) && ::chmod(name.constData(), 0) == 0;
    if (what == QLatin1String("folder"))
        return QDir().mkdir(path);
    if (what == QLatin1String("FIFO"))
        return ::mkfifo(name.constData(), 0644) == 0;
    if (what == QLatin1String("link"))
        return QFile::link(elsewhere(), path);
    // The last kind is also the guard: a name that is none of these gives false, so a misspelt row
    // fails in the caller's QVERIFY. The link's target "gone" is not created here.
    return what == QLatin1String("dangling link") && QFile::link(elsewhere() + QStringLiteral("gone"), path);
}

// Sets the answer first and then runs the cycle, because the module fetches the tip during
// joinAndShow(). Without a picPath the sample tip keeps its own picUrl.
bool TestDiskFaults::showTip(const QString &tagNum, const QString &picPath, int style)
{
    QVariantMap tip = withTip(sampleTip(), QStringLiteral("propertyTagNum"), tagNum);
    tip.insert(QStringLiteral("tipsStyle"), style);
    if (!picPath.isEmpty())
        tip.insert(QStringLiteral("picUrl"), url(picPath));
    m_servers.setTipsAnswer(acceptedAnswer(tip));
    // Held to the end of the function, so that what the module reads and writes during the showing
    // is subject to the unprivileged user's permissions.
    const UnprivilegedUser user;
    return m_host->joinAndShow();
}

// Ends the showing through its timer before leaving, so that the next showTip() starts a new
// cycle.
void TestDiskFaults::endShowing()
{
    m_host->fireTimer(SampleShowMs);
    m_host->leave();
}

void TestDiskFaults::fullDiskKeepsTheOldFiles_data()
{
    // The style decides where the picture goes: 1 puts it in the popup's image, 2 in its
    // background. Each has a failure image of its own.
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("failureImage");

    QTest::newRow("style 1: the default image") << 1 << DefaultImage;
    QTest::newRow("style 2: the background image") << 2 << BackgroundImage;
}

// The last buffered bytes of both saves fail to reach a full disk: the old history stays whole, no
// empty picture is left under the cache name, and once there is room the picture is fetched again.
void TestDiskFaults::fullDiskKeepsTheOldFiles()
{
    QFETCH(int, style);
    QFETCH(QString, failureImage);
    ScratchDisk disk(m_host->businessFolder(), 256 * 1024);
    QVERIFY_SCRATCH_DISK(disk);
    QVERIFY(useDisk(disk));
    // Three other users and no item for 987, so a successful save must add one and keep three.
    const QByteArray old = historyXml(historyItems(3));
    {
        // The cache folder and the old history have to be there before the disk is filled, as
        // there would be no room for them later.
        const UnprivilegedUser user;
        QVERIFY(QDir().mkpath(cacheFolder()));
        QVERIFY(writeAll(history(), old));
    }
    QVERIFY(disk.fill());

    // The popup must come up although neither the history nor the picture can be saved.
    QVERIFY(showTip(QStringLiteral("2"), QStringLiteral("/img/tip.png"), style));

    KuiFrameWindow *popup = m_host->shownPopup();
    QCOMPARE(style == 2 ? popup->backgroundImage() : shownImage(popup), failureImage);
    QCOMPARE(readAll(history()), old);
    // Even an empty tip.png would do harm: a file under the cache name is taken instead of a
    // download, so the picture would never be fetched again.
    QCOMPARE(filesIn(cacheFolder()), QStringList());
    QCOMPARE(linesNaming(history() + QStringLiteral(" not written: No space left on device")).size(), 1);
    QCOMPARE(linesNaming(cacheFolder() + QStringLiteral("tip.png: No space left on device")).size(), 1);

    // Room has to be back before the second showing, which is expected to save both files.
    disk.release();
    endShowing();
    QVERIFY(showTip(QStringLiteral("3"), QStringLiteral("/img/tip.png"), style));
    // Two requests for the same picture show that the first, failed save left nothing that passed
    // for a cached file.
    QCOMPARE(m_servers.imageRequests(), QStringList({"/img/tip.png", "/img/tip.png"}));
    // Reading a pixel proves that the cached file decodes, not just that it exists.
    QCOMPARE(QImage(cacheFolder() + QStringLiteral("tip.png")).pixelColor(5, 5), QColor(Qt::red));
    // The own count is 1 although this is the second tip shown, and the three older items are
    // still there.
    QCOMPARE(uidsAndCounts(readAll(history())), expectedUidsAndCounts(3, QStringLiteral("1")));
}

// The disk fills up while the picture's encoder writes it, a quarter of a megabyte into a picture of
// three: the line names the system's reason, not the encoder's.
void TestDiskFaults::fullDiskInTheMiddleOfAPictureNamesTheReason()
{
    ScratchDisk disk(m_host->businessFolder(), 256 * 1024);
    QVERIFY_SCRATCH_DISK(disk);
    QVERIFY(useDisk(disk));
    {
        const UnprivilegedUser user;
        QVERIFY(QDir().mkpath(cacheFolder()));
    }
    QImage noise(512, 512, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, QRandomGenerator::global()->generate());
    }
    m_servers.setImage("/img/tip.png", pngBytes(noise));
    QVERIFY(showTip(QStringLiteral("2"), QStringLiteral("/img/tip.png"), 1));

    QCOMPARE(shownImage(m_host->shownPopup()), DefaultImage);
    QCOMPARE(filesIn(cacheFolder()), QStringList());
    const QStringList told = linesNaming(cacheFolder() + QStringLiteral("tip.png: "));
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().endsWith(QStringLiteral("tip.png: No space left on device")), qPrintable(told.first()));
}

// Not the root element alone that a new history gets: a file of no bytes at all, as a crash right after
// its creation leaves. Nothing in it can be lost, so nothing is kept aside or reported.
void TestDiskFaults::emptyHistoryIsReadAsEmptyAndReplaced()
{
    ScratchDisk disk(m_host->businessFolder(), 256 * 1024);
    QVERIFY_SCRATCH_DISK(disk);
    QVERIFY(useDisk(disk));
    {
        const UnprivilegedUser user;
        QVERIFY(QDir().mkpath(remindFolder()));
        QVERIFY(writeAll(history(), QByteArray()));
    }

    QVERIFY(showTip(QStringLiteral("2")));

    QCOMPARE(keptAside(), QStringList());
    QCOMPARE(linesNaming(QStringLiteral("cannot be read")), QStringList());
    QCOMPARE(uidsAndCounts(readAll(history())), expectedUidsAndCounts(0, QStringLiteral("1")));
}

// A history in a folder its user may not search cannot be looked at: it is not taken as missing (a new
// one would be made over it) but left alone, and the line says why.
void TestDiskFaults::historyThatCannotBeLookedAtIsNotTakenAsMissing()
{
    ScratchDisk disk(m_host->businessFolder(), 256 * 1024);
    QVERIFY_SCRATCH_DISK(disk);
    QVERIFY(useDisk(disk));
    const QByteArray old = historyXml(historyItems(3));
    {
        const UnprivilegedUser user;
        QVERIFY(QDir().mkpath(remindFolder()));
        QVERIFY(writeAll(history(), old));
        QCOMPARE(::chmod(QFile::encodeName(remindFolder()).constData(), 0600), 0);
    }

    QVERIFY(showTip(QStringLiteral("2")));

    QCOMPARE(linesNaming(history() + QStringLiteral(" neither read nor written: it is not to be looked at "
                                                    "(Permission denied)")).size(),
             1);
    QCOMPARE(::chmod(QFile::encodeName(remindFolder()).constData(), 0755), 0);
    QCOMPARE(readAll(history()), old);
}

void TestDiskFaults::unreadableHistoryIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("mode");
    // Empty when the file is bad from the start. Otherwise the file is good when it is loaded, and
    // these bytes replace it before the save.
    QTest::addColumn<QByteArray>("damageAfterLoad");
    QTest::addColumn<int>("othersSaved");
    // The count expected after the showing. A history that could not be loaded starts again at 1;
    // the one that was loaded with 4 goes on to 5.
    QTest::addColumn<QString>("ownCount");
    QTest::addColumn<QString>("reason");

    const QByteArray whole = historyXml(historyItems(3, QStringLiteral("4")));
    const QByteArray none;
    // Cutting 30 bytes off the end takes the closing tag of the root element with it.
    QTest::newRow("truncated") << whole.chopped(30) << 0644 << none << 0 << "1" << "not a well-formed XML document";
    QTest::newRow("malformed") << QByteArray("<remind><item uid=\"1000\"></remind>") << 0644 << none << 0 << "1"
                               << "not a well-formed XML document";
    QTest::newRow("another root") << historyXml(historyItems(3), QStringLiteral("history")) << 0644 << none << 0 << "1"
                                  << "root element is not \"remind\"";
    // The bound is 1048576 bytes, so 12000 items exceed it once they average 88 bytes each.
    QTest::newRow("above the byte bound") << historyXml(historyItems(12000)) << 0644 << none << 0 << "1"
                                          << "above the bound of 1048576";
    // Mode 0200 lets the owner write but not read. That is enough for the file to be moved aside,
    // unlike mode 000, which historyLeftAsItIs() covers.
    QTest::newRow("no read permission") << whole << 0200 << none << 0 << "1" << "Permission denied";
    // The save reads the file again under the lock; what the store loaded stands in for it.
    QTest::newRow("damaged between the load and the save")
        << whole << 0644 << whole.left(whole.size() / 2) << 3 << "5" << "not a well-formed XML document";
}

// A history that exists but cannot be read is never overwritten: it goes aside whole, under a name that
// says so, and a new one takes its place.
void TestDiskFaults::unreadableHistoryIsKeptAside()
{
    QFETCH(QByteArray, file);
    QFETCH(int, mode);
    QFETCH(QByteArray, damageAfterLoad);
    QFETCH(int, othersSaved);
    QFETCH(QString, ownCount);
    QFETCH(QString, reason);
    // Larger than the other tests' disks, because the history above the byte bound alone takes
    // more than 1 MiB and a new one is written beside its copy.
    ScratchDisk disk(m_host->businessFolder(), 4 * 1024 * 1024);
    QVERIFY_SCRATCH_DISK(disk);
    QVERIFY(useDisk(disk));
    {
        const UnprivilegedUser user;
        QVERIFY(QDir().mkpath(remindFolder()));
        QVERIFY(writeAll(history(), file));
        QCOMPARE(::chmod(QFile::encodeName(history()).constData(), mode_t(mode)), 0);
    }

    if (damageAfterLoad.isEmpty()) {
        QVERIFY(showTip(QStringLiteral("2")));
    } else {
        // Holding the tips answer opens the gap that this row needs: the module has loaded the
        // history but saves it only after the answer has come.
        m_servers.holdAnswers(TipServers::Route::Tips);
        m_servers.setTipsAnswer(acceptedAnswer());
        const UnprivilegedUser user;
        m_host->join();
        QVERIFY(m_host->fireDelay());
        // Once the request is waiting at the server, the load is over and the file can be damaged.
        QTRY_COMPARE(m_servers.heldAnswers(TipServers::Route::Tips), 1);
        QVERIFY(writeAll(history(), damageAfterLoad));
        // Only now does the module go on to show the tip and save, and it meets the damaged file.
        m_servers.releaseAllAnswers();
        QVERIFY(m_host->waitForPopup());
    }

    const QStringList copies = keptAside();
    QCOMPARE(copies.size(), 1);
    const QString copy = remindFolder() + copies.first();
    // The copy must hold the bytes that were on disk at the time of the save, which are the
    // damaged ones if the file was changed after the load.
    QCOMPARE(readAll(copy), damageAfterLoad.isEmpty() ? file : damageAfterLoad);
    QCOMPARE(uidsAndCounts(readAll(history())), expectedUidsAndCounts(othersSaved, ownCount));
    const QStringList told = linesNaming(QStringLiteral("kept aside as ") + copy);
    QCOMPARE(told.size(), 1);
    // The line has to name the history and give the reason besides naming the copy; on failure the
    // whole line is printed.
    QVERIFY2(told.first().contains(history()) && told.first().contains(reason), qPrintable(told.first()));
}

void TestDiskFaults::atMostThreeCopiesKeptAside()
{
    ScratchDisk disk(m_host->businessFolder(), 256 * 1024);
    QVERIFY_SCRATCH_DISK(disk);
    QVERIFY(useDisk(disk));
    const QString stem = User + QStringLiteral(".xml.unreadable-");
    // Stamps from 2001 to 2003 sort before that of any copy made while the test runs, so the new
    // copy comes last.
    const QStringList older{stem + "20010101T000000.000Z", stem + "20020101T000000.000Z", stem + "20030101T000000.000Z"};
    {
        const UnprivilegedUser user;
        QVERIFY(QDir().mkpath(remindFolder()));
        // Each old copy holds its own name, which makes the three files differ in content.
        for (const QString &name : older)
            QVERIFY(writeAll(remindFolder() + name, name.toUtf8()));
        // An unfinished document, which the showing has to put aside as a fourth copy.
        QVERIFY(writeAll(history(), QByteArrayLiteral("<remind><item")));
    }

    QVERIFY(showTip(QStringLiteral("2")));

    const QStringList copies = keptAside();
    QCOMPARE(copies.size(), 3);
    // Of the four, the one from 2001 is gone; those from 2002 and 2003 stay in front of the new
    // one.
    QCOMPARE(copies.mid(0, 2), older.mid(1));
    QCOMPARE(readAll(remindFolder() + copies.last()), QByteArrayLiteral("<remind><item"));
}

void TestDiskFaults::historyLeftAsItIs_data()
{
    // Relative to the business folder: either the history file itself or the doziredera folder
    // above it.
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("reason");

    const QString history = QStringLiteral("doziredera/") + User + QStringLiteral(".xml");
    const QString folder = QStringLiteral("doziredera");
    QTest::newRow("mode 000") << history << "mode 000" << "Permission denied, and it cannot be written";
    QTest::newRow("a folder in the history's place") << history << "folder" << "it is a folder";
    QTest::newRow("a FIFO in the history's place") << history << "FIFO" << "it is a FIFO";
    QTest::newRow("doziredera a link to a folder elsewhere") << folder << "link" << "doziredera is a link to";
    QTest::newRow("doziredera a FIFO") << folder << "FIFO" << "doziredera is not a folder but a FIFO";
    QTest::newRow("doziredera a file") << folder << "file" << "doziredera is not a folder but a file";
}

// What can be neither read nor replaced stays as it is, with one line for the process; the tips go on
// as for a user without a history.
void TestDiskFaults::historyLeftAsItIs()
{
    QFETCH(QString, place);
    QFETCH(QString, planted);
    QFETCH(QString, reason);
    ScratchDisk disk(m_host->businessFolder(), 256 * 1024);
    QVERIFY_SCRATCH_DISK(disk);
    QVERIFY(useDisk(disk));
    const QByteArray old = historyXml(historyItems(3));
    const QByteArray placed = QFile::encodeName(business() + place);
    QVERIFY(plant(planted, business() + place, old));
    // lstat() looks at the entry itself, so a planted link is compared as a link and a FIFO is not
    // opened.
    struct stat before{};
    QCOMPARE(::lstat(placed.constData(), &before), 0);

    // Two showings in one process, so that the single log line expected below also proves that the
    // second one does not repeat it.
    QVERIFY(showTip(QStringLiteral("2")));
    endShowing();
    QVERIFY(showTip(QStringLiteral("3")));

    struct stat after{};
    QCOMPARE(::lstat(placed.constData(), &after), 0);
    // st_mode holds the file type as well as the permissions. The inode shows in addition that no
    // new file was renamed into the place.
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_ino, before.st_ino);
    // Only a regular file is read back: opening a FIFO for reading would block until a writer
    // came.
    if (S_ISREG(after.st_mode))
        QCOMPARE(readAll(business() + place), old);
    // Hidden entries are listed too, so a temporary file whose name starts with a dot would be
    // noticed.
    QCOMPARE(QDir(elsewhere()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    // With a file or a FIFO in place of doziredera there is no folder in which copies could be
    // looked for.
    if (QFileInfo(remindFolder()).isDir())
        QCOMPARE(keptAside(), QStringList());
    const QStringList told = linesNaming(history());
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(reason), qPrintable(told.first()));
}

void TestDiskFaults::imageCacheFolderNotFollowed_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("reason");

    const QString cache = QStringLiteral("doziredera/channeltip");
    QTest::newRow("channeltip a link to a folder elsewhere") << cache << "link" << "channeltip is a link to";
    QTest::newRow("channeltip a dangling link") << cache << "dangling link" << "channeltip is a link to";
    QTest::newRow("channeltip a FIFO") << cache << "FIFO" << "channeltip is not a folder but a FIFO";
    QTest::newRow("channeltip a file") << cache << "file" << "channeltip is not a folder but a file";
    QTest::newRow("doziredera a link to a folder elsewhere") << "doziredera" << "link" << "doziredera is a link to";
}

// The picture goes only into a real cache folder, and none is taken from one that is not: the popup
// shows the failure image, and a line tells why.
void TestDiskFaults::imageCacheFolderNotFollowed()
{
    QFETCH(QString, place);
    QFETCH(QString, planted);
    QFETCH(QString, reason);
    ScratchDisk disk(m_host->businessFolder(), 256 * 1024);
    QVERIFY_SCRATCH_DISK(disk);
    QVERIFY(useDisk(disk));
    const QByteArray greenPicture = pngOf(Qt::green);
    // The same name as the served picture but in green: a module that followed the link would show
    // this file or overwrite it with the red one.
    QVERIFY(plant(QStringLiteral("file"), elsewhere() + QStringLiteral("tip.png"), greenPicture));
    // The bytes matter only for the row that plants a file; the other kinds ignore them.
    QVERIFY(plant(planted, business() + place, QByteArrayLiteral("not a folder")));

    QVERIFY(showTip(QStringLiteral("2"), QStringLiteral("/img/tip.png")));

    QCOMPARE(shownImage(m_host->shownPopup()), DefaultImage);
    QCOMPARE(QDir(elsewhere()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"tip.png"});
    QCOMPARE(readAll(elsewhere() + QStringLiteral("tip.png")), greenPicture);
    // Only the part of the line that all rows share is searched for, since the folder at fault
    // differs from row to row.
    const QStringList told = linesNaming(QStringLiteral("image not cached: ") + business());
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(reason), qPrintable(told.first()));
}

void TestDiskFaults::readOnlyDataFolder_data()
{
    QTest::addColumn<bool>("readOnlyMount");
    // The two saves may give different reasons for the same disk, so each has a column of its own.
    QTest::addColumn<QString>("historyReason");
    QTest::addColumn<QString>("imageReason");

    QTest::newRow("folders without write permission") << false << "Permission denied" << "Permission denied";
    QTest::newRow("read-only mount") << true << "is not writable" << "Read-only file system";
}

void TestDiskFaults::readOnlyDataFolder()
{
    QFETCH(bool, readOnlyMount);
    QFETCH(QString, historyReason);
    QFETCH(QString, imageReason);
    ScratchDisk disk(m_host->businessFolder(), 256 * 1024);
    QVERIFY_SCRATCH_DISK(disk);
    QVERIFY(useDisk(disk));
    const QByteArray old = historyXml(historyItems(3));
    {
        const UnprivilegedUser user;
        QVERIFY(QDir().mkpath(cacheFolder()));
        QVERIFY(writeAll(history(), old));
        if (!readOnlyMount) {
            // Mode 0555 lets the folders be entered and listed, but nothing can be created,
            // renamed or removed in them.
            for (const QString &folder : {cacheFolder(), remindFolder()})
                QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        }
    }
    // Has to wait until the old history is written, since nothing can be changed on the mount
    // afterwards.
    if (readOnlyMount)
        QVERIFY(disk.remountReadOnly());

    QVERIFY(showTip(QStringLiteral("2"), QStringLiteral("/img/tip.png")));

    QCOMPARE(shownImage(m_host->shownPopup()), DefaultImage);
    QCOMPARE(readAll(history()), old);
    QCOMPARE(filesIn(cacheFolder()), QStringList());
    const QStringList historyLines = linesNaming(history() + QStringLiteral(" not written: "));
    QCOMPARE(historyLines.size(), 1);
    QVERIFY2(historyLines.first().contains(historyReason), qPrintable(historyLines.first()));
    const QStringList imageLines = linesNaming(QStringLiteral("image not cached: ") + cacheFolder() + "tip.png");
    QCOMPARE(imageLines.size(), 1);
    QVERIFY2(imageLines.first().contains(imageReason), qPrintable(imageLines.first()));
}

// Users move their data to other disks: the business folder that the host gives may be a link.
void TestDiskFaults::businessFolderMayBeALink()
{
    ScratchDisk disk(m_host->businessFolder(), 256 * 1024);
    QVERIFY_SCRATCH_DISK(disk);
    // Makes the real folder under the name "moved" and leaves the name "business" free for the
    // link.
    QVERIFY(useDisk(disk, QStringLiteral("moved")));
    {
        const UnprivilegedUser user;
        QVERIFY(QFile::link(m_root + QStringLiteral("/moved"), m_root + QStringLiteral("/business")));
    }
    // Replaces the path that useDisk() set, so that the module reaches its data only through the
    // link.
    LxUtility::AppDataPath::SetBusinessPath(m_root + QStringLiteral("/business"));

    QVERIFY(showTip(QStringLiteral("2"), QStringLiteral("/img/tip.png")));

    // The popup names the picture by the path through the link, while the next check finds the
    // file in the real folder.
    QCOMPARE(shownImage(m_host->shownPopup()), cacheFolder() + QStringLiteral("tip.png"));
    QCOMPARE(filesIn(m_root + QStringLiteral("/moved/doziredera/channeltip")), QStringList{"tip.png"});
    QCOMPARE(uidsAndCounts(readAll(m_root + QStringLiteral("/moved/doziredera/987.xml"))),
             expectedUidsAndCounts(0, QStringLiteral("1")));
    // A link at this level is no reason for a complaint, whereas a link in place of doziredera is
    // refused.
    QCOMPARE(m_host->componentLog().filter(QStringLiteral("RemindStore")), QStringList());
}

// The mounts are the process's own, for every thread: made before any starts.
int main(int argc, char **argv)
{
    ScratchDisk::enterPrivateMounts();
    // Qt takes an event dispatcher of one's own only before the application object exists.
    RecordingEventDispatcher::install();
    QApplication app(argc, argv);
    // A fixed 96 dpi keeps font sizes independent of the screen the test runs on.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestDiskFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_diskfaults.moc"
