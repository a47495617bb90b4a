// SPDX-License-Identifier: Apache-2.0
#include "shellhost.h"

#include "framework/hostmoduleloader.h"

#include <QTest>

Q_DECLARE_METATYPE(HostConfig)

// A host that lacks something: each lookup of the component can fail, and the component goes on
// without what depends on it.
class tst_MissingHost : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void channelCycleWithoutPart_data();
    void channelCycleWithoutPart();

private:
    HostModuleLoader m_loader;
    // Declared after m_loader, so it is destroyed first and the entry is released before the
    // loader that created it.
    InterfacePtr<ILxComponentEntry> m_entry;
};

void tst_MissingHost::initTestCase()
{
    QVERIFY2(m_loader.load(QStringLiteral(ZODOZIREDERA_MODULE_PATH)), qPrintable(m_loader.errorString()));
    m_entry = m_loader.createEntry("com.zo.doziredera");
    QVERIFY2(m_entry, qPrintable(m_loader.errorString()));
}

void tst_MissingHost::cleanupTestCase()
{
    // The entry's code lives in the module, so the reference has to go before unload.
    m_entry.reset();
    QVERIFY(m_loader.unload());
}

void tst_MissingHost::channelCycleWithoutPart_data()
{
    QTest::addColumn<HostConfig>("config");
    QTest::addColumn<bool>("initialized");

    const auto without = [](std::set<HostPart> parts) {
        HostConfig config = completeHostConfig();
        config.leftOut = std::move(parts);
        return config;
    };
    QTest::newRow("common service") << without({HostPart::CommonService}) << false;
    QTest::newRow("event bus") << without({HostPart::EventBus}) << false;
    QTest::newRow("property bag") << without({HostPart::PropBag}) << true;
    QTest::newRow("ticket simulator") << without({HostPart::TicketSimulator}) << true;
    QTest::newRow("channel service") << without({HostPart::ChannelService}) << true;
    QTest::newRow("channel information") << without({HostPart::ChannelInformation}) << true;
    QTest::newRow("channel window") << without({HostPart::ChannelWindow}) << true;
    QTest::newRow("mainframe service") << without({HostPart::MainframeService}) << true;
    QTest::newRow("data report") << without({HostPart::DataReport}) << true;
    QTest::newRow("component level service") << without({HostPart::ComponentLevelService}) << true;
    QTest::newRow("ui creator") << without({HostPart::UiCreator}) << true;
    QTest::newRow("misc info") << without({HostPart::MiscInfo}) << true;

    // Adding a row copies the config, so the inserts below change only the second row: there the
    // properties exist but hold empty text.
    HostConfig bare;
    QTest::newRow("no properties, rows or answers") << bare << true;
    bare.properties.insert(QStringLiteral("uid"), QString());
    bare.properties.insert(QStringLiteral("passport"), QString());
    QTest::newRow("empty property texts") << bare << true;

    HostConfig nothing;
    for (HostPart part : {HostPart::CommonService, HostPart::ChannelService, HostPart::MainframeService,
                          HostPart::ComponentLevelService, HostPart::MiscInfo})
        nothing.leftOut.insert(part);
    QTest::newRow("nothing at all") << nothing << false;
}

void tst_MissingHost::channelCycleWithoutPart()
{
    QFETCH(HostConfig, config);
    QFETCH(bool, initialized);

    HostComponentRoot root(config);
    QCOMPARE(m_entry->initialize(&root, nullptr), initialized);
    // fire returns the number of subscribers reached: one per event after a successful initialize,
    // none when initialize returned false.
    const int subscribers = initialized ? 1 : 0;
    QCOMPARE(root.eventBus().fire("ChannelService", "channelBeenJoined"), subscribers);
    QCOMPARE(root.eventBus().fire("ChannelService", "channelBeenLeft"), subscribers);
    QCOMPARE(root.eventBus().fire("ChannelService", "channelBeenJoined"), subscribers);
    // Has to return true even in the rows where initialize returned false.
    QVERIFY(m_entry->uninitialize(nullptr));
    VERIFY_HOST_SQUARE(root);
}

QTEST_MAIN(tst_MissingHost)
#include "tst_missinghost.moc"
