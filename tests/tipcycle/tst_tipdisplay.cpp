/*
 * Shares one loopback server between the tests and gives each its own host, then follows an
 * accepted tip from the server's answer to the popup's place and its report.
 */
#include "tipanswers.h"
#include "tipcycletestmain.h"
#include "tiphost.h"
#include "tipservers.h"

#include <QSignalSpy>

#include <memory>

// The popup of an allowed tip as the loaded module shows it in the host's channel window.
class TestTipDisplay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void styleOneShowsImageContentAndTitle();

private:
    TipServers m_servers;
    std::unique_ptr<TipHost> m_host;
};

void TestTipDisplay::initTestCase()
{
    QVERIFY(m_servers.startServing());
}

void TestTipDisplay::init()
{
    // The server outlives each test, so requests left from an earlier one would upset exact
    // comparisons.
    m_servers.clear();
    m_host = std::make_unique<TipHost>();
    QVERIFY2(m_host->start(), qPrintable(m_host->errorString()));
}

void TestTipDisplay::cleanup()
{
    // References are counted after the module has let go and before the host that counts them is
    // destroyed.
    m_host->uninitialize();
    QCOMPARE(m_host->hostReferenceProblems(), QStringList());
    m_host.reset();
}

void TestTipDisplay::styleOneShowsImageContentAndTitle()
{
    m_servers.setTipsAnswer(acceptedAnswer());
    QVERIFY(m_host->joinAndShow());
    KuiFrameWindow *popup = m_host->shownPopup();
    QCOMPARE(popup->realFrameGeometry(), QRect(686, 84, 270, 55));
    QTRY_COMPARE(m_servers.statsEvents(), QStringList{"pop/channel_tips/summer_2/3"});
    QCOMPARE(m_host->root().recorder().dataReports().size(), 1);
}

TIPCYCLE_TEST_MAIN(TestTipDisplay)
#include "tst_tipdisplay.moc"
