// SPDX-License-Identifier: Apache-2.0
#include "tipcycletest.h"

#include <QTest>

bool TipCycleTest::restartHost(const HostConfig &config)
{
    m_host.reset();
    m_host = std::make_unique<TipHost>(config);
    if (m_host->start())
        return true;
    qWarning("%s", qPrintable(m_host->errorString()));
    return false;
}

void TipCycleTest::initTestCase()
{
    QVERIFY(m_servers.startServing());
}

void TipCycleTest::init()
{
    // Nothing of an earlier test may reach the servers during this one.
    QVERIFY(TipHost::waitForHttpQuiet());
    m_servers.clear();
    QVERIFY(restartHost(TipHost::defaultConfig()));
}

void TipCycleTest::cleanup()
{
    // A test that failed early may have left answers waiting.
    m_servers.releaseAllAnswers();
    m_host->uninitialize();
    QCOMPARE(m_host->hostReferenceProblems(), QStringList());
    m_host.reset();
}
