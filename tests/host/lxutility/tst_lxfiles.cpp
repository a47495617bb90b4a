// SPDX-License-Identifier: Apache-2.0
#include "hostapi/lxutility/lxutility.h"
#include "lxutility/lxappdatapath.h"

#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

LxWString w(const QString &text)
{
    return text.toStdU16String();
}

} // namespace

class tst_LxFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void existenceChecks_data();
    void existenceChecks();
    void createAllDirectoryMakesEveryParent();
    void businessPathEndsInSeparator_data();
    void businessPathEndsInSeparator();
    void machineIdIsStableAndNotTheRawId();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_LxFiles::init()
{
    // Replacing the old object also deletes the folder of the previous test.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Opening for writing is enough to create the file, which stays empty.
    QFile file(m_dir->filePath("file.xml"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(QDir(m_dir->path()).mkdir("folder"));
}

void tst_LxFiles::cleanup()
{
    LxUtility::AppDataPath::SetBusinessPath(QString());
}

void tst_LxFiles::existenceChecks_data()
{
    QTest::addColumn<QString>("path"); // relative to the temporary folder; "" stays empty
    QTest::addColumn<bool>("file");
    QTest::addColumn<bool>("folder");
    QTest::newRow("a file") << "file.xml" << true << false;
    QTest::newRow("a folder") << "folder" << false << true;
    QTest::newRow("a folder with separator") << "folder/" << false << true;
    QTest::newRow("nothing there") << "missing.xml" << false << false;
    QTest::newRow("empty path") << "" << false << false;
}

// The two checks exclude each other: a folder does not count as an existing file, nor a file as a
// folder.
void tst_LxFiles::existenceChecks()
{
    QFETCH(QString, path);
    QFETCH(bool, file);
    QFETCH(bool, folder);
    // filePath of an empty name gives the temporary folder itself, which exists, so the empty path
    // has to be passed on separately.
    const LxWString full = path.isEmpty() ? LxWString() : w(m_dir->filePath(path));
    QCOMPARE(LxUtility::ufile::FileExist(full), file);
    QCOMPARE(LxUtility::ufile::CheckDirectoryExist(full), folder);
}

void tst_LxFiles::createAllDirectoryMakesEveryParent()
{
    const QString deep = m_dir->filePath("a/b/doziredera/channeltip/");
    QVERIFY(LxUtility::ufile::CreateAllDirectory(w(deep)));
    QVERIFY(QFileInfo(deep).isDir());
    // Creating a folder that is already there counts as success.
    QVERIFY(LxUtility::ufile::CreateAllDirectory(w(deep)));
    // A plain file stands where a parent folder would have to be, so this has to fail.
    QVERIFY(!LxUtility::ufile::CreateAllDirectory(w(m_dir->filePath("file.xml/sub"))));
    QVERIFY(!LxUtility::ufile::CreateAllDirectory(LxWString()));
}

void tst_LxFiles::businessPathEndsInSeparator_data()
{
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("expected"); // empty: the default
    QTest::newRow("set without separator") << "/data/business" << "/data/business/";
    QTest::newRow("set with separator") << "/data/business/" << "/data/business/";
    QTest::newRow("unset") << "" << "";
}

void tst_LxFiles::businessPathEndsInSeparator()
{
    QFETCH(QString, set);
    QFETCH(QString, expected);
    LxUtility::AppDataPath::SetBusinessPath(set);
    const QString path = QString::fromStdU16String(LxUtility::AppDataPath::GetBusinessPath());
    // The default path depends on the machine, so just its form is checked: absolute and ending in
    // a separator.
    if (expected.isEmpty()) {
        QVERIFY(QDir::isAbsolutePath(path));
        QVERIFY(path.endsWith('/'));
    } else {
        QCOMPARE(path, expected);
    }
}

// The id has 32 characters, is the same on a second call and does not contain the first eight
// characters of the system's own id.
void tst_LxFiles::machineIdIsStableAndNotTheRawId()
{
    const std::string mid = LxUtility::minfo::getMid();
    QCOMPARE(mid.size(), std::size_t(32));
    QCOMPARE(LxUtility::minfo::getMid(), mid);
    const QByteArray raw = QSysInfo::machineUniqueId();
    // Some systems give no id. The check is left out then, because an empty byte string is
    // contained in any other.
    if (!raw.isEmpty())
        QVERIFY(!QByteArray::fromStdString(mid).contains(raw.left(8)));
}

QTEST_MAIN(tst_LxFiles)
#include "tst_lxfiles.moc"
