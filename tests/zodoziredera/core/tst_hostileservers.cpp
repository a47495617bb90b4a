// SPDX-License-Identifier: Apache-2.0
#include "gzipbomb.h"
#include "rawhttpserver.h"
#include "popupimages.h"
#include "testpictures.h"
#include "tipanswers.h"
#include "tipcycletestmain.h"
#include "tipcycletest.h"

#include "hostapi/kuifw/kuilabelwidget.h"
#include "kuifw/lxhttpsettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <optional>

namespace {

// Looked up with contains() and count() on the list of log lines, which compare whole lines, so
// this text must equal the module's line to the last character.
const QString ContentFailedLine = QStringLiteral("ZgNotifyChannelTipMgr::on_tipcontent_response: tip content response failed.");

QString shownBackground(KuiFrameWindow *popup)
{
    return popup->backgroundImage();
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // The fixed seed yields the same bytes on every run, so a failing row can be repeated.
    QRandomGenerator generator(10);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives this text and not an empty array: the "empty" row of the
    // damaged cache files expects no bytes, and would otherwise also pass if the file had been
    // deleted.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("no such file");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // WriteOnly alone truncates in Qt, so no tail of longer old content survives. A short or
    // failed write returns a count other than bytes.size(), and an empty array succeeds as 0 == 0.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString todayAtUtcPlus8()
{
    // The 28,800 seconds are added to UTC, so the machine's own time zone plays no part: 17:30 UTC
    // on 31 December already gives 1 January.
    return QDateTime::currentDateTimeUtc().addSecs(8 * 3600).toString(QStringLiteral("yyyyMMdd"));
}

// The value of key as the server decoded it, and the keys in the order they came.
QString decodedValue(const QUrlQuery &query, const QString &key)
{
    // FullyDecoded turns every escape back into its character, such as %23 into #. The default
    // decoding may leave some escapes standing, and the comparisons with the original texts would
    // then fail.
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

QStringList keysOf(const QUrlQuery &query)
{
    QStringList keys;
    // queryItems() keeps duplicates and order, so a value that breaks out of its place and adds a
    // second key becomes visible in this list.
    for (const auto &item : query.queryItems())
        keys.append(item.first);
    return keys;
}

QByteArray okHead(const QByteArray &headers)
{
    // Each header handed in must bring its own line end; the last one added here is the empty line
    // that closes the head.
    return "HTTP/1.1 200 OK\r\n" + headers + "\r\n";
}

// Answers whose body the server's close cuts at its middle, framed in each way a server may.
void addCutAnswerRows(const QByteArray &body)
{
    // The column is declared here, so callers may add further rows after this call but must not
    // declare "wire" again.
    QTest::addColumn<QByteArray>("wire");

    const QByteArray half = body.left(body.size() / 2);
    // The chunk is complete and its size, in hexadecimal, is true: 100 bytes are announced as 64.
    // What is missing is the chunk of size zero that ends a chunked body.
    const QByteArray chunked = okHead("Transfer-Encoding: chunked\r\n") + QByteArray::number(half.size(), 16) + "\r\n"
                               + half + "\r\n";
    QTest::newRow("shorter than its Content-Length")
        << okHead("Content-Length: " + QByteArray::number(body.size()) + "\r\n") + half;
    // Qt 6.4 takes this body for a whole one: what reads it must see that it is not.
    QTest::newRow("chunked, cut between two chunks") << chunked;
    // Here the chunk announces the size of the whole body while only half of it follows, so the
    // connection closes inside the chunk.
    QTest::newRow("chunked, cut inside a chunk")
        << okHead("Transfer-Encoding: chunked\r\n") + QByteArray::number(body.size(), 16) + "\r\n" + half;
}

// The ways a server keeps an answer from being had, each past a bound of the host's HTTP manager.
enum class Hostility {
    // Not among the rows of addHostileRows(): both data functions add it under a name of their
    // own, and both tests shorten the deadline for it.
    Trickle,
    GzipBomb,
    BrotliBomb,
    EndlessHeaderLine,
    EndlessHeaderFields,
    ContinueFlood,
    CodingNotOffered,
};

void serveHostile(RawHttpServer &server, Hostility hostility, const QByteArray &goodBody)
{
    // There is no default branch, so a compiler that checks switches over enums can point out a
    // new enumerator that has no case here.
    switch (hostility) {
    case Hostility::Trickle:
        return server.trickle(20);
    case Hostility::GzipBomb:
        // 1 << 30 is 1,073,741,824 zero bytes once unpacked, while the compressed form sent is a
        // small fraction of that. A bound on the bytes received would therefore not be enough.
        return server.answerWith(gzipOfZeros(qint64(1) << 30), QByteArrayLiteral("Content-Encoding: gzip\r\n"));
    case Hostility::BrotliBomb:
        return server.answerWith(brotliOfZeros(qint64(64) << 20), QByteArrayLiteral("Content-Encoding: br\r\n"));
    case Hostility::EndlessHeaderLine:
        // The repeated piece holds no line break, so this one header line never ends.
        return server.answerEndlessly("HTTP/1.1 200 OK\r\nX-Long: ", QByteArray(4096, 'a'));
    case Hostility::EndlessHeaderFields:
        // Each field is complete and 8 bytes long, 4,096 bytes for each piece of 512. The empty
        // line that would end the head never comes, so a bound on a single line does not help
        // here.
        return server.answerEndlessly("HTTP/1.1 200 OK\r\n", QByteArray("X-F: 1\r\n").repeated(512));
    case Hostility::ContinueFlood:
        // A 1xx answer is only interim and a final one has to follow. Each piece holds 160 whole
        // interim answers, 4,000 bytes, and no final one is ever sent.
        return server.answerEndlessly({}, QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(160));
    case Hostility::CodingNotOffered:
        // The body itself as it stands, which a manager that took the coding for none would hand on.
        return server.answerWith(goodBody, QByteArrayLiteral("Content-Encoding: zst\r\n"));
    }
}

// The caller must have added the Hostility column first, since Qt Test needs the columns before
// any row.
void addHostileRows()
{
    QTest::newRow("a gibibyte of gzip") << Hostility::GzipBomb;
    QTest::newRow("64 MiB of brotli") << Hostility::BrotliBomb;
    QTest::newRow("a header line without end") << Hostility::EndlessHeaderLine;
    QTest::newRow("header fields without end") << Hostility::EndlessHeaderFields;
    QTest::newRow("100 Continue without end") << Hostility::ContinueFlood;
    QTest::newRow("a coding not offered") << Hostility::CodingNotOffered;
}

// Gives the host's HTTP manager a deadline of its own for one test.
class DeadlineOverride
{
public:
    // The deadline is one static setting, and the destructor puts back the default rather than the
    // value found here. Two of these must therefore not be nested: the end of the inner one would
    // also undo the outer.
    explicit DeadlineOverride(int milliseconds) { LxHttpSettings::setDeadline(milliseconds); }
    ~DeadlineOverride() { LxHttpSettings::setDeadline(LxHttpSettings::kDefaultDeadlineMs); }
};

// Points the module's tips setting elsewhere for one test.
class TipsServerOverride
{
public:
    // The initializer runs before the constructor's body, so the old value is saved before it is
    // overwritten. The tests create this object after the server it points to, so the setting is
    // restored before that server is destroyed.
    explicit TipsServerOverride(const QString &address) : m_saved(qgetenv("ZODOZIREDERA_TIPS_SERVER"))
    {
        qputenv("ZODOZIREDERA_TIPS_SERVER", address.toUtf8());
    }
    ~TipsServerOverride() { qputenv("ZODOZIREDERA_TIPS_SERVER", m_saved); }

private:
    QByteArray m_saved;
};

} // namespace

// Lets the enum travel through addColumn() and QFETCH, which store values as QVariant. The macro
// has to stand at global scope, hence after the unnamed namespace that holds the enum.
Q_DECLARE_METATYPE(Hostility)

// Tips and image servers that misbehave on purpose, through the loaded module: the component stays
// bounded, writes nothing it must not, and shows the failure image where a picture cannot be had.
class TestHostileServers : public TipCycleTest
{
    Q_OBJECT

private slots:
    // Qt Test runs these private slots in the order of their declaration. A slot ending in _data
    // fills the table for the slot of the same name without the ending, which then runs once for
    // each row.
    void tipsAnswerThatCannotBeHadFails_data();
    void tipsAnswerThatCannotBeHadFails();
    void cutTipsAnswerGivesNoTip_data();
    void cutTipsAnswerGivesNoTip();
    void cutPictureIsAFailedPictureAndNotCached_data();
    void cutPictureIsAFailedPictureAndNotCached();
    void imageThatCannotBeHadShowsTheFailureImage_data();
    void imageThatCannotBeHadShowsTheFailureImage();
    void oversizedPictureShowsTheFailureImage_data();
    void oversizedPictureShowsTheFailureImage();
    void damagedCacheFileShowsTheFailureImageAndStays_data();
    void damagedCacheFileShowsTheFailureImageAndStays();
    void cacheFileDamagedAfterShowingIsNotTakenAsBefore();
    void nameWithControlCharacterWritesNothing_data();
    void nameWithControlCharacterWritesNothing();
    void cacheLinkIsNeverWrittenThrough_data();
    void cacheLinkIsNeverWrittenThrough();
    void serverTextsArriveWholeInEveryUrl_data();
    void serverTextsArriveWholeInEveryUrl();
    void serverTextIsQuotedInTheLogUpToABound_data();
    void serverTextIsQuotedInTheLogUpToABound();
    void popupShowsOneLineOfAnyContent_data();
    void popupShowsOneLineOfAnyContent();

private:
    // The name goes into the address unescaped, so the rows with control characters reach the
    // module exactly as written.
    QString imageUrl(const QString &name) const { return m_servers.address() + QStringLiteral("/img/") + name; }
};

void TestHostileServers::tipsAnswerThatCannotBeHadFails_data()
{
    QTest::addColumn<Hostility>("hostility");

    QTest::newRow("one byte at a time, for ever") << Hostility::Trickle;
    addHostileRows();
}

// Each ends on a bound of its own, long before the deadline, and its connection is closed, whatever
// the server keeps sending.
void TestHostileServers::tipsAnswerThatCannotBeHadFails()
{
    QFETCH(Hostility, hostility);

    RawHttpServer rawServer;
    QVERIFY(rawServer.listenOnLoopback());
    // The trickling server never sends enough to pass a bound on size, so only the deadline can
    // end its answer; 500 ms keeps the test short. The optional stays empty for the other rows,
    // which run with the default deadline and must end without its help.
    std::optional<DeadlineOverride> deadline;
    if (hostility == Hostility::Trickle)
        deadline.emplace(500);
    serveHostile(rawServer, hostility, acceptedAnswer());
    const TipsServerOverride tipsServer(rawServer.address());

    // Turns any matching warning into a test failure. It has to be set before the cycle starts,
    // because only messages that come after it count.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("Internal problem")));
    m_host->join();
    QVERIFY(m_host->fireDelay());
    QTRY_VERIFY_WITH_TIMEOUT(m_host->componentLog().contains(ContentFailedLine), 10000);
    QCOMPARE(m_host->componentLog().count(ContentFailedLine), 1);
    // That no popup came up can only be judged once the traffic has ended; checked earlier, it
    // would also pass for a popup that was merely late.
    QVERIFY(m_host->waitForHttpQuiet());
    QCOMPARE(m_host->shownPopup(), nullptr);
    // The server learns of the closing later than the module does, so the count is polled rather
    // than read once.
    QTRY_COMPARE_WITH_TIMEOUT(rawServer.openConnections(), 0, 10000);
}

void TestHostileServers::cutTipsAnswerGivesNoTip_data()
{
    addCutAnswerRows(acceptedAnswer());
}

void TestHostileServers::cutTipsAnswerGivesNoTip()
{
    QFETCH(QByteArray, wire);

    RawHttpServer rawServer;
    QVERIFY(rawServer.listenOnLoopback());
    rawServer.answerRawToAll(wire);
    const TipsServerOverride tipsServer(rawServer.address());

    m_host->join();
    QVERIFY(m_host->fireDelay());
    // Waits until the request has reached the server. Without this the wait for quiet could end
    // before anything was sent, and the checks below would pass without testing the cut answer.
    QTRY_COMPARE(rawServer.targets().size(), 1);
    QVERIFY(m_host->waitForHttpQuiet());
    QCOMPARE(m_host->shownPopup(), nullptr);
    QCOMPARE(m_servers.imageRequests(), QStringList());
    // A history file that does not exist passes as well, since fileBytes() then returns a text
    // without this name.
    QVERIFY(!fileBytes(m_host->historyFile()).contains("summer_2"));
}

void TestHostileServers::cutPictureIsAFailedPictureAndNotCached_data()
{
    const QByteArray picture = noisyPng();
    addCutAnswerRows(picture);
    const QByteArray half = picture.left(picture.size() / 2);
    // The Content-Length matches the half that is sent, so the answer is in order as far as HTTP
    // goes and only the decoding can tell that the picture is cut.
    QTest::newRow("whole by its framing, cut in itself")
        << okHead("Content-Length: " + QByteArray::number(half.size()) + "\r\n") + half;
    // libjpeg fills the missing part of a cut JPEG and merely warns, so a decoder that reports
    // success is no proof of a whole picture.
    const QByteArray cutJpeg = jpegCutAtAThird();
    QTest::newRow("a JPEG whole by its framing, cut at a third")
        << okHead("Content-Length: " + QByteArray::number(cutJpeg.size()) + "\r\n") + cutJpeg;
}

void TestHostileServers::cutPictureIsAFailedPictureAndNotCached()
{
    QFETCH(QByteArray, wire);

    RawHttpServer rawServer;
    QVERIFY(rawServer.listenOnLoopback());
    rawServer.answerRaw("/img/tip.png", wire);
    m_servers.setTipsAnswer(
        acceptedAnswer(withTip(sampleTip(), QStringLiteral("picUrl"), rawServer.address() + QStringLiteral("/img/tip.png"))));

    QVERIFY(m_host->joinAndShow());
    // Exactly one request: the failed picture is not asked for again during the same showing.
    QCOMPARE(rawServer.targets(), QList<QByteArray>{"/img/tip.png"});
    QCOMPARE(shownImage(m_host->shownPopup()), DefaultImage);
    QCOMPARE(filesIn(m_host->imageCacheFolder()), QStringList());
    // Not every row has to give this line, as a cut may also be noticed only in decoding, but no
    // row may report it twice.
    QVERIFY(m_host->componentLog().filter(QStringLiteral("cut short")).size() <= 1);
}

void TestHostileServers::imageThatCannotBeHadShowsTheFailureImage_data()
{
    QTest::addColumn<Hostility>("hostility");

    QTest::newRow("trickling image") << Hostility::Trickle;
    addHostileRows();
}

void TestHostileServers::imageThatCannotBeHadShowsTheFailureImage()
{
    QFETCH(Hostility, hostility);

    RawHttpServer rawServer;
    QVERIFY(rawServer.listenOnLoopback());
    std::optional<DeadlineOverride> deadline;
    if (hostility == Hostility::Trickle)
        deadline.emplace(500);
    serveHostile(rawServer, hostility, pngOf(Qt::red));
    m_servers.setTipsAnswer(
        acceptedAnswer(withTip(sampleTip(), QStringLiteral("picUrl"), rawServer.address() + QStringLiteral("/img/tip.png"))));

    // The popup must still come up: a picture that cannot be had costs the tip its picture, not
    // its showing.
    QVERIFY(m_host->joinAndShow());
    QCOMPARE(shownImage(m_host->shownPopup()), DefaultImage);
    QCOMPARE(filesIn(m_host->imageCacheFolder()), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(rawServer.openConnections(), 0, 10000);
}

void TestHostileServers::oversizedPictureShowsTheFailureImage_data()
{
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<int>("tipsStyle");

    // 25 million pixels, about 100 MB at four bytes each once decoded to 32 bits, from a file that
    // may be small because it is all grey.
    QTest::newRow("5000 x 5000 picture") << greyPng(5000, 5000) << 1;
    QTest::newRow("5000 x 5000 picture, background style") << greyPng(5000, 5000) << 2;
    // Some 45 s of decoding.
    QTest::newRow("2048 x 2048 progressive JPEG, a scan repeated 30,000 times")
        << progressiveJpegOfScans(2048, 30000) << 1;
}

void TestHostileServers::oversizedPictureShowsTheFailureImage()
{
    QFETCH(QByteArray, picture);
    QFETCH(int, tipsStyle);

    // The same .jpg path serves the PNG rows too, so the format has to be told from the bytes and
    // not from the name.
    m_servers.setImage(QStringLiteral("/img/tip.jpg"), picture);
    QVariantMap tip = withTip(sampleTip(), QStringLiteral("picUrl"), imageUrl(QStringLiteral("tip.jpg")));
    tip.insert(QStringLiteral("tipsStyle"), tipsStyle);
    m_servers.setTipsAnswer(acceptedAnswer(tip));

    QVERIFY(m_host->joinAndShow());
    // Style 2 puts the picture behind the whole popup instead of into the image widget, so its
    // failure shows in another place and with another default.
    if (tipsStyle == 2)
        QCOMPARE(shownBackground(m_host->shownPopup()), BackgroundImage);
    else
        QCOMPARE(shownImage(m_host->shownPopup()), DefaultImage);
    QCOMPARE(filesIn(m_host->imageCacheFolder()), QStringList());
}

void TestHostileServers::damagedCacheFileShowsTheFailureImageAndStays_data()
{
    QTest::addColumn<QByteArray>("cached");
    QTest::addColumn<int>("tipsStyle");

    QTest::newRow("random bytes") << randomBytes(4096) << 1;
    QTest::newRow("random bytes, background style") << randomBytes(4096) << 2;
    // A file of no bytes still exists under the cache name, so it counts as cached and must not
    // lead to a download.
    QTest::newRow("empty") << QByteArray() << 1;
    QTest::newRow("too large to decode") << decompressionBomb() << 1;
    QTest::newRow("above the pixel bound") << greyPng(5000, 5000) << 1;
    QTest::newRow("a JPEG cut at a third") << jpegCutAtAThird() << 1;
    QTest::newRow("a JPEG of too many scans") << progressiveJpegOfScans(2048, 30000) << 1;
}

void TestHostileServers::damagedCacheFileShowsTheFailureImageAndStays()
{
    QFETCH(QByteArray, cached);
    QFETCH(int, tipsStyle);

    // The cache file bears the last part of the picture's address, so a file planted under this
    // name is what the module finds for /img/tip.png.
    const QString cacheFile = m_host->imageCacheFolder() + QStringLiteral("tip.png");
    QVERIFY(QDir().mkpath(m_host->imageCacheFolder()));
    QVERIFY(writeFile(cacheFile, cached));
    // The server holds a good picture of the same name. If the module fell back to fetching it,
    // the red picture would appear and a request would be counted, and the checks below would
    // fail.
    m_servers.setImage(QStringLiteral("/img/tip.png"), pngOf(Qt::red));
    QVariantMap tip = withTip(sampleTip(), QStringLiteral("picUrl"), imageUrl(QStringLiteral("tip.png")));
    tip.insert(QStringLiteral("tipsStyle"), tipsStyle);
    m_servers.setTipsAnswer(acceptedAnswer(tip));

    QVERIFY(m_host->joinAndShow());
    if (tipsStyle == 2)
        QCOMPARE(shownBackground(m_host->shownPopup()), BackgroundImage);
    else
        QCOMPARE(shownImage(m_host->shownPopup()), DefaultImage);
    QCOMPARE(m_servers.imageRequests(), QStringList());
    QCOMPARE(fileBytes(cacheFile), cached);
}

// A cached picture shown once is damaged in place, keeping its size and its times; the next showing
// still sees that it no longer decodes.
void TestHostileServers::cacheFileDamagedAfterShowingIsNotTakenAsBefore()
{
    const QString cacheFile = m_host->imageCacheFolder() + QStringLiteral("tip.png");
    QVERIFY(QDir().mkpath(m_host->imageCacheFolder()));
    QVERIFY(writeFile(cacheFile, pngOf(Qt::red)));
    m_servers.setTipsAnswer(acceptedAnswer(withTip(sampleTip(), QStringLiteral("picUrl"), imageUrl(QStringLiteral("tip.png")))));
    QVERIFY(m_host->joinAndShow());
    // The popup names the cache file itself, which proves that the first showing accepted the
    // picture. Without this the failure image of the second showing would say nothing about the
    // damage.
    QCOMPARE(shownImage(m_host->shownPopup()), cacheFile);
    // Ends the first showing before the user leaves, so that the next join starts a new cycle.
    QVERIFY(m_host->fireTimer(SampleShowMs));
    m_host->leave();

    const QFileInfo before(cacheFile);
    // Time and size are both read before the file is overwritten; afterwards they could no longer
    // be taken from the original picture.
    const QDateTime modified = before.lastModified();
    const QByteArray damaged = randomBytes(int(before.size()));
    QVERIFY(writeFile(cacheFile, damaged));
    QFile file(cacheFile);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // setFileTime() needs an open file, and the time is set after the write because writing would
    // move it on. With equal size and equal time, a check remembered by these two alone would
    // wrongly still hold.
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    QVariantMap next = withTip(sampleTip(), QStringLiteral("picUrl"), imageUrl(QStringLiteral("tip.png")));
    // Another number makes this a different tip from the one just shown, while the picture's
    // address stays the same.
    next.insert(QStringLiteral("propertyTagNum"), QStringLiteral("3"));
    m_servers.setTipsAnswer(acceptedAnswer(next));

    QVERIFY(m_host->joinAndShow());
    QCOMPARE(shownImage(m_host->shownPopup()), DefaultImage);
    QCOMPARE(m_servers.imageRequests(), QStringList());
    QCOMPARE(fileBytes(cacheFile), damaged);
}

void TestHostileServers::nameWithControlCharacterWritesNothing_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("zero") << QStringLiteral("jn") + QChar(0) + QStringLiteral("x.png");
    // A \x escape takes in all hexadecimal digits that follow; the x after 1f ends it. A letter
    // from a to f in that place would become part of the escape.
    QTest::newRow("unit separator") << QStringLiteral("jn\x1fx.png");
    QTest::newRow("line feed") << QStringLiteral("jn\nx.png");
    QTest::newRow("delete") << QStringLiteral("jn\x7fx.png");
    // U+0085 and the delete character above it lie beyond the range under 0x20, so a check for
    // small codes alone would let both pass.
    QTest::newRow("C1 control") << QStringLiteral("jn\u0085x.png");
}

void TestHostileServers::nameWithControlCharacterWritesNothing()
{
    QFETCH(QString, name);

    // Served under the name that remains when "jn", zero, "x.png" is cut at the zero, as a C
    // string would be. A module that cut the name so would fetch this picture and be caught by the
    // request count.
    m_servers.setImage(QStringLiteral("/img/jn"), pngOf(Qt::red));
    m_servers.setTipsAnswer(acceptedAnswer(withTip(sampleTip(), QStringLiteral("picUrl"), imageUrl(name))));
    // Qt warns of a broken filename when a path with a zero in it reaches its file functions. The
    // name must therefore be turned away before any file call, not by the failure of one.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*[Bb]roken filename.*")));

    QVERIFY(m_host->joinAndShow());
    QCOMPARE(shownImage(m_host->shownPopup()), DefaultImage);
    QCOMPARE(m_servers.imageRequests(), QStringList());
    QCOMPARE(filesIn(m_host->imageCacheFolder()), QStringList());
}

void TestHostileServers::cacheLinkIsNeverWrittenThrough_data()
{
    QTest::addColumn<bool>("targetExists");

    QTest::newRow("dangling link") << false;
    QTest::newRow("link to a file elsewhere") << true;
}

void TestHostileServers::cacheLinkIsNeverWrittenThrough()
{
    QFETCH(bool, targetExists);

    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("precious.png"));
    const QByteArray precious = pngOf(Qt::blue);
    if (targetExists)
        QVERIFY(writeFile(target, precious));
    const QString cacheFile = m_host->imageCacheFolder() + QStringLiteral("tip.png");
    QVERIFY(QDir().mkpath(m_host->imageCacheFolder()));
    // The link lies in the cache folder and points to the target. When the target was not written
    // above, the same call makes a dangling link, which an existence check that follows links
    // reports as missing.
    QVERIFY(QFile::link(target, cacheFile));
    m_servers.setImage(QStringLiteral("/img/tip.png"), pngOf(Qt::red));
    m_servers.setTipsAnswer(acceptedAnswer(withTip(sampleTip(), QStringLiteral("picUrl"), imageUrl(QStringLiteral("tip.png")))));

    QVERIFY(m_host->joinAndShow());
    QVERIFY(QFileInfo(cacheFile).isSymLink());
    // With a real target the test settles only that link and target are unchanged; which picture
    // the popup shows is left open.
    if (targetExists) {
        QCOMPARE(fileBytes(target), precious);
        return;
    }
    // Opening a dangling link for writing would create its target, so a file found here would mean
    // that the download went through the link.
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(shownImage(m_host->shownPopup()), DefaultImage);
    QVERIFY(m_host->componentLog().contains(
        QStringLiteral("ZgNotifyChannelTipMgr::cacheDownloadedImage: cache file is a link, not written: ") + cacheFile));
}

void TestHostileServers::serverTextsArriveWholeInEveryUrl_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("from");

    // In an address # would start the fragment, & would begin a new key and % an escape. The
    // number even carries a second zouid, which must arrive as plain text within propertyTag.
    QTest::newRow("hash, ampersand, percent") << QStringLiteral("a#b") << QStringLiteral("2&zouid=999") << QStringLiteral("x%y");
    // The %20 belongs to the text itself and must arrive as these three characters. A sender that
    // took it for an escape already made would deliver a blank.
    QTest::newRow("blanks and escapes") << QStringLiteral("game%20room") << QStringLiteral("2 3") << QStringLiteral("50% off");
    QTest::newRow("beyond ASCII") << QStringLiteral("sommer\u00fc") << QStringLiteral("\u56fe") << QStringLiteral("\u00e9t\u00e9");
    QTest::newRow("unreserved characters") << QStringLiteral("sum-mer.x_y~z") << QStringLiteral("2") << QStringLiteral("chan-nel_1~x");
}

void TestHostileServers::serverTextsArriveWholeInEveryUrl()
{
    QFETCH(QString, tag);
    QFETCH(QString, number);
    QFETCH(QString, from);

    QVariantMap tip = sampleTip();
    tip.insert(QStringLiteral("propertyTag"), tag);
    tip.insert(QStringLiteral("propertyTagNum"), number);
    tip.insert(QStringLiteral("linkUrl"), QStringLiteral("zo://openGame-[42&from=%1]").arg(from));
    tip.insert(QStringLiteral("validTagDate"), todayAtUtcPlus8());
    tip.insert(QStringLiteral("intervals"), 0);
    m_servers.setTipsAnswer(acceptedAnswer(tip));
    QVERIFY(m_host->joinAndShow());
    m_host->leave();
    m_host->join();
    // The second cycle is needed for its request, which carries the tag of the tip shown in the
    // first. Whether a popup follows does not matter, so joinAndShow() is not used.
    QVERIFY(m_host->fireDelay());
    QVERIFY(m_host->waitForHttpQuiet());
    QTRY_COMPARE(m_servers.tipsRequests().size(), 2);
    QTRY_COMPARE(m_servers.sessionValues(QStringLiteral("rso")).size(), 2);

    const QUrlQuery nextRequest(m_servers.tipsRequests().constLast());
    // The whole list is compared, in order: a number such as 2&zouid=999 that was not escaped
    // would add a second zouid.
    QCOMPARE(keysOf(nextRequest), (QStringList{"tipsTimes", "newUser", "templateType", "channelType", "sonChannelType",
                                               "isToday", "propertyTag", "zouid"}));
    // For the first row this is a#b_2&zouid=999, a single value in spite of its special
    // characters.
    QCOMPARE(decodedValue(nextRequest, QStringLiteral("propertyTag")), tag + QLatin1Char('_') + number);
    QCOMPARE(decodedValue(nextRequest, QStringLiteral("zouid")), QStringLiteral("987"));

    QList<QUrlQuery> sessionReports;
    QList<QUrlQuery> eventReports;
    // The conditional picks the list to append to: reports whose act is /event go to the events,
    // all others to the sessions.
    for (const QUrlQuery &report : m_servers.statsRequests())
        (report.queryItemValue(QStringLiteral("act")) == QLatin1String("/event") ? eventReports : sessionReports).append(report);
    QCOMPARE(decodedValue(sessionReports.constLast(), QStringLiteral("rso")), from);
    QCOMPARE(keysOf(sessionReports.constLast()).size(), 12);
    QVERIFY(!eventReports.isEmpty());
    QCOMPARE(decodedValue(eventReports.constFirst(), QStringLiteral("eid")),
             QStringLiteral("pop/channel_tips/%1_%2/3").arg(tag, number));
    QCOMPARE(keysOf(eventReports.constFirst()),
             (QStringList{"act", "dty", "pro", "session_id", "eid", "gam", "gse", "ati"}));
}

void TestHostileServers::serverTextIsQuotedInTheLogUpToABound_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("logLine");

    const QString kibibyte(1024, QLatin1Char('x'));
    // 100 * 1024 is 102,400: the log quotes the first 1,024 characters, then an ellipsis and the
    // full size.
    QTest::newRow("a body that is not JSON")
        << QByteArray(100 * 1024, 'x')
        << QStringLiteral("ZgNotifyChannelTipMgr::loadTipDatas: load string: %1\u2026 (102400 bytes) failed.").arg(kibibyte);
    // Only the message is quoted, not the JSON around it, and its size is given in characters
    // because it has been decoded by then.
    QTest::newRow("the message of a refusal")
        << QByteArray("{\"status\":\"500\",\"message\":\"" + QByteArray(100 * 1024, 'x') + "\"}")
        << QStringLiteral("ZgNotifyChannelTipMgr::loadTipDatas: error code message: %1\u2026 (102400 characters)").arg(kibibyte);
    // Exactly 1,024 bytes are still quoted whole, without ellipsis or size, so the bound itself
    // counts as within.
    QTest::newRow("a body just within the bound")
        << QByteArray(1024, 'x') << QStringLiteral("ZgNotifyChannelTipMgr::loadTipDatas: load string: %1 failed.").arg(kibibyte);
}

void TestHostileServers::serverTextIsQuotedInTheLogUpToABound()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, logLine);

    m_servers.setTipsAnswer(answer);
    m_host->join();
    QVERIFY(m_host->fireDelay());
    QVERIFY(m_host->waitForHttpQuiet());
    // Exactly two lines are expected and the quoted one is the last, so a text logged a second
    // time would fail here.
    QTRY_COMPARE(m_host->componentLog().size(), 2);
    QCOMPARE(m_host->componentLog().constLast(), logLine);
}

void TestHostileServers::popupShowsOneLineOfAnyContent_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("lookAlike");

    QTest::newRow("three million characters") << QString(3'000'000, QLatin1Char('w')) << QString(2000, QLatin1Char('w'));
    // Qt's text layout breaks lines at U+2028 and U+2029, so the label has to draw them as blanks
    // to stay on one line.
    QTest::newRow("line and paragraph separators") << QStringLiteral("one\u2028two\u2029three") << QStringLiteral("one two three");
}

void TestHostileServers::popupShowsOneLineOfAnyContent()
{
    QFETCH(QString, content);
    QFETCH(QString, lookAlike);

    m_servers.setTipsAnswer(acceptedAnswer(withTip(sampleTip(), QStringLiteral("tipsContent"), content)));
    QVERIFY(m_host->joinAndShow());
    auto *label = m_host->shownPopup()->findChild<KuiLabelWidget *>(QStringLiteral("channelTipContent"));
    QVERIFY(label != nullptr);
    // The label keeps the text unchanged; the shortening and the replaced separators may concern
    // only what is drawn.
    QCOMPARE(label->text(), content);
    // The same line drawn by a twin in the same place of the same popup.
    KuiLabelWidget twin(label->parentWidget());
    // Parent, geometry, font and colour are all taken from the real label, so the text is the only
    // difference set here between the two. The twin lives on the stack and is gone before its
    // parent.
    twin.setGeometry(label->geometry());
    twin.setFont(label->font());
    twin.setTextColor(label->textColor());
    twin.setText(lookAlike);
    // grab() renders a widget even if it was never shown, so the twin needs no show() for the
    // comparison pixel by pixel.
    QCOMPARE(label->grab().toImage(), twin.grab().toImage());
}

// The include that follows brings in what moc generates for the Q_OBJECT class declared in this
// source file; without it the class's meta-object would be missing at link time.
TIPCYCLE_TEST_MAIN(TestHostileServers)
#include "tst_hostileservers.moc"
