// SPDX-License-Identifier: Apache-2.0
#include "hostapi/lxutility/lxxmldocument.h"
#include "hostapi/lxutility/lxxmlelement.h"

#include "scratchdisk.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Tests the XML document and element classes by building small trees, sending them through text
// and files, and looking at what comes back. Trees made in code enter a document through loadTree,
// since the save and load calls work on a document's own content. For reading, Qt's
// QXmlStreamReader is the yardstick: dump and dumpByQt put both results into the same one-line
// form, so a plain text comparison is enough. For saving, the tests damage the conditions
// (folders, permissions, a full disk) and check that earlier files keep their bytes. The files go
// into the temporary folder that init makes afresh before a test or data row runs.
LxWString w(const QString &text)
{
    return text.toStdU16String();
}

QString q(const LxWString &text)
{
    return QString::fromStdU16String(text);
}

// A file that cannot be opened reads as empty bytes, the same as an empty file. The callers look
// for content that is not empty, so a vanished file still fails their checks.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY and QCOMPARE return from this helper only. The test is marked as failed, but the calling
// function goes on. The file is closed, and so flushed, when the QFile goes out of scope, which
// lets the caller read the path at once.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A root "remind" holding one "item" with the given attribute value between two fixed neighbours.
std::unique_ptr<LxXmlElement> remindWith(const QString &value)
{
    // The item is made with new and not deleted here; after addChild it is left to the root. The
    // caller holds just the root and has to keep it alive while it uses any raw pointer into the
    // tree.
    auto root = std::make_unique<LxXmlElement>(u"remind");
    auto *item = new LxXmlElement(u"item");
    item->setAttribute(u"uid", u"42");
    item->setAttribute(u"propertyTag", w(value));
    item->setAttribute(u"month", u"1");
    root->addChild(item);
    return root;
}

// The tree as one line, "name[attribute=value,...](children)", for comparing two readers.
QString dump(const LxXmlElement &element)
{
    // Attributes are listed by index, so a change of order shows up as a difference, not only a
    // change of value. Children are appended by recursion: <r a="1"><b/></r> becomes
    // r[a=1](b[]()).
    QStringList attributes;
    for (int i = 0; i < element.attributeCount(); ++i)
        attributes << q(element.attributeName(i)) + QLatin1Char('=') + q(element.attributeValue(i));
    QString children;
    for (int i = 0; i < element.childCount(); ++i)
        children += dump(*element.child(i));
    // One arg call with three texts fills the markers in a single pass. Chained calls would look
    // for markers again in the text already put in, and an attribute value holding "%3" would
    // spoil the line.
    return QStringLiteral("%1[%2](%3)").arg(q(element.name()), attributes.join(QLatin1Char(',')), children);
}

// The same line straight from Qt's reader; empty for a document it refuses.
QString dumpByQt(QXmlStreamReader &reader)
{
    // With namespace processing on, Qt's reader refuses a prefix that is not declared, such as the
    // one in <a:r x:y="1"/>. With it off, colons are plain parts of a name, and qualifiedName
    // gives the full name.
    reader.setNamespaceProcessing(false);
    QString line;
    // Nesting comes from the order of tokens, without recursion: a start tag writes the opening
    // part, its children follow, and the end tag writes the closing bracket. Text, comments, CDATA
    // and instructions add nothing, just as dump has no place for them.
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            QStringList attributes;
            for (const QXmlStreamAttribute &attribute : reader.attributes())
                attributes << attribute.qualifiedName().toString() + QLatin1Char('=') + attribute.value().toString();
            line += QStringLiteral("%1[%2](").arg(reader.qualifiedName().toString(), attributes.join(QLatin1Char(',')));
        } else if (token == QXmlStreamReader::EndElement) {
            line += QLatin1Char(')');
        }
    }
    // An error may come after much of the line is built, as in <r/><r/>, where the first root is
    // already written. The partial line is thrown away, so an empty result means refusal; an
    // accepted document has a root and never gives an empty line.
    return reader.hasError() ? QString() : line;
}

// saveToFile writes what the document holds, so a tree goes into a document through its text.
bool loadTree(LxXmlDocument &document, const LxXmlElement &root)
{
    LxWString text;
    // The && stops at a tree whose text could not be written, so loadFromString does not run on
    // whatever the failed call left in text.
    return LxXmlDocument::saveToWString(&root, text) && document.loadFromString(text);
}

} // namespace

// QtTest runs the private slots as tests. A slot with the suffix _data is not a test itself but
// fills the rows for the slot of the same name, so the two names must change together.
class tst_LxXml : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this by its name before each test function, and again before each data row, so
    // files from one row cannot influence the next.
    void init();

    void attributesKeepTheOrderFirstSet();
    void hostileAttributeTextsRoundTrip_data();
    void hostileAttributeTextsRoundTrip();
    void textsXmlCannotCarryAreRefused_data();
    void textsXmlCannotCarryAreRefused();
    void savedFileIsUtf8WithDeclaration();

    void readsAsQtReads_data();
    void readsAsQtReads();
    void unloadableFilesFail_data();
    void unloadableFilesFail();
    void elementByPath_data();
    void elementByPath();

    void failedSaveLeavesOldFileWhole_data();
    void failedSaveLeavesOldFileWhole();
    void fullDiskLeavesOldFileWhole();

private:
    // Held by pointer so that init can put a new folder in its place. The assignment destroys the
    // previous QTemporaryDir, which deletes its folder with the files in it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_LxXml::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_LxXml::attributesKeepTheOrderFirstSet()
{
    LxXmlElement item(u"item");
    // The names are deliberately not in alphabetical order: a container that sorts them would give
    // interval, propertyTag, uid, validTagDate and fail the comparison below.
    for (const char16_t *name : {u"uid", u"propertyTag", u"validTagDate", u"interval"})
        item.setAttribute(name, u"x");
    // Setting a name again must replace the value where it stands. Removing and appending would
    // move propertyTag to the end, and adding would give a fifth name.
    item.setAttribute(u"propertyTag", u"second value");

    LxWString text;
    QVERIFY(LxXmlDocument::saveToWString(&item, text));
    LxXmlDocument document;
    QVERIFY(document.loadFromString(text));
    const QString path = m_dir->filePath("order.xml");
    QVERIFY(document.saveToFile(w(path)));
    QVERIFY(document.loadFromFile(w(path)));

    // The names are read from the tree that has been through text and a file, so the order has to
    // survive the writer and both load calls, not just setAttribute.
    const LxXmlElement *loaded = document.elementByPath(u"item");
    QVERIFY(loaded);
    QStringList names;
    for (int i = 0; i < loaded->attributeCount(); ++i)
        names << q(loaded->attributeName(i));
    QCOMPARE(names, QStringList({"uid", "propertyTag", "validTagDate", "interval"}));
    QCOMPARE(q(loaded->attribute(u"propertyTag")), u"second value");
    // A missing attribute reads as an empty text, the same as one set to an empty value. Code that
    // must tell the two apart has to go through the attribute names.
    QVERIFY(loaded->attribute(u"missing").empty());
}

void tst_LxXml::hostileAttributeTextsRoundTrip_data()
{
    QTest::addColumn<QString>("value");
    // Both kinds of quote are in one value, so choosing the other delimiter is not enough; the
    // writer has to escape at least one of them.
    QTest::newRow("quotes") << QStringLiteral("a\"b'c\"");
    QTest::newRow("markup") << QStringLiteral("<item uid=\"1\"/> & </remind>");
    // The ampersands must be escaped in turn. Written as they are, &amp; would come back as a
    // single &, and &bogus; would make the document unreadable.
    QTest::newRow("entity lookalikes") << QStringLiteral("&amp; &#10; &lt; &bogus;");
    QTest::newRow("cdata end") << QStringLiteral("]]>");
    // XML readers turn a literal tab or line break in an attribute value into a blank, and \r\n
    // into one line break before that. These characters survive only when written as character
    // references.
    QTest::newRow("line breaks and tabs") << QStringLiteral("a\nb\r\nc\rd\te");
    QTest::newRow("blanks kept") << QStringLiteral("  two  blanks  ");
    // The last character lies outside the 16-bit range: two units in the UTF-16 text, four bytes
    // in the UTF-8 file. Treating the units one by one would split it.
    QTest::newRow("non-ascii") << QStringLiteral(u"sommer_\u00e9t\u00e9_\u590f\u5929_\U0001F600");
    QTest::newRow("empty") << QString();
}

void tst_LxXml::hostileAttributeTextsRoundTrip()
{
    QFETCH(QString, value);
    const auto root = remindWith(value);

    // The value is checked twice, first after the trip through a string and then after the trip
    // through a file, so a failure tells which of the two lost it.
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
    // The exact count and the two neighbours catch a value that ends its quotes early and spills
    // over into further attributes, or swallows the one after it.
    QCOMPARE(item->attributeCount(), 3);
    QCOMPARE(q(item->attribute(u"uid")), u"42");
    QCOMPARE(q(item->attribute(u"propertyTag")), value);
    QCOMPARE(q(item->attribute(u"month")), u"1");
}

void tst_LxXml::textsXmlCannotCarryAreRefused_data()
{
    QTest::addColumn<QString>("value");
    // XML 1.0 has no form for these three, not even as a character reference: U+0001 is a
    // forbidden control character, 0xD800 is half of a surrogate pair without its partner, and
    // U+FFFE is excluded by name. The writer has to report failure rather than drop or replace
    // them.
    QTest::newRow("control character") << QStringLiteral("a") + QChar(0x01) + QStringLiteral("b");
    QTest::newRow("lone surrogate") << QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    QTest::newRow("non-character") << QStringLiteral("a") + QChar(0xFFFE) + QStringLiteral("b");
}

void tst_LxXml::textsXmlCannotCarryAreRefused()
{
    QFETCH(QString, value);
    LxWString text;
    // The temporary tree lives until the whole expression is done, so the raw pointer from get()
    // stays valid during the call.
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
    // The letter must be in the file as its two UTF-8 bytes. A character reference such as &#xE9;
    // would load just as well but fails here.
    QVERIFY(bytes.contains("\xc3\xa9"));
}

// Whatever form a document has, the tree is the one Qt's reader sees in it, and a document Qt's
// reader refuses does not load.
void tst_LxXml::readsAsQtReads_data()
{
    QTest::addColumn<QByteArray>("document"); // UTF-8 unless it says otherwise
    // The rows carry no expected result, because the test asks Qt's reader while it runs. The
    // parameter is a QByteArray, so a plain literal ends at its first null byte; a document with
    // null bytes must be passed with its length.
    const auto row = [](const char *name, const QByteArray &document) { QTest::newRow(name) << document; };
    row("written form", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<remind>\n    <item uid=\"1\" tag=\"a_2\"/>\n"
                        "    <item uid=\"2\"/>\n</remind>\n");
    row("no declaration, other blanks", "\r\n<remind\t\r\n>\t<item  uid = '1'\n/></remind  >\r\n");
    row("declaration without encoding", "<?xml version=\"1.0\"?><r a=\"1\"/>");
    row("declaration in lower case", "<?xml version=\"1.0\" encoding=\"utf-8\"?><r a=\"1\"/>");
    row("declaration after a blank", " <?xml version=\"1.0\"?><r/>");
    row("byte-order mark", "\xef\xbb\xbf<r a=\"1\"/>");
    row("named references", "<r a=\"&lt;&gt;&amp;&quot;&apos;\" b='\"' c=\"'\"/>");
    // Decimal, hexadecimal and zero-padded forms together: &#x41; and &#0065; both mean the letter
    // A. The first three are the blanks that stay as they are when written as references.
    row("character references", "<r a=\"&#9;&#10;&#13;&#x41;&#0065;&#x1F600;&#xe9;\"/>");
    row("reference to no character", "<r a=\"&#0;\"/>");
    row("reference to half a pair", "<r a=\"&#xD800;\"/>");
    row("reference out of range", "<r a=\"&#x110000;\"/>");
    row("reference to U+FFFE", "<r a=\"&#xFFFE;\"/>");
    row("reference to a C1 control", "<r a=\"&#x85;\"/>");
    row("upper-case X reference", "<r a=\"&#X41;\"/>");
    row("undefined entity", "<r a=\"&nope;\"/>");
    row("bare ampersand", "<r a=\"a & b\"/>");
    // The counterpart to the row of character references: here the tab and the line breaks stand
    // literally in the value, where XML turns them into blanks.
    row("blanks inside a value", "<r a=\"a\tb\nc\r\nd\"/>");
    row("markup inside a value", "<r a=\"a<b\"/>");
    row("greater-than inside a value", "<r a=\"a>b]]>\"/>");
    row("non-ascii values", "<r a=\"\xc3\xa9\xe5\xa4\x8f\xf0\x9f\x98\x80\" b=\"\xc2\x85\"/>");
    row("non-ascii names", "<r\xc3\xa9 \xe5\xa4\x8f=\"1\"/>");
    row("names with colons", "<a:r x:y=\"1\"/>");
    row("names with dots and dashes", "<r.a-b _c.d-e=\"1\"><r.a-b/></r.a-b>");
    QByteArray manyNames = "<r>";
    for (int element = 0; element < 3; ++element) {
        manyNames += "<a";
        // 7 and 40 share no factor, so the formula reaches all 40 names once per element, without
        // a duplicate, in an order shifted by the element number: n0, n7, n14 for the first and
        // n1, n8, n15 for the second. The same names thus return at other positions.
        for (int name = 0; name < 40; ++name)
            manyNames += " n" + QByteArray::number((name * 7 + element) % 40) + "=\"" + QByteArray::number(element) + "\"";
        manyNames += "/>";
    }
    row("more attribute names than a read keeps made once", manyNames + "</r>");
    row("duplicate attribute", "<r a=\"1\" a=\"2\"/>");
    row("no blank between attributes", "<r a=\"1\"b=\"2\"/>");
    row("unquoted value", "<r a=1/>");
    row("mismatched end tag", "<r><a></b></r>");
    row("end tag with attribute", "<r></r a=\"1\">");
    row("text between elements", "<r>text<a/>more</r>");
    row("comment and instruction", "<!-- c --><r><?pi x?><!-- d --><a/></r><!-- e -->");
    row("cdata", "<r><![CDATA[<a/>]]></r>");
    row("internal entity", "<!DOCTYPE r [<!ENTITY e \"x&#38;y\">]><r a=\"&e;\"/>");
    row("two roots", "<r/><r/>");
    row("trailing text", "<r/>x");
    row("cut short", "<r><a b=\"1");
    row("Latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xe9\"/>");
    row("invalid UTF-8", "<r a=\"\xff\"/>");
    // The length is needed because of the null bytes: 2 bytes of byte-order mark and 10 characters
    // of 2 bytes make 22.
    row("UTF-16", QByteArray("\xff\xfe<\0r\0 \0a\0=\0\"\0\xe9\0\"\0/\0>\0", 22));
}

void tst_LxXml::readsAsQtReads()
{
    QFETCH(QByteArray, document);
    // The checks return from the lambda only, so a mismatch in the file half does not keep the
    // string half from running. Loading must succeed exactly when Qt's line is not empty.
    const auto compareTrees = [](const LxXmlDocument &loaded, bool isLoaded, const QString &expected) {
        QCOMPARE(isLoaded, !expected.isEmpty());
        // The root's name is taken from the expected line, up to the first bracket: "r[a=1]()"
        // gives "r". When both sides refuse the document there is no tree to compare.
        if (isLoaded)
            QCOMPARE(dump(*loaded.elementByPath(w(expected.section(u'[', 0, 0)))), expected);
    };
    const QString path = m_dir->filePath("any.xml");
    writeAll(path, document);
    // This reader gets the raw bytes, so Qt also settles the encoding from the byte-order mark or
    // the declaration, the same task loadFromFile has.
    QXmlStreamReader bytesReader(document);
    LxXmlDocument fromFile;
    const bool fileLoaded = fromFile.loadFromFile(w(path));
    compareTrees(fromFile, fileLoaded, dumpByQt(bytesReader));

    // Bytes that are not UTF-8 become replacement characters here, so the Latin-1 and UTF-16 rows
    // hold a different text than their file. That is why a second reader works out a new
    // expectation from this text.
    const QString text = QString::fromUtf8(document);
    QXmlStreamReader textReader(text);
    LxXmlDocument fromString;
    const bool stringLoaded = fromString.loadFromString(w(text));
    compareTrees(fromString, stringLoaded, dumpByQt(textReader));
}

void tst_LxXml::unloadableFilesFail_data()
{
    QTest::addColumn<QByteArray>("content");
    // Tells the first two rows apart: both have empty content, but one has no file at all and the
    // other a file of zero bytes.
    QTest::addColumn<bool>("create");
    QTest::newRow("missing") << QByteArray() << false;
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("cut short") << QByteArray("<?xml version=\"1.0\"?>\n<remind>\n  <item uid=\"4") << true;
    QTest::newRow("unclosed root") << QByteArray("<remind><item uid=\"4\"/>") << true;
    QTest::newRow("plain text") << QByteArray("uid=42 month=1\n") << true;
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 11) << true;
    QTest::newRow("two roots") << QByteArray("<remind/><remind/>") << true;
    QTest::newRow("undefined entity") << QByteArray("<remind a=\"&nope;\"/>") << true;
    // UTF-7 decodes "+240" to a lone surrogate, a text the writer could never write back.
    QTest::newRow("decodes to a text that cannot be saved")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n<remind><item validTagDate=\"20+240115\"/></remind>")
        << true;
    // The tags match and the document is well formed, so its depth of 5000 elements is the only
    // ground for refusing it.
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
    // A good tree is loaded first, so that the last check means something: a failed load has to
    // drop the earlier tree, not leave it in place as if it came from the file.
    QVERIFY(document.loadFromString(u"<remind/>"));
    QVERIFY(!document.loadFromFile(w(path)));
    QVERIFY(!document.elementByPath(u"remind"));
}

void tst_LxXml::elementByPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expectedId"); // empty: no element
    QTest::newRow("root by its name") << "remind" << "root";
    // The document has two item children; the first in document order is the one returned.
    QTest::newRow("down by names") << "remind/item" << "first item";
    QTest::newRow("deeper") << "remind/group/entry" << "entry";
    QTest::newRow("wrong root name") << "history" << "";
    // A path starts with the root's own name, so a child is not found by its name alone.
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
    // No element and an element without an id both give an empty text here, so an element that a
    // row expects to find needs an id in the document above.
    QCOMPARE(element ? q(element->attribute(u"id")) : QString(), expectedId);
}

void tst_LxXml::failedSaveLeavesOldFileWhole_data()
{
    QTest::addColumn<QString>("target"); // relative to the temporary folder
    QTest::addColumn<QString>("value");
    // The folder holds a file, so it cannot simply be replaced by the saved document.
    QTest::newRow("target is a folder") << "folder.xml" << "new";
    QTest::newRow("folder missing") << "missing/history.xml" << "new";
    QTest::newRow("folder not writable") << "locked/history.xml" << "new";
    // The one row whose target is an existing, writable file: the refusal has to come before the
    // old content is touched.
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
    // Must come after the folders are made and before "locked" loses its write permission, or the
    // files could not be created.
    for (const QString &file : oldFiles)
        writeAll(m_dir->filePath(file), oldContent);
    QVERIFY(QFile::setPermissions(m_dir->filePath("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Permission bits do not bind the root user, so for root the save into "locked" would succeed
    // and the row would prove nothing.
    if (target.startsWith("locked") && geteuid() == 0)
        QSKIP("permissions do not stop root");

    LxXmlDocument document;
    QVERIFY(document.loadFromString(u"<remind/>"));
    // The value is set straight on the loaded tree, as loadTree would already refuse U+0002 and
    // the save would not be reached.
    document.elementByPath(u"remind")->setAttribute(u"v", w(value));
    const bool saved = document.saveToFile(w(m_dir->filePath(target)));
    // Restored before the checks, because a failing check leaves the function at once, and the
    // temporary folder could then not delete what is in "locked".
    QFile::setPermissions(m_dir->filePath("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QVERIFY(!saved);
    QVERIFY(!document.saveError().empty());
    for (const QString &file : oldFiles)
        QCOMPARE(readAll(m_dir->filePath(file)), oldContent);
    // The listing also shows that no half-written file is left beside the old one. Folders are not
    // listed under QDir::Files, so folder.xml and locked do not appear.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList({"old.xml"}));
    QCOMPARE(QDir(m_dir->filePath("locked")).entryList(QDir::Files), QStringList({"history.xml"}));
}

// The last bytes, written from the file's buffer as it is committed, do not fit on the disk: the
// save fails with the system's reason, and the old file stays whole.
void tst_LxXml::fullDiskLeavesOldFileWhole()
{
    ScratchDisk disk(m_dir->filePath(QStringLiteral("disk")), 64 * 1024);
    QVERIFY_SCRATCH_DISK(disk);
    const QString path = disk.path() + QStringLiteral("/history.xml");
    const QByteArray oldContent("<remind><item uid=\"1\"/></remind>");
    // The old file has to be written before fill takes the remaining space.
    writeAll(path, oldContent);
    QVERIFY(disk.fill());
    LxXmlDocument document;
    QVERIFY(document.loadFromString(u"<remind><item uid=\"2\"/></remind>"));

    QVERIFY(!document.saveToFile(w(path)));
    QCOMPARE(q(document.saveError()), QStringLiteral("No space left on device"));
    QCOMPARE(readAll(path), oldContent);
    QCOMPARE(QDir(disk.path()).entryList(QDir::Files), QStringList({"filler", "history.xml"}));

    // The same document is saved again once there is room: the failed attempt must not have harmed
    // its tree, and a successful save clears the earlier error text.
    disk.release();
    QVERIFY(document.saveToFile(w(path)));
    QCOMPARE(q(document.saveError()), QString());
    QVERIFY(readAll(path).contains("uid=\"2\""));
}

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included below it
// for the test to link.
QTEST_MAIN(tst_LxXml)
#include "tst_lxxml.moc"
