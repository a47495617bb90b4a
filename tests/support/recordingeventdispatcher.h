// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QAbstractEventDispatcher>
#include <QList>

#include <memory>

// The platform's own event dispatcher behind a proxy that keeps a list of the object timers alive, so
// that a test can deliver a timer's event at once instead of waiting for it, as the dispatcher would.
// Installed before the application object exists; the module under test needs no setting for it.
class RecordingEventDispatcher : public QAbstractEventDispatcher
{
    Q_OBJECT

public:
    struct Timer
    {
        int id = 0;
        qint64 interval = 0;
        QObject *object = nullptr;
    };

    // Creates the proxy and makes it the main thread's dispatcher; call before the QApplication.
    static RecordingEventDispatcher *install();
    static RecordingEventDispatcher *instance();

    // Live timers of the objects whose meta-object class is className, oldest first.
    QList<Timer> timersOf(const char *className) const;
    // Delivers the timer event of the newest live timer of that class and interval; false when none.
    bool fire(const char *className, qint64 interval);

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;
    void startingUp() override;
    void closingDown() override;

private:
    RecordingEventDispatcher();

    std::unique_ptr<QAbstractEventDispatcher> m_platform;
    QList<Timer> m_timers;
};
