// SPDX-License-Identifier: Apache-2.0
#include "popupimages.h"
#include "testpictures.h"
#include "tipanswers.h"
#include "tipcycletestmain.h"
#include "tipcycletest.h"

#include "hostapi/kuifw/kuiimagewidget.h"
#include "kuifw/lxhttpsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTimer>

#include <functional>

namespace {

// The log lines of the two requests a downloading cycle makes, expected in this order: the address
// of the image is only known from picUrl in the answer to the first.
const QString ContentRequestLine = QStringLiteral("ZgNotifyChannelTipMgr::requestTipDatas: request channeltip content datas");
const QString ImageRequestLine = QStringLiteral("ZgNotifyChannelTipMgr::requestTipImage: request channeltip image datas");

} // namespace

// The tip's image: downloaded once into the user's cache, or a built-in image in its place.
class TestTipImage : public TipCycleTest
{
    Q_OBJECT

private slots:
    void downloadedOnceThenTakenFromTheCache();
    void cacheFileNames_data();
    void cacheFileNames();
    void builtInImages_data();
    void builtInImages();
    void obsoleteImageAnswerShowsTheFailureImage_data();
    void obsoleteImageAnswerShowsTheFailureImage();
    void imageAnswerAfterLeaveAndJoinShowsNothing();
    void costlyPictureLeavesTheGuiThreadFree_data();
    void costlyPictureLeavesTheGuiThreadFree();
    void cycleEndedWhileItsPictureDecodes_data();
    void cycleEndedWhileItsPictureDecodes();

private:
    // The path is passed with its leading slash, as nothing is put between it and the address.
    QString url(const QString &path) const { return m_servers.address() + path; }
    // The tip's picture, downloaded or cached, is the most costly one taken, some 50 ms of decoding;
    // nextTurn runs at the GUI thread's first turn after the module has handled the answer that makes
    // it decode the picture, told whether the popup is there.
    void serveCostlyPicture(bool cached, std::function<void(bool popupShown)> nextTurn);

};

void TestTipImage::downloadedOnceThenTakenFromTheCache()
{
    // The cache folder must not exist yet. That makes the file found below the module's own work,
    // folder included.
    QVERIFY(!QFileInfo::exists(m_host->imageCacheFolder()));
    m_servers.setImage("/img/tip.png", pngOf(Qt::red));
    m_servers.setTipsAnswer(acceptedAnswer(withTip(sampleTip(), "picUrl", url("/img/tip.png"))));
    QVERIFY(m_host->joinAndShow());

    const QString cacheFile = m_host->imageCacheFolder() + QStringLiteral("tip.png");
    QCOMPARE(shownImage(m_host->shownPopup()), cacheFile);
    QCOMPARE(m_servers.imageRequests(), QStringList{"/img/tip.png"});
    QCOMPARE(m_host->componentLog(), (QStringList{ContentRequestLine, ImageRequestLine}));
    // Reading the file back proves that a whole picture was saved, and the size and colour that it
    // is the one served.
    const QImage cached(cacheFile);
    QCOMPARE(cached.size(), QSize(32, 32));
    QCOMPARE(cached.pixelColor(5, 5), QColor(Qt::red));

    QVERIFY(m_host->fireTimer(SampleShowMs));
    m_host->leave();
    QVariantMap next = withTip(sampleTip(), "propertyTagNum", "3");
    // The cache goes by the last part of the path alone, so another host and folder with the same
    // tip.png lead to the same file. Names under .invalid never resolve, which means that the
    // image shown can only come from the cache.
    next.insert(QStringLiteral("picUrl"), QStringLiteral("http://elsewhere.invalid/other/path/tip.png"));
    m_servers.setTipsAnswer(acceptedAnswer(next));
    QVERIFY(m_host->joinAndShow());
    QCOMPARE(shownImage(m_host->shownPopup()), cacheFile);
    QCOMPARE(m_servers.imageRequests().size(), 1);
    QCOMPARE(filesIn(m_host->imageCacheFolder()), QStringList{"tip.png"});
}

// The three outcomes are a saved file, a picture that is requested but not saved, and no request
// at all. An empty cachedName stands for the last two, where the popup falls back to the default
// image.
void TestTipImage::cacheFileNames_data()
{
    QTest::addColumn<QString>("picPath");
    QTest::addColumn<QStringList>("imageRequests");
    QTest::addColumn<QString>("cachedName");

    QTest::newRow("query part in the name: no format to save in")
        << "/img/tip.png?v=2" << QStringList{"/img/tip.png?v=2"} << QString();
    // The last part after splitting at slashes is ..\..\x.png. Backslashes have to count as
    // separators too, which leaves x.png; otherwise the name could lead out of the cache folder.
    QTest::newRow("backslashes in the last part") << "/img/a/..\\..\\x.png" << QStringList{"/img/a/..\\..\\x.png"}
                                                  << QStringLiteral("x.png");
    // In this row and the next two the path ends in no usable file name. The module has nowhere to
    // keep the picture and must not ask for it.
    QTest::newRow("trailing slash") << "/img/" << QStringList() << QString();
    QTest::newRow("dot") << "/img/." << QStringList() << QString();
    QTest::newRow("dot dot") << "/img/.." << QStringList() << QString();
}

void TestTipImage::cacheFileNames()
{
    QFETCH(QString, picPath);
    QFETCH(QStringList, imageRequests);
    QFETCH(QString, cachedName);

    m_servers.setImage("/img/tip.png", pngOf(Qt::green));
    m_servers.setImage("/img/a/..\\..\\x.png", pngOf(Qt::green));
    m_servers.setTipsAnswer(acceptedAnswer(withTip(sampleTip(), "picUrl", url(picPath))));
    QVERIFY(m_host->joinAndShow());

    QCOMPARE(m_servers.imageRequests(), imageRequests);
    const QString cacheFile = m_host->imageCacheFolder() + cachedName;
    QCOMPARE(shownImage(m_host->shownPopup()), cachedName.isEmpty() ? DefaultImage : cacheFile);
    QCOMPARE(filesIn(m_host->imageCacheFolder()), cachedName.isEmpty() ? QStringList() : QStringList{cachedName});
    // The folders above the cache are checked as well, so that a picture saved outside its place
    // is noticed.
    QCOMPARE(filesIn(m_host->businessFolder()), QStringList());
    // The history and the empty file its savers lock, nothing of the picture.
    QCOMPARE(filesIn(m_host->businessFolder() + "doziredera"), QStringList({"987.xml", "987.xml.lock"}));
}

// A failed picture and a missing picUrl are separate cases: for style 2 the first gives the
// background image and the second the default image, while style 1 shows the default image for
// both. The prefix cache: marks a name that builtInImages() looks for in the host's cache folder.
void TestTipImage::builtInImages_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("picPath");
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<QString>("shown");

    const QByteArray notFound;
    QTest::newRow("style 1, not found") << 1 << "/img/tip.png" << notFound << DefaultImage;
    QTest::newRow("style 2, not found") << 2 << "/img/tip.png" << notFound << BackgroundImage;
    QTest::newRow("style 1, not an image") << 1 << "/img/tip.png" << QByteArray("GIF? no") << DefaultImage;
    QTest::newRow("style 2, not an image") << 2 << "/img/tip.png" << QByteArray("GIF? no") << BackgroundImage;
    QTest::newRow("style 1, decompression bomb") << 1 << "/img/tip.png" << decompressionBomb() << DefaultImage;
    QTest::newRow("style 1, no picUrl") << 1 << QString() << notFound << DefaultImage;
    QTest::newRow("style 2, no picUrl") << 2 << QString() << notFound << DefaultImage;
    QTest::newRow("style 2, downloaded") << 2 << "/img/tip.png" << pngOf(Qt::blue) << QStringLiteral("cache:tip.png");
    // As the tips server takes them: the largest picture in 32 scans, a smaller one in more, each scan
    // counted at least as one of 256 x 256.
    QTest::newRow("style 1, 2048 x 2048 in 32 scans") << 1 << "/img/tip.jpg" << progressiveJpegOfScans(2048, 32)
                                                      << QStringLiteral("cache:tip.jpg");
    // At 2048 x 2048 a scan has 4194304 pixels, so 32 scans make 134217728, which is still taken.
    // The 33rd brings the sum to 138412032, and the picture is refused.
    QTest::newRow("style 1, 2048 x 2048 in 33 scans") << 1 << "/img/tip.jpg" << progressiveJpegOfScans(2048, 33)
                                                      << DefaultImage;
    // A scan of 128 x 128 has only 16384 pixels but counts as 65536. With 2048 scans that gives
    // 134217728, the same sum as the large picture in 32 scans; one scan more goes beyond it.
    QTest::newRow("style 1, 128 x 128 in 2048 scans") << 1 << "/img/tip.jpg" << progressiveJpegOfScans(128, 2048)
                                                      << QStringLiteral("cache:tip.jpg");
    QTest::newRow("style 1, 128 x 128 in 2049 scans") << 1 << "/img/tip.jpg" << progressiveJpegOfScans(128, 2049)
                                                      << DefaultImage;
}

void TestTipImage::builtInImages()
{
    QFETCH(int, style);
    QFETCH(QString, picPath);
    QFETCH(QByteArray, served);
    QFETCH(QString, shown);

    // Rows with nothing to serve leave the path unset at the server, so the request for it fails
    // as not found.
    if (!served.isEmpty())
        m_servers.setImage(picPath, served);
    QVariantMap tip = withTip(sampleTip(), "tipsStyle", style);
    tip.insert(QStringLiteral("picUrl"), picPath.isEmpty() ? QString() : url(picPath));
    m_servers.setTipsAnswer(acceptedAnswer(tip));
    QVERIFY(m_host->joinAndShow());

    KuiFrameWindow *popup = m_host->shownPopup();
    // mid(6) cuts off the six characters of cache: and leaves the file name.
    const QString expected = shown.startsWith(QLatin1String("cache:")) ? m_host->imageCacheFolder() + shown.mid(6) : shown;
    QCOMPARE(style == 2 ? popup->backgroundImage() : shownImage(popup), expected);
    // The comparison becomes 1 or 0: one file when the cached picture is shown, and none left
    // behind when a built-in image stands in.
    QCOMPARE(filesIn(m_host->imageCacheFolder()).size(), int(expected.startsWith(m_host->imageCacheFolder())));
}

// The answer's sender is an obsolete response: no cache file was written, so the failure's image
// stands in.
void TestTipImage::obsoleteImageAnswerShowsTheFailureImage_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("shown");

    QTest::newRow("style 1") << 1 << DefaultImage;
    QTest::newRow("style 2") << 2 << BackgroundImage;
}

void TestTipImage::obsoleteImageAnswerShowsTheFailureImage()
{
    QFETCH(int, style);
    QFETCH(QString, shown);

    m_servers.setImage("/img/tip.png", pngOf(Qt::red));
    QVariantMap tip = withTip(sampleTip(), "tipsStyle", style);
    tip.insert(QStringLiteral("picUrl"), url("/img/tip.png"));
    m_servers.setTipsAnswer(acceptedAnswer(tip));
    // The hook sees the tip's own request as well. Only requests for images have their answers
    // dropped, because without the tip's answer there would be no popup to look at. It has to be
    // set before the join.
    m_host->setGetHook([](const HttpGet &get) {
        if (get.url.contains(QLatin1String("/img/")))
            LxHttpSettings::dropAnswersOfTag(get.tag);
    });
    QVERIFY(m_host->joinAndShow());

    KuiFrameWindow *popup = m_host->shownPopup();
    QCOMPARE(style == 2 ? popup->backgroundImage() : shownImage(popup), shown);
    QVERIFY(!QFileInfo::exists(m_host->imageCacheFolder() + "tip.png"));
    QCOMPARE(m_host->popups().size(), 1);
}

// A slow image server: channel A's image answer comes after the user went on to channel B, whose tip
// names the same cache file and waits for its own image.
void TestTipImage::imageAnswerAfterLeaveAndJoinShowsNothing()
{
    const QString path = QStringLiteral("/img/tip.png");
    m_servers.holdAnswers(TipServers::Route::Images);
    m_servers.setTipsAnswer(acceptedAnswer(withTip(sampleTip(), "picUrl", url(path))));
    m_host->join();
    QVERIFY(m_host->fireDelay());
    // The leave must find the image request under way, so the test first waits until the server
    // holds its answer.
    QTRY_COMPARE(m_servers.heldAnswers(TipServers::Route::Images), 1);
    m_host->leave();

    QVariantMap tipOfB = withTip(sampleTip(), "propertyTagNum", "3");
    tipOfB.insert(QStringLiteral("picUrl"), url(path));
    m_servers.setTipsAnswer(acceptedAnswer(tipOfB));
    m_host->join();
    QVERIFY(m_host->fireDelay());
    QTRY_COMPARE(m_servers.heldAnswers(TipServers::Route::Images), 2);
    // Index 0 is the oldest held answer, that of channel A. Once it is released, B's moves up,
    // which is why the later release uses index 0 again.
    QVERIFY(m_servers.releaseAnswer(TipServers::Route::Images, 0, pngOf(Qt::red)));
    // One request may remain open here: B's, whose answer is still held.
    QVERIFY(m_host->waitForHttpQuiet(1));

    QVERIFY(m_host->popups().isEmpty());
    // A's picture must not even reach the cache, as B's tip would find it there under the same
    // name.
    QCOMPARE(filesIn(m_host->imageCacheFolder()), QStringList());
    QVERIFY(m_host->historyItem().isEmpty());
    QCOMPARE(m_host->sentEvents(), QStringList());

    QVERIFY(m_servers.releaseAnswer(TipServers::Route::Images, 0, pngOf(Qt::blue)));
    QVERIFY(m_host->waitForPopup());
    // Both tips name tip.png, so only the colour tells the answers apart: red was A's and blue is
    // B's.
    QCOMPARE(QImage(m_host->imageCacheFolder() + "tip.png").pixelColor(5, 5), QColor(Qt::blue));
    QCOMPARE(m_host->sentEvents(), QStringList{"pop/channel_tips/summer_3/3"});
    QCOMPARE(m_host->historyItem().value("propertyTag"), QStringLiteral("summer_3"));
}

// Call this before the join, since it sets both the answers and the hook. A QVERIFY that fails in
// here returns from this function only, and the calling test goes on with the failure recorded.
void TestTipImage::serveCostlyPicture(bool cached, std::function<void(bool popupShown)> nextTurn)
{
    const QByteArray picture = progressiveJpegOfScans(2048, 32);
    if (cached) {
        QVERIFY(QDir().mkpath(m_host->imageCacheFolder()));
        QFile file(m_host->imageCacheFolder() + "tip.jpg");
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(picture) == picture.size());
    } else {
        m_servers.setImage("/img/tip.jpg", picture);
    }
    m_servers.setTipsAnswer(acceptedAnswer(withTip(sampleTip(), "picUrl", url("/img/tip.jpg"))));
    // The decode starts after the last answer it needs. A cached picture needs only the tip's
    // answer, a downloaded one its own.
    const QString decodedAfter = cached ? QStringLiteral("/tipsConf/getTipsInfo.do") : QStringLiteral("/img/tip.jpg");
    m_host->setGetHook([this, nextTurn, decodedAfter](const HttpGet &get) {
        if (!get.url.contains(decodedAfter))
            return;
        TipHost::afterAnswerHandled([this, nextTurn] {
            // The zero timer puts nextTurn behind the work of the answer handler. If the handler
            // decoded the picture itself, the popup would already be there at this turn. The
            // callback is captured by value because this function has returned by then.
            QTimer::singleShot(0, qApp, [this, nextTurn] { nextTurn(!m_host->popups().isEmpty()); });
        });
    });
}

void TestTipImage::costlyPictureLeavesTheGuiThreadFree_data()
{
    QTest::addColumn<bool>("cached");

    QTest::newRow("downloaded") << false;
    QTest::newRow("cached") << true;
}

void TestTipImage::costlyPictureLeavesTheGuiThreadFree()
{
    QFETCH(bool, cached);

    bool turnTaken = false;
    bool popupAtTurn = false;
    serveCostlyPicture(cached, [&](bool popupShown) {
        turnTaken = true;
        popupAtTurn = popupShown;
    });
    QVERIFY(m_host->joinAndShow());

    QTRY_VERIFY(turnTaken);
    // A popup at that turn would mean that the GUI thread had been held up by the decoding.
    QVERIFY2(!popupAtTurn, "the picture was decoded before the GUI thread's next turn");
    QCOMPARE(shownImage(m_host->shownPopup()), m_host->imageCacheFolder() + "tip.jpg");
    QCOMPARE(QImage(m_host->imageCacheFolder() + "tip.jpg").size(), QSize(2048, 2048));
    // A cached picture must not be requested again, so its row expects no image request.
    QCOMPARE(m_servers.imageRequests().size(), cached ? 0 : 1);
    QCOMPARE(m_host->sentEvents(), QStringList{"pop/channel_tips/summer_2/3"});
}

// The decode's answer goes nowhere once its cycle is over, by a leave, a join or with the module, and
// the module's code does not go while it decodes: the next tip is shown as usual.
void TestTipImage::cycleEndedWhileItsPictureDecodes_data()
{
    QTest::addColumn<QStringList>("steps");

    QTest::newRow("leave") << QStringList{"leave"};
    QTest::newRow("leave, join") << QStringList{"leave", "join"};
    QTest::newRow("uninitialise, unload") << QStringList{"uninitialise", "unload"};
    QTest::newRow("unload") << QStringList{"unload"};
}

// The steps run inside the turn right after the image answer, while the picture is still being
// decoded. Joining and firing the delay are done separately because joinAndShow() would wait for a
// popup that must not come.
void TestTipImage::cycleEndedWhileItsPictureDecodes()
{
    QFETCH(QStringList, steps);

    bool ended = false;
    bool popupAtEnd = false;
    serveCostlyPicture(false, [&](bool popupShown) {
        popupAtEnd = popupShown;
        for (const QString &step : steps) {
            if (step == QLatin1String("leave"))
                m_host->leave();
            else if (step == QLatin1String("join"))
                m_host->join();
            else if (step == QLatin1String("uninitialise"))
                m_host->uninitialize();
            else if (step == QLatin1String("unload") && !m_host->unload())
                return;
        }
        ended = true;
    });
    m_host->join();
    QVERIFY(m_host->fireDelay());
    QTRY_VERIFY(ended);
    // Had the popup been there, the decode would have been over before the steps, and the row
    // would have tested nothing.
    QVERIFY(!popupAtEnd);
    // The callback refers to local variables and would run the steps again on another request for
    // tip.jpg, so it is taken off before the next tip.
    m_host->setGetHook({});
    // The picture is kept all the same, once decoded.
    QTRY_VERIFY(QFileInfo::exists(m_host->imageCacheFolder() + "tip.jpg"));
    if (steps.contains(QLatin1String("unload")))
        QVERIFY(m_host->start());

    m_servers.setImage("/img/other.png", pngOf(Qt::green));
    QVariantMap next = withTip(sampleTip(), "propertyTagNum", "3");
    next.insert(QStringLiteral("picUrl"), url("/img/other.png"));
    m_servers.setTipsAnswer(acceptedAnswer(next));
    QVERIFY(m_host->joinAndShow());
    // One popup and one pop event, both of the new tip, show that the late decode of the first
    // brought up nothing.
    QCOMPARE(m_host->popups().size(), 1);
    QCOMPARE(shownImage(m_host->shownPopup()), m_host->imageCacheFolder() + "other.png");
    QCOMPARE(m_host->sentEvents(), QStringList{"pop/channel_tips/summer_3/3"});
}

TIPCYCLE_TEST_MAIN(TestTipImage)
#include "tst_tipimage.moc"
