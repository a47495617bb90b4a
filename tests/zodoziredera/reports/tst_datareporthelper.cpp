// SPDX-License-Identifier: Apache-2.0
#include "datareporthelper.h"

#include "framework/hostcomponentroot.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

namespace {

const QByteArray kFixedPairs = "region=1&prodid=revo&type=judge&value=1";

QByteArray fixedEnd(const QByteArray &eventId)
{
    return kFixedPairs + "&eventid=" + eventId;
}

// The key is matched together with its "=", so a longer key with the same beginning does not
// match. The first match wins, the value is returned still encoded, and a missing key gives an
// empty array.
QByteArray valueOf(const QByteArray &text, const QByteArray &key)
{
    for (const QByteArray &pair : text.split('&')) {
        if (pair.startsWith(key + '='))
            return pair.mid(key.size() + 1);
    }
    return {};
}

} // namespace

class TestDataReportHelper : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void showingReport();
    void pairsWithoutJsonFields_data();
    void pairsWithoutJsonFields();
    void nextReportStartsEmpty();
    void reportsTheHostCannotTakeWaitWhole_data();
    void reportsTheHostCannotTakeWaitWhole();
    void atMostThirtyTwoReportsWait();

private:
    // Reads the recorder of m_root only; reports offered to another root do not show here.
    const QList<HostDataReport> &handedOver() const { return m_root->recorder().dataReports(); }

    std::unique_ptr<HostComponentRoot> m_root;
    DataReportHelper *m_helper = DataReportHelper::instance();
};

void TestDataReportHelper::init()
{
    m_root = std::make_unique<HostComponentRoot>(HostConfig{});
    m_helper->setRoot(m_root.get());
}

void TestDataReportHelper::cleanup()
{
    if (m_root)
        QCOMPARE(m_root->outstandingReferences(), (QMap<QString, int>{}));
    // Detached before reset(), so that the helper is not left with the address of a destroyed
    // root.
    m_helper->setRoot(nullptr);
    m_root.reset();
}

void TestDataReportHelper::showingReport()
{
    m_helper->addQueryParam("statis_obj", 1);
    m_helper->setJsonField("temp_id", 7);
    m_helper->setJsonField("ssid", 22);
    m_helper->setJsonField("sid", 11);
    m_helper->report("40003386", 0);

    QCOMPARE(handedOver().size(), 1);
    const HostDataReport &report = handedOver().constFirst();
    QCOMPARE(report.protocol, QByteArray("pcsdkprotocol"));
    QCOMPARE(report.flag, 0);
    QCOMPARE(report.length, report.data.size());

    const QByteArray moreinfo = valueOf(report.data, "moreinfo");
    QCOMPARE(report.data, "statis_obj=1&moreinfo=" + moreinfo + '&' + fixedEnd("40003386"));
    // Iterating a QByteArray leaves out the literal's terminating zero, which would otherwise be
    // looked for as well.
    for (const char plain : QByteArray("{}\":,"))
        QVERIFY2(!moreinfo.contains(plain), moreinfo.constData());
    for (const char *encoded : {"%7B", "%7D", "%22", "%3A", "%2C"})
        QVERIFY2(moreinfo.contains(encoded), moreinfo.constData());

    QJsonParseError error;
    const QJsonObject members = QJsonDocument::fromJson(QByteArray::fromPercentEncoding(moreinfo), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // QJsonObject returns its keys sorted, so the order in which the fields were set is not
    // checked.
    QCOMPARE(members.keys(), (QStringList{"sid", "ssid", "temp_id"}));
    // Going through QVariant gives "7" for a JSON number and for a JSON string, so either form
    // passes.
    QCOMPARE(members.value("temp_id").toVariant().toString(), QStringLiteral("7"));
    QCOMPARE(members.value("ssid").toVariant().toString(), QStringLiteral("22"));
    QCOMPARE(members.value("sid").toVariant().toString(), QStringLiteral("11"));
}

void TestDataReportHelper::pairsWithoutJsonFields_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("no caller pairs") << QStringList() << fixedEnd("9");
    // "é" is encoded from its two UTF-8 bytes, C3 and A9.
    QTest::newRow("blank and non-ASCII") << QStringList{"a b", "é"} << "k0=a%20b&k1=%C3%A9&" + fixedEnd("9");
    QTest::newRow("unreserved kept, delimiters encoded")
        << QStringList{"Az09-._~", "x&y=z/%+"} << "k0=Az09-._~&k1=x%26y%3Dz%2F%25%2B&" + fixedEnd("9");
}

void TestDataReportHelper::pairsWithoutJsonFields()
{
    QFETCH(QStringList, values);
    QFETCH(QByteArray, text);

    for (int i = 0; i < values.size(); ++i)
        m_helper->addQueryParam(QByteArray("k" + QByteArray::number(i)).constData(), values[i]);
    m_helper->report("9", 0);

    QCOMPARE(handedOver().size(), 1);
    QCOMPARE(handedOver()[0].data, text);
    QCOMPARE(handedOver()[0].length, text.size());
}

// The second report must show neither "first" nor "moreinfo", which proves that report() drops the
// pairs and JSON fields it has used.
void TestDataReportHelper::nextReportStartsEmpty()
{
    m_helper->addQueryParam("first", -5);
    m_helper->setJsonField("sid", 11);
    m_helper->report("1", 3);
    m_helper->addQueryParam("second", QStringLiteral("b"));
    m_helper->report("2", 4);

    QCOMPARE(handedOver().size(), 2);
    QCOMPARE(handedOver()[0].data,
             "first=-5&moreinfo=" + QByteArray("{\"sid\":11}").toPercentEncoding() + '&' + fixedEnd("1"));
    QCOMPARE(handedOver()[0].flag, 3);
    QCOMPARE(handedOver()[1].data, "second=b&" + fixedEnd("2"));
    QCOMPARE(handedOver()[1].flag, 4);
}

void TestDataReportHelper::reportsTheHostCannotTakeWaitWhole_data()
{
    QTest::addColumn<bool>("withRoot");
    QTest::addColumn<HostPart>("leftOut");

    // The left-out part has no effect in this row, because the root built with it is not given to
    // the helper.
    QTest::newRow("no root") << false << HostPart::MiscInfo;
    QTest::newRow("no mainframe service") << true << HostPart::MainframeService;
    QTest::newRow("no data-report interface") << true << HostPart::DataReport;
}

// Makes three reports while the host is unable to take them, then a fourth with a complete root.
// All four must arrive in the order they were made, each with its own pairs, JSON field and flag.
void TestDataReportHelper::reportsTheHostCannotTakeWaitWhole()
{
    QFETCH(bool, withRoot);
    QFETCH(HostPart, leftOut);

    HostConfig unableConfig;
    unableConfig.leftOut = {leftOut};
    HostComponentRoot unableRoot(unableConfig);
    m_helper->setRoot(withRoot ? &unableRoot : nullptr);
    for (int report = 1; report <= 3; ++report) {
        m_helper->addQueryParam("n", report);
        m_helper->setJsonField("sid", quint32(report));
        m_helper->report(QByteArray::number(report).constData(), report);
    }
    // The failed attempts must also have released every reference they took on the way.
    QCOMPARE(unableRoot.outstandingReferences(), (QMap<QString, int>{}));

    m_helper->setRoot(m_root.get());
    m_helper->addQueryParam("n", 4);
    m_helper->report("4", 4);

    // Counted only after the fourth report, so the test leaves open whether setRoot() or report()
    // sends the waiting ones.
    QCOMPARE(handedOver().size(), 4);
    for (int report = 1; report <= 3; ++report) {
        const QByteArray id = QByteArray::number(report);
        const QByteArray moreinfo = QByteArray("{\"sid\":" + id + '}').toPercentEncoding();
        QCOMPARE(handedOver()[report - 1].data, "n=" + id + "&moreinfo=" + moreinfo + '&' + fixedEnd(id));
        QCOMPARE(handedOver()[report - 1].flag, report);
    }
    // No JSON field was set for this one, so a "moreinfo" here would be a leftover of report 3.
    QCOMPARE(handedOver()[3].data, "n=4&" + fixedEnd("4"));
}

void TestDataReportHelper::atMostThirtyTwoReportsWait()
{
    m_helper->setRoot(nullptr);
    for (int report = 1; report <= 40; ++report)
        m_helper->report(QByteArray::number(report).constData(), 0);
    m_helper->setRoot(m_root.get());
    m_helper->report("41", 0);

    // Of 40 reports 32 may wait, so the oldest 8 are dropped: index 0 holds report 9, index 31
    // report 40, and report 41 follows as the one beyond the limit.
    QCOMPARE(handedOver().size(), DataReportHelper::kMaxWaitingReports + 1);
    QCOMPARE(handedOver().constFirst().data, fixedEnd("9"));
    QCOMPARE(handedOver()[DataReportHelper::kMaxWaitingReports - 1].data, fixedEnd("40"));
    QCOMPARE(handedOver().constLast().data, fixedEnd("41"));
}

QTEST_MAIN(TestDataReportHelper)
#include "tst_datareporthelper.moc"
