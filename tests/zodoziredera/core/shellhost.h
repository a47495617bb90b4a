// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "framework/hostcomponentroot.h"

#include <QTest>

// A host that offers everything and lets a join start the tip wait.
inline HostConfig completeHostConfig()
{
    HostConfig config;
    config.properties.insert(QStringLiteral("uid"), QStringLiteral("5000000001"));
    config.properties.insert(QStringLiteral("passport"), QStringLiteral("tester"));
    config.miscValue = 77;
    config.joinChannelStyle = 0;
    config.popupWindowDisabled = false;
    config.channelRows[1001] = {3, QStringLiteral("top"), 11};
    config.channelRows[1002] = {4, QStringLiteral("sub"), 12};
    return config;
}

inline QStringList describeReferences(const QMap<QString, int> &references)
{
    QStringList lines;
    for (auto it = references.cbegin(); it != references.cend(); ++it)
        lines.append(QStringLiteral("%1: %2").arg(it.key()).arg(it.value()));
    return lines;
}

// Every reference the component took is given back, and none was misused.
#define VERIFY_HOST_SQUARE(root)                                                                        \
    do {                                                                                                \
        QCOMPARE(describeReferences((root).outstandingReferences()), QStringList());                    \
        QCOMPARE((root).misuses(), QStringList());                                                      \
    } while (false)
