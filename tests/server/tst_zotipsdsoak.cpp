// SPDX-License-Identifier: Apache-2.0
#include "httpclient.h"
#include "testimage.h"
#include "zotipsdprocess.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>
#include <memory>

namespace {

const QByteArray kToken = "soak-token-0123456789abcdefghijklmnop";
constexpr int kSeconds = 4;

// wrk's script: pop reports of soak_1, each with a count of its own.
const QByteArray kReportScript = R"(counter = 0
request = function()
    counter = counter + 1
    return wrk.format("GET", "/data.do?act=/event&dty=pas&pro=zogame&session_id=0123456789abcdef0123456789abcdef&eid=pop/channel_tips/soak_1/" .. counter .. "&gam=default&gse=default&ati=20260101120000")
end
)";

// What a hostile client sends on a connection of its own, beside the reports.
QByteArray hostileExchange(QRandomGenerator &random)
{
    static const QList<QByteArray> kExchanges = {
        "GET /data.do?act=/event&session_id=&eid=pop/channel_tips/so%00ak_1/1 HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /data.do?act=/event&session_id=&eid=pop/channel_tips/soak_1/1%0a HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /data.do?act=/event&session_id=&eid=pop/channel_tips/" + QByteArray(3000, 't') + "_1/1 HTTP/1.1\r\nHost: x\r\n\r\n",
        "POST /admin/tips HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET /x HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(100000, 'h') + "\r\n\r\n",
        "GET / HTTP/9.9\r\nHost: x\r\n\r\n",
        "GET /admin/tips HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer wrong-token-0123456789abcdefghijkl\r\n\r\n",
    };
    return kExchanges.at(random.bounded(int(kExchanges.size())));
}

qint64 wrkCount(const QByteArray &output, const char *pattern)
{
    return QRegularExpression(QLatin1String(pattern)).match(QString::fromUtf8(output)).captured(1).toLongLong();
}

} // namespace

// A few seconds of wrk sending reports while hostile clients run beside it: bad reports,
// smuggling and oversized heads, wrong tokens, pipelines never read, idle connections, bodies
// trickled a byte at a time. Every
// report answered 2xx must be in the database afterwards, and memory must not grow with the load.
class TstZotipsdSoak : public QObject
{
    Q_OBJECT
private slots:
    void reportsAreKeptAndMemoryStaysFlatUnderHostileLoad();
};

void TstZotipsdSoak::reportsAreKeptAndMemoryStaysFlatUnderHostileLoad()
{
    const QString wrk = QStandardPaths::findExecutable(QStringLiteral("wrk"));
    QVERIFY2(!wrk.isEmpty(), "wrk, from Debian's wrk package, is needed");
    // Memory freed under AddressSanitizer waits in its quarantine, which would read as growth.
    qputenv("ASAN_OPTIONS", qgetenv("ASAN_OPTIONS") + ":quarantine_size_mb=16");
    QTemporaryDir folder;
    const QStringList storage{"--data-dir", folder.filePath("data")};
    ZotipsdProcess server;
    // The metrics on an address of their own: the wrong tokens get this address refused on the main one.
    QVERIFY2(server.start(storage + QStringList{"--metrics-listen", "0"}, ZotipsdProcess::writeTokenFile(folder.path(), kToken)),
             qPrintable(server.output()));
    const QRegularExpression operationsLine(QStringLiteral("without the token on port (\\d+)"));
    QTRY_VERIFY(operationsLine.match(server.output()).hasMatch());
    HttpClient operations(QStringLiteral("http://127.0.0.1:%1").arg(operationsLine.match(server.output()).captured(1)));
    HttpClient client(server.url());
    client.setToken(kToken);
    // About 1 MiB that decodes as a picture, as the server asks of every image it stores.
    const HttpClient::Reply image = client.post("/admin/images?name=big.bmp", TestImage::encoded(Qt::darkCyan, QSize(592, 592), "BMP"), "image/bmp");
    QCOMPARE(image.status, 201);
    const QByteArray imagePath = QUrl(image.json()["url"].toString()).path().toUtf8();
    QFile script(folder.filePath("report.lua"));
    QVERIFY(script.open(QIODevice::WriteOnly) && script.write(kReportScript) == kReportScript.size());
    script.close();

    QProcess load;
    load.start(wrk, {"-t1", "-c64", QStringLiteral("-d%1s").arg(kSeconds), "-s", script.fileName(), server.url()});
    QVERIFY(load.waitForStarted());
    QRandomGenerator random(20261225);
    std::deque<std::unique_ptr<QTcpSocket>> idle;
    std::deque<std::unique_ptr<QTcpSocket>> unread;
    std::deque<std::unique_ptr<QTcpSocket>> trickling;
    const auto connectHostile = [&server] {
        auto socket = std::make_unique<QTcpSocket>();
        socket->setReadBufferSize(4096);
        socket->connectToHost(QHostAddress::LocalHost, server.port());
        return socket;
    };
    QList<qint64> residentKib;
    QTimer hostile;
    QObject::connect(&hostile, &QTimer::timeout, [&] {
        // A body of 16,000 bytes, a byte at a time: closed once its grace has passed.
        if (!trickling.empty())
            trickling.at(random.bounded(int(trickling.size())))->write("x");
        switch (random.bounded(4)) {
        case 0: { // a pipeline of a large image, never read: the server must hold back, not buffer
            unread.push_back(connectHostile());
            for (int i = 0; i < 20; ++i)
                unread.back()->write("GET " + imagePath + " HTTP/1.1\r\nHost: x\r\n\r\n");
            if (unread.size() > 6)
                unread.pop_front();
            break;
        }
        case 1:
            idle.push_back(connectHostile());
            if (idle.size() > 100)
                idle.pop_front();
            break;
        case 2:
            trickling.push_back(connectHostile());
            trickling.back()->write("POST /admin/tips HTTP/1.1\r\nHost: x\r\nContent-Length: 16000\r\n\r\n");
            if (trickling.size() > 50)
                trickling.pop_front();
            break;
        default: { // closed once sent; its answer is the hostile suite's concern
            auto socket = connectHostile();
            socket->write(hostileExchange(random));
            QTcpSocket *sent = socket.release();
            QObject::connect(sent, &QTcpSocket::bytesWritten, sent, [sent] {
                if (sent->bytesToWrite() == 0)
                    sent->deleteLater();
            });
            QObject::connect(sent, &QTcpSocket::errorOccurred, sent, &QObject::deleteLater);
        }
        }
    });
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { residentKib.append(server.residentKib()); });
    QEventLoop untilLoadEnds;
    QObject::connect(&load, &QProcess::finished, &untilLoadEnds, &QEventLoop::quit);
    hostile.start(10);
    sampler.start(200);
    untilLoadEnds.exec();
    hostile.stop();
    sampler.stop();
    idle.clear();
    trickling.clear();
    unread.clear();

    const QByteArray wrkOutput = load.readAllStandardOutput();
    const qint64 answered2xx = wrkCount(wrkOutput, "(\\d+) requests in") - wrkCount(wrkOutput, "Non-2xx or 3xx responses: (\\d+)");
    QVERIFY2(answered2xx > 0, wrkOutput.constData());
    QCOMPARE(client.get("/tipsConf/getTipsInfo.do?zouid=1").status, 200);
    // The hostile mix reached the server and was answered for what it was (a head no route takes,
    // malformed, of an unknown version or oversized, is counted under none).
    const QByteArray metrics = operations.get("/metrics").body;
    for (const QByteArray &answered : {QByteArray("route=\"/data.do\",status=\"400\""), QByteArray("route=\"none\",status=\"400\""),
                                       QByteArray("route=\"/img/\",status=\"200\""), QByteArray("route=\"/admin/tips\",status=\"429\"")})
        QVERIFY2(metrics.contains(answered), answered.constData());
    QCOMPARE(server.terminate(), 0);
    const ZotipsdProcess::Result figures = ZotipsdProcess::run(QStringList{"figures", "soak", "1"} + storage);
    QCOMPARE(figures.exitCode, 0);
    const qint64 kept = QJsonDocument::fromJson(figures.out)["pop"].toInteger();
    QStringList megabytes;
    for (const qint64 kib : residentKib)
        megabytes.append(QString::number(kib / 1024));
    qInfo("%lld reports answered 2xx, %lld kept; resident MB every 200 ms: %s", answered2xx, kept, qPrintable(megabytes.join(' ')));
    QVERIFY2(kept >= answered2xx, qPrintable(QStringLiteral("%1 answered 2xx, %2 kept").arg(answered2xx).arg(kept)));
    // Past the first fifth (the image read into the cache, the pools warmed up) memory stays
    // within a quarter and 20 MB of where it was.
    const QList<qint64> warm = residentKib.mid(residentKib.size() / 5);
    QVERIFY(warm.size() >= 5);
    const qint64 highest = *std::max_element(warm.cbegin(), warm.cend());
    QVERIFY2(highest <= warm.first() * 5 / 4 + 20 * 1024,
             qPrintable(QStringLiteral("resident memory went from %1 KiB to %2 KiB").arg(warm.first()).arg(highest)));
}

QTEST_GUILESS_MAIN(TstZotipsdSoak)
#include "tst_zotipsdsoak.moc"
