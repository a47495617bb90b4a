// SPDX-License-Identifier: Apache-2.0
#include "statsserver.h"

#include "framework/hostcomponentroot.h"
#include "framework/hostmoduleloader.h"

#include <QRegularExpression>
#include <QTest>

#include <memory>

// The statistics session reports as the loaded module sends them on channel joins.
class TestReportsThroughModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyJoinOpensANewSession();

private:
    StatsServer m_server;
    HostModuleLoader m_loader;
    InterfacePtr<ILxComponentEntry> m_entry;
    std::unique_ptr<HostComponentRoot> m_root;
};

void TestReportsThroughModule::initTestCase()
{
    QVERIFY(m_server.start());
}

void TestReportsThroughModule::init()
{
    QVERIFY2(m_loader.load(QStringLiteral(ZODOZIREDERA_MODULE_PATH)), qPrintable(m_loader.errorString()));
    m_entry = m_loader.createEntry("com.zo.doziredera");
    QVERIFY2(m_entry, qPrintable(m_loader.errorString()));

    HostConfig config;
    config.properties.insert(QStringLiteral("uid"), QStringLiteral("005000000001"));
    config.properties.insert(QStringLiteral("passport"), QStringLiteral("a b+é"));
    // The largest 32-bit value, expected below as 4294967295; treated as signed it would read -1.
    config.miscValue = 0xFFFFFFFFu;
    // The tip wait is not under test here: the host answers a join style that starts none.
    config.joinChannelStyle = 1;
    m_root = std::make_unique<HostComponentRoot>(config);
    QVERIFY(m_entry->initialize(m_root.get(), nullptr));
}

// The order matters: the entry is released before unload() because its code lives in the module,
// and the root is destroyed last, once no module code can call it.
void TestReportsThroughModule::cleanup()
{
    if (m_entry)
        m_entry->uninitialize(nullptr);
    m_entry.reset();
    if (m_root)
        QCOMPARE(m_root->outstandingReferences(), (QMap<QString, int>{}));
    QVERIFY2(m_loader.unload(), qPrintable(m_loader.errorString()));
    m_root.reset();
}

void TestReportsThroughModule::everyJoinOpensANewSession()
{
    QCOMPARE(m_root->eventBus().fire("ChannelService", "channelBeenJoined"), 1);
    // Waiting here before the second join makes query 0 belong to the first join and query 1 to
    // the second.
    QTRY_COMPARE(m_server.queries().size(), 1);
    QCOMPARE(m_root->eventBus().fire("ChannelService", "channelBeenJoined"), 1);
    QTRY_COMPARE(m_server.queries().size(), 2);

    static const QRegularExpression sessionId(QRegularExpression::anchoredPattern("[0-9a-f]{32}"));
    for (int join = 0; join < 2; ++join) {
        QCOMPARE(m_server.value(join, "act"), QStringLiteral("/session_data"));
        QVERIFY(sessionId.match(m_server.value(join, "session_id")).hasMatch());
        // The server keeps values as they arrived, so the encoded form of "a b+é" is compared.
        QCOMPARE(m_server.value(join, "pas"), QStringLiteral("a%20b%2B%C3%A9"));
        QCOMPARE(m_server.value(join, "zouid"), QStringLiteral("005000000001"));
        QCOMPARE(m_server.value(join, "ive"), QStringLiteral("4294967295"));
        QCOMPARE(m_server.value(join, "rso"), QStringLiteral("from_channel_tips"));
    }
    QVERIFY(m_server.value(0, "session_id") != m_server.value(1, "session_id"));
}

QTEST_MAIN(TestReportsThroughModule)
#include "tst_reportsthroughmodule.moc"
