// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "recordingeventdispatcher.h"

#include <QApplication>
#include <QTest>

// QTEST_MAIN with the timer-recording dispatcher installed before the application object exists.
#define TIPCYCLE_TEST_MAIN(TestObject)                                                                  \
    int main(int argc, char **argv)                                                                     \
    {                                                                                                   \
        RecordingEventDispatcher::install();                                                            \
        QApplication app(argc, argv);                                                                   \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                        \
        TestObject test;                                                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                                                      \
        return QTest::qExec(&test, argc, argv);                                                         \
    }
