/*
 * Checks how XML trees are built, written, read back and searched, and above all what happens when
 * a text, a file or a save is bad. A tree made by hand is turned into text and loaded into a
 * document, since saving to a file works on what a document holds. Round trips then compare
 * attribute values after a pass through a string and after one through a file. The tests write
 * inside a temporary folder that is replaced before each of them.
 */
#include "hostapi/lxutility/lxxmldocument.h"
#include "hostapi/lxutility/lxxmlelement.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Copies the UTF-16 units as they are, lone surrogates included, so the refusal tests can hand one
// to the writer.
LxWString w(const QString &text)
{
    return text.toStdU16String();
}

QString q(const LxWString &text)
{
    return QString::fromStdU16String(text);
}

// A missing file and an empty one both give an empty array, so comparisons with old content need
// content that is not empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The folder must exist already. A failed check marks the running test as failed but returns from
// this helper only, so the caller goes on.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A root "remind" holding one "item" with the given attribute value between two fixed neighbours.
std::unique_ptr<LxXmlElement> remindWith(const QString &value)
{
    auto root = std::make_unique<LxXmlElement>(u"remind");
    auto *item = new LxXmlElement(u"item");
    // The neighbours on both sides show whether a value has broken out of its quotes and damaged
    // what stands next to it.
    item->setAttribute(u"uid", u"42");
    item->setAttribute(u"propertyTag", w(value));
    item->setAttribute(u"month", u"1");
    root->addChild(item);
    return root;
}

// saveToFile writes what the document holds, so a tree goes into a document through its text.
bool loadTree(LxXmlDocument &document, const LxXmlElement &root)
{
    // If the text cannot be made, the && stops there and the document is left as it was.
    LxWString text;
    return LxXmlDocument::saveToWString(&root, text) && document.loadFromString(text);
}

} // namespace

class tst_LxXml : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void attributesKeepTheOrderFirstSet();
    void hostileAttributeTextsRoundTrip_data();
    void hostileAttributeTextsRoundTrip();
    void textsXmlCannotCarryAreRefused_data();
    void textsXmlCannotCarryAreRefused();
    void savedFileIsUtf8WithDeclaration();

    void unloadableFilesFail_data();
    void unloadableFilesFail();
    void elementByPath_data();
    void elementByPath();

    void failedSaveLeavesOldFileWhole_data();
    void failedSaveLeavesOldFileWhole();

private:
    // Holds the folder of the current test; assigning a new one deletes the old one with its
    // files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before each test function and each data row, so no row sees files left by
// another.
void tst_LxXml::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_LxXml::attributesKeepTheOrderFirstSet()
{
    LxXmlElement item(u"item");
    for (const char16_t *name : {u"uid", u"propertyTag", u"validTagDate", u"interval"})
        item.setAttribute(name, u"x");
    // Setting an attribute again must replace its value and keep its place: propertyTag stays
    // second.
    item.setAttribute(u"propertyTag", u"second value");

    LxWString text;
    QVERIFY(LxXmlDocument::saveToWString(&item, text));
    LxXmlDocument document;
    QVERIFY(document.loadFromString(text));
    const QString path = m_dir->filePath("order.xml");
    QVERIFY(document.saveToFile(w(path)));
    // Loading back into the same document replaces its content, so the checks below see what was
    // in the file.
    QVERIFY(document.loadFromFile(w(path)));

    const LxXmlElement *loaded = document.elementByPath(u"item");
    QVERIFY(loaded);
    QStringList names;
    for (int i = 0; i < loaded->attributeCount(); ++i)
        names << q(loaded->attributeName(i));
    QCOMPARE(names, QStringList({"uid", "propertyTag", "validTagDate", "interval"}));
    QCOMPARE(q(loaded->attribute(u"propertyTag")), u"second value");
    // Asking for an attribute that is not there gives an empty text and not an error.
    QVERIFY(loaded->attribute(u"missing").empty());
}

void tst_LxXml::hostileAttributeTextsRoundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("quotes") << QStringLiteral("a\"b'c\"");
    QTest::newRow("markup") << QStringLiteral("<item uid=\"1\"/> & </remind>");
    // The ampersand itself has to be escaped, or &amp; would come back as a bare & and &bogus;
    // would not parse at all.
    QTest::newRow("entity lookalikes") << QStringLiteral("&amp; &#10; &lt; &bogus;");
    QTest::newRow("cdata end") << QStringLiteral("]]>");
    // An XML parser turns raw line breaks and tabs in an attribute into blanks, so these survive
    // only if written as character references.
    QTest::newRow("line breaks and tabs") << QStringLiteral("a\nb\r\nc\rd\te");
    QTest::newRow("blanks kept") << QStringLiteral("  two  blanks  ");
    QTest::newRow("non-ascii") << QStringLiteral(u"sommer_\u00e9t\u00e9_\u590f\u5929_\U0001F600");
    QTest::newRow("empty") << QString();
}

void tst_LxXml::hostileAttributeTextsRoundTrip()
{
    QFETCH(QString, value);
    const auto root = remindWith(value);

    // Two passes: tree to text to document, then document to file to a second document. Checking
    // after each tells which one lost the value.
    LxXmlDocument fromString;
    QVERIFY(loadTree(fromString, *root));
    const LxXmlElement *item = fromString.elementByPath(u"remind/item");
    QVERIFY(item);
    QCOMPARE(q(item->attribute(u"propertyTag")), value);

    const QString path = m_dir->filePath("hostile.xml");
    QVERIFY(fromString.saveToFile(w(path)));
    LxXmlDocument fromFile;
    QVERIFY(fromFile.loadFromFile(w(path)));
    item = fromFile.elementByPath(u"remind/item");
    QVERIFY(item);
    // Still three attributes: no part of the value was read as another one.
    QCOMPARE(item->attributeCount(), 3);
    QCOMPARE(q(item->attribute(u"uid")), u"42");
    QCOMPARE(q(item->attribute(u"propertyTag")), value);
    QCOMPARE(q(item->attribute(u"month")), u"1");
}

// XML 1.0 has no way to write these two, not even as character references, so the writer has to
// refuse them instead of escaping them.
void tst_LxXml::textsXmlCannotCarryAreRefused_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("control character") << QStringLiteral("a") + QChar(0x01) + QStringLiteral("b");
    QTest::newRow("lone surrogate") << QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
}

void tst_LxXml::textsXmlCannotCarryAreRefused()
{
    QFETCH(QString, value);
    LxWString text;
    QVERIFY(!LxXmlDocument::saveToWString(remindWith(value).get(), text));
}

void tst_LxXml::savedFileIsUtf8WithDeclaration()
{
    LxXmlDocument document;
    QVERIFY(loadTree(document, *remindWith(QStringLiteral(u"\u00e9"))));
    const QString path = m_dir->filePath("utf8.xml");
    QVERIFY(document.saveToFile(w(path)));
    const QByteArray bytes = readAll(path);
    QVERIFY2(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), bytes.constData());
    // These two bytes are é in UTF-8. The character must be written directly; a reference such as
    // &#233; would not match.
    QVERIFY(bytes.contains("\xc3\xa9"));
}

void tst_LxXml::unloadableFilesFail_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("create");
    QTest::newRow("missing") << QByteArray() << false;
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("cut short") << QByteArray("<?xml version=\"1.0\"?>\n<remind>\n  <item uid=\"4") << true;
    QTest::newRow("unclosed root") << QByteArray("<remind><item uid=\"4\"/>") << true;
    QTest::newRow("plain text") << QByteArray("uid=42 month=1\n") << true;
    // The length is given because the bytes end in zeros, where a plain C string would stop.
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 11) << true;
    QTest::newRow("two roots") << QByteArray("<remind/><remind/>") << true;
    QTest::newRow("undefined entity") << QByteArray("<remind a=\"&nope;\"/>") << true;
    // UTF-7 decodes "+240" to a lone surrogate, a text the writer could never write back.
    QTest::newRow("decodes to a text that cannot be saved")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n<remind><item validTagDate=\"20+240115\"/></remind>")
        << true;
    // This text is well formed; it is refused for its depth of 5000 elements alone.
    QTest::newRow("nested too deep") << QByteArray("<a>").repeated(5000) + QByteArray("</a>").repeated(5000) << true;
}

void tst_LxXml::unloadableFilesFail()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, create);
    const QString path = m_dir->filePath("damaged.xml");
    if (create)
        writeAll(path, content);

    LxXmlDocument document;
    // Starts from a document that holds something, to prove that a failed load empties it and does
    // not leave the earlier tree in place.
    QVERIFY(document.loadFromString(u"<remind/>"));
    QVERIFY(!document.loadFromFile(w(path)));
    QVERIFY(!document.elementByPath(u"remind"));
}

// A path starts with the root's own name, and where several children share a name the first one is
// found: remind/item gives the first item, not the second.
void tst_LxXml::elementByPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expectedId"); // empty: no element
    QTest::newRow("root by its name") << "remind" << "root";
    QTest::newRow("down by names") << "remind/item" << "first item";
    QTest::newRow("deeper") << "remind/group/entry" << "entry";
    QTest::newRow("wrong root name") << "history" << "";
    QTest::newRow("child name alone") << "item" << "";
    QTest::newRow("missing child") << "remind/nothing" << "";
    QTest::newRow("empty path") << "" << "";
}

void tst_LxXml::elementByPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expectedId);
    LxXmlDocument document;
    QVERIFY(document.loadFromString(u"<remind id='root'><item id='first item'/><item id='second item'/>"
                                    u"<group><entry id='entry'/></group></remind>"));
    const LxXmlElement *element = document.elementByPath(w(path));
    QCOMPARE(element ? q(element->attribute(u"id")) : QString(), expectedId);
}

void tst_LxXml::failedSaveLeavesOldFileWhole_data()
{
    QTest::addColumn<QString>("target"); // relative to the temporary folder
    QTest::addColumn<QString>("value");
    QTest::newRow("target is a folder") << "folder.xml" << "new";
    QTest::newRow("folder missing") << "missing/history.xml" << "new";
    QTest::newRow("folder not writable") << "locked/history.xml" << "new";
    QTest::newRow("text XML cannot carry") << "old.xml" << QStringLiteral("new") + QChar(0x02);
}

void tst_LxXml::failedSaveLeavesOldFileWhole()
{
    QFETCH(QString, target);
    QFETCH(QString, value);
    const QByteArray oldContent("<remind><item uid=\"1\"/></remind>");
    const QStringList oldFiles{"old.xml", "folder.xml/inside", "locked/history.xml"};
    QVERIFY(QDir(m_dir->path()).mkdir("folder.xml"));
    QVERIFY(QDir(m_dir->path()).mkdir("locked"));
    // The files go in before the folder is locked, as nothing could be created there afterwards.
    for (const QString &file : oldFiles)
        writeAll(m_dir->filePath(file), oldContent);
    // The old file itself stays writable. A save that wrote over it in place would succeed here
    // and so fail the test.
    QVERIFY(QFile::setPermissions(m_dir->filePath("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    if (target.startsWith("locked") && geteuid() == 0)
        QSKIP("permissions do not stop root");

    LxXmlDocument document;
    QVERIFY(document.loadFromString(u"<remind/>"));
    document.elementByPath(u"remind")->setAttribute(u"v", w(value));
    const bool saved = document.saveToFile(w(m_dir->filePath(target)));
    // Access is given back before the checks, because a failing one returns at once and the
    // temporary folder could then not be cleared.
    QFile::setPermissions(m_dir->filePath("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QVERIFY(!saved);
    for (const QString &file : oldFiles)
        QCOMPARE(readAll(m_dir->filePath(file)), oldContent);
    // QDir::Files leaves out the subfolders, so old.xml stands alone unless the failed save left a
    // visible file beside it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList({"old.xml"}));
    QCOMPARE(QDir(m_dir->filePath("locked")).entryList(QDir::Files), QStringList({"history.xml"}));
}

QTEST_MAIN(tst_LxXml)
#include "tst_lxxml.moc"
