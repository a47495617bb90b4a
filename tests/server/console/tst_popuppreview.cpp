// SPDX-License-Identifier: Apache-2.0
#include "hostpopup.h"
#include "pixeldifference.h"
#include "zotipsdprocess.h"

#include "framework/loopbackhttpserver.h"

#include <QBuffer>
#include <QDir>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// The Missing case takes a different way on each side: the host gets an address that this test's
// server answers with 404, and zotipsd gets one on port 9 of the loopback address. None gives both
// an empty picUrl.
enum class Picture { None, Served, Missing };

// An aggregate, so that a row in rows() names its leading fields only and takes the rest from the
// defaults. The name must be a literal or outlive the run, as only its pointer is kept.
struct Row
{
    const char *name;
    int style;
    QString content;
    QString title;
    Picture picture = Picture::None;
    // The picture's file name; its suffix names its format.
    QString fileName = QStringLiteral("room.png");
};

// Built at the first call and never changed after, so the references handed out by at() stay valid
// to the end of the run.
const std::vector<Row> &rows()
{
    const QString content = QStringLiteral("A game room is open here");
    // A row's position is its identity: it makes the key in the host's address, the index into
    // m_runs and the names of the saved pictures, r0 to r11. A row put in the middle renames the
    // pictures of those after it.
    static const std::vector<Row> list{
        {"style 1: picture, content and title", 1, content, QStringLiteral("Join"), Picture::Served},
        {"style 2: the picture is the whole background", 2, content, QStringLiteral("Join"), Picture::Served,
         QStringLiteral("banner.png")},
        {"a long content elides", 1, QStringLiteral("Tonight the whole guild meets in room seven for the big raid"),
         QStringLiteral("Join"), Picture::Served},
        {"an empty title shows the default title", 1, content, QString(), Picture::Served},
        {"a long title elides", 1, content, QStringLiteral("Play now and win"), Picture::Served},
        {"no picUrl: the default picture", 1, content, QStringLiteral("Join"), Picture::None},
        {"a picture that cannot be had: the default picture", 1, content, QStringLiteral("Join"), Picture::Missing},
        {"style 2, a picture that cannot be had: the background image", 2, content, QString(), Picture::Missing},
        {"a GIF picture, which the module cannot cache: the default picture", 1, content, QStringLiteral("Join"),
         Picture::Served, QStringLiteral("room.gif")},
        {"CJK texts", 1, QStringLiteral("欢迎来到游戏房间，好友们都在这里等你一起玩"), QStringLiteral("进入"),
         Picture::Served},
        {"a line break shows as a blank", 1, QStringLiteral("A game room\nis open here"), QStringLiteral("Join"),
         Picture::Served},
        {"another style: the layout's own contents", 3, content, QStringLiteral("Join"), Picture::Served},
    };
    return list;
}

// Index 8 gives "r8"; both routes drop the one letter with mid(1) to get 8 back, so the form of
// the key and the routes have to change together.
QString rowKey(size_t index)
{
    return QStringLiteral("r%1").arg(index);
}

// A GIF of one pixel: Qt reads GIF but does not write it.
const QByteArray kGif = QByteArray::fromHex("47494638396101000100800000ff0000000000"
                                            "2c00000000010001000002024401003b");

// Stripes and a rim in strong colours, so that a picture moved or scaled shows in many pixels.
QByteArray pictureBytes(const QString &fileName)
{
    if (fileName.endsWith(QLatin1String(".gif")))
        return kGif;
    // A name that starts with "banner" gets the wide 90 by 40 picture of the style 2 row; the
    // other names get a square of 32 by 32.
    const bool banner = fileName.startsWith(QLatin1String("banner"));
    QImage image(banner ? QSize(90, 40) : QSize(32, 32), QImage::Format_ARGB32);
    image.fill(QColor(250, 210, 40));
    QPainter painter(&image);
    const QColor colours[] = {QColor(200, 30, 60), QColor(30, 120, 220), QColor(40, 170, 80)};
    // Upright stripes 3 wide, every 6 pixels, starting left of the image and clipped by it. At 32
    // by 32, x runs from -32 and the stripe stands at x + 16, so the first one seen covers columns
    // 2 to 4 with i = 3, which is the first colour again.
    for (int x = -image.height(), i = 0; x < image.width(); x += 6, ++i)
        painter.fillRect(QRect(x + image.height() / 2, 0, 3, image.height()), colours[i % 3]);
    painter.setPen(QColor(20, 20, 20));
    // A one-pixel outline ends one pixel past its rectangle's width and height, so the rectangle
    // is made smaller by one; otherwise the right and bottom lines would fall outside the image.
    painter.drawRect(image.rect().adjusted(0, 0, -1, -1));
    painter.end();
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    image.save(&bytes, QFileInfo(fileName).suffix().toLatin1());
    return bytes.data();
}

// The host and zotipsd both get their tip from here and only picUrl differs, so a difference in
// the pictures comes from the drawing and not from the tip. Empty texts are sent as fields too,
// not left out.
QJsonObject tipOf(const Row &row, const QString &picUrl)
{
    return {{"propertyTag", "preview"}, {"propertyTagNum", "1"}, {"validTagDate", "20000101"}, {"tipsTimes", 1},
            {"tipsStyle", row.style}, {"picUrl", picUrl}, {"tipsContent", row.content}, {"tipsTitle", row.title},
            {"linkUrl", "zo://openGame-[1&from=preview]"}, {"tipsShowTimes", 2}, {"intervals", 1}};
}

// The preview over the colour that lies behind the popup in zohost's picture.
QImage previewOver(const QImage &preview, const QColor &behind)
{
    // Without an alpha channel in the result, the see-through parts of the preview take on the
    // colour behind, as those of the popup do in the host's picture.
    QImage composed(preview.size(), QImage::Format_RGB32);
    composed.fill(behind);
    QPainter painter(&composed);
    painter.drawImage(0, 0, preview);
    return composed;
}

// One zohost run showing one row's tip from the test's server, with a picture of the channel window.
struct HostRun
{
    // Declared before the process, so that it is destroyed after it: the folder is removed only
    // when the process that writes its data and its picture there is gone.
    QTemporaryDir data;
    QProcess process;
};

} // namespace

// zotipsd's popup preview against the popup itself: the reference host with the built module shows
// each tip, served from this test's loopback server, and takes its picture; zotipsd draws its preview
// of the same tip; the two must match pixel for pixel within the tolerance above. The hosts wait the
// component's real 10 s delay, side by side.
class TstPopupPreview : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests and starts a host for each row, so the delays pass together
    // rather than once for each row. If it fails, Qt Test runs none of the tests.
    void initTestCase();
    void previewIsThePopup_data();
    void previewIsThePopup();
    void noPreviewOfStyleOneWithoutContent();

private:
    // Shared by the zotipsd runs of this test: the picture stored by "image add" has to be there
    // for the "preview" run that follows.
    QString zotipsdDataDir() const { return m_folder.filePath(QStringLiteral("zotipsd")); }

    QHttpServer m_server;
    // Known only after listening, since it holds the port. The tips route therefore reads it
    // through this at each request and not when it is registered.
    QString m_base;
    QTemporaryDir m_folder;
    // Held by pointer because a QProcess can be neither copied nor moved, which a vector needs
    // when it grows.
    std::vector<std::unique_ptr<HostRun>> m_runs;
};

void TstPopupPreview::initTestCase()
{
    QVERIFY(QDir().mkpath(QStringLiteral(PREVIEW_PICTURES_DIR)));
    m_server.route(QStringLiteral("/<arg>/tipsConf/getTipsInfo.do"), [this](const QString &key) {
        const size_t index = key.mid(1).toUInt();
        const Row &row = rows().at(index);
        // For row 1 this ends in "/pictures/r1-banner.png". A row whose picture is missing gets
        // such an address as well; it is the pictures route that refuses it.
        const QString picUrl = row.picture == Picture::None ? QString() : m_base + "/pictures/" + key + "-" + row.fileName;
        const QJsonObject answer{{"status", "200"}, {"message", "ok"}, {"data", tipOf(row, picUrl)}};
        return QHttpServerResponse(QJsonDocument(answer).toJson(QJsonDocument::Compact));
    });
    m_server.route(QStringLiteral("/pictures/<arg>"), [](const QString &name) {
        // Takes the key back out of the file name: "r1-banner.png" gives "r1" and so index 1. A
        // key must not contain a hyphen.
        const Row &row = rows().at(name.section(QLatin1Char('-'), 0, 0).mid(1).toUInt());
        if (row.picture != Picture::Served)
            return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
        return QHttpServerResponse(QByteArrayLiteral("application/octet-stream"), pictureBytes(row.fileName));
    });
    // Takes the hosts' statistics, which their command line sends here, and answers them with an
    // empty 200.
    m_server.route(QStringLiteral("/data.do"), [] { return QHttpServerResponse(QHttpServerResponse::StatusCode::Ok); });
    const quint16 port = listenOnLoopback(m_server);
    QVERIFY(port != 0);
    m_base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (size_t index = 0; index < rows().size(); ++index) {
        auto run = std::make_unique<HostRun>();
        run->process.setProcessEnvironment(environment);
        run->process.start(QStringLiteral(ZOHOST_PATH),
                           {"--events", "--data-dir", run->data.path(), "--tips-server", m_base + "/" + rowKey(index),
                            "--stats-server", m_base + "/data.do", "--screenshot", run->data.filePath("zohost.png")});
        m_runs.push_back(std::move(run));
    }
    // The server answers from this thread: the hosts are waited for with its events running.
    for (const auto &run : m_runs)
        QTRY_VERIFY_WITH_TIMEOUT(run->process.state() == QProcess::NotRunning, 90000);
}

void TstPopupPreview::previewIsThePopup_data()
{
    QTest::addColumn<int>("index");
    for (size_t index = 0; index < rows().size(); ++index)
        QTest::newRow(rows().at(index).name) << int(index);
}

void TstPopupPreview::previewIsThePopup()
{
    QFETCH(int, index);
    const Row &row = rows().at(index);
    HostRun &run = *m_runs.at(index);

    // The popup as zohost showed it: its place from the frame_shown line, cut from the picture.
    const QByteArray output = run.process.readAllStandardOutput();
    // Asked before the picture is looked at, so that a host that failed is reported with its own
    // error output and not as a popup that was not found.
    QVERIFY2(run.process.exitCode() == 0, run.process.readAllStandardError().constData());
    const std::optional<HostPopup> shown = HostPopup::cut(output, QImage(run.data.filePath("zohost.png")));
    QVERIFY2(shown, output.constData());
    const QImage &popup = shown->image;

    // zotipsd's preview of the same tip, its picture stored in zotipsd as an operator stores it.
    QString picUrl;
    if (row.picture == Picture::Served) {
        // Gone at the end of this block, so the preview drawn later cannot come from this file and
        // has to come from what zotipsd stored.
        QTemporaryDir pictureFolder;
        QFile file(pictureFolder.filePath(row.fileName));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(pictureBytes(row.fileName)) > 0);
        // Closed before zotipsd starts, because bytes still buffered here would be missing from
        // what the other process reads.
        file.close();
        const ZotipsdProcess::Result added = ZotipsdProcess::run({"image", "add", file.fileName(), "--data-dir", zotipsdDataDir()});
        QVERIFY2(added.exitCode == 0, added.err.constData());
        picUrl = QJsonDocument::fromJson(added.out).object().value("url").toString();
    } else if (row.picture == Picture::Missing) {
        picUrl = QStringLiteral("http://127.0.0.1:9/img/room-0123456789abcdef.png");
    }
    QFile tipFile(m_folder.filePath(rowKey(index) + ".json"));
    QVERIFY(tipFile.open(QIODevice::WriteOnly));
    tipFile.write(QJsonDocument(tipOf(row, picUrl)).toJson());
    tipFile.close();
    const QString previewFile = QStringLiteral(PREVIEW_PICTURES_DIR "/%1-preview.png").arg(rowKey(index));
    const ZotipsdProcess::Result drawn =
        ZotipsdProcess::run({"preview", tipFile.fileName(), previewFile, "--data-dir", zotipsdDataDir()});
    QVERIFY2(drawn.exitCode == 0, drawn.err.constData());
    // stderr names the database and says nothing else.
    QVERIFY2(drawn.err.startsWith("zotipsd: database ") && drawn.err.count('\n') == 1, drawn.err.constData());
    const QJsonObject written = QJsonDocument::fromJson(drawn.out).object();
    // A note is expected just where the picture could not be had. The rows without a picUrl and
    // with a GIF show the default picture too, but without a note.
    QCOMPARE(written.value("note").isString(), row.picture == Picture::Missing);
    const QImage preview(previewFile);
    QCOMPARE(preview.size(), popup.size());
    // previewOver() needs the transparency; a preview already flattened onto some colour would not
    // take on the one behind the popup.
    QVERIFY(preview.hasAlphaChannel());

    const QImage composed = previewOver(preview, shown->behind);
    const QString stem = QStringLiteral(PREVIEW_PICTURES_DIR "/%1-").arg(rowKey(index));
    // Saved before the comparison, so that a row that fails leaves both pictures side by side,
    // such as r4-preview.png and r4-zohost.png.
    QVERIFY(popup.save(stem + "zohost.png"));
    const PixelDifference difference = PixelDifference::between(composed, popup);
    QVERIFY2(difference.matches(), qPrintable(difference.describe(stem)));
    qInfo("%s: %d pixels differ, by at most %d", row.name, difference.differing, difference.largest);
}

void TstPopupPreview::noPreviewOfStyleOneWithoutContent()
{
    // Kept out of rows(), since each row there starts a host and must yield a popup to compare
    // with, and this tip has none.
    Row row{"", 1, QString(), QStringLiteral("Join")};
    QFile tipFile(m_folder.filePath("empty.json"));
    QVERIFY(tipFile.open(QIODevice::WriteOnly));
    tipFile.write(QJsonDocument(tipOf(row, QString())).toJson());
    tipFile.close();
    const QString previewFile = m_folder.filePath("empty.png");
    const ZotipsdProcess::Result drawn =
        ZotipsdProcess::run({"preview", tipFile.fileName(), previewFile, "--data-dir", zotipsdDataDir()});
    QCOMPARE(drawn.exitCode, 1);
    QVERIFY2(drawn.err.contains("the module shows no popup for a style 1 tip without content"), drawn.err.constData());
    // The refusal must come before anything is written; an empty or half-drawn file would look
    // like a result.
    QVERIFY(!QFile::exists(previewFile));
}

QTEST_MAIN(TstPopupPreview)
#include "tst_popuppreview.moc"
