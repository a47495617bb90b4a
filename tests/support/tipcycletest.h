// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "tiphost.h"
#include "tipservers.h"

#include <QObject>

#include <memory>

// The common frame of the end-to-end suites: the servers for the whole suite, and for each test a
// fresh host with the module loaded, whose references to the host are checked when the test ends.
class TipCycleTest : public QObject
{
    Q_OBJECT

protected:
    // Replaces the test's host by one of this configuration; false, with a warning, when it cannot start.
    bool restartHost(const HostConfig &config);

    TipServers m_servers;
    std::unique_ptr<TipHost> m_host;

private slots:
    void initTestCase();
    void init();
    void cleanup();
};
