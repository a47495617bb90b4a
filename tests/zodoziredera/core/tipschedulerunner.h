// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "tipcyclemodel.h"
#include "tipschedule.h"

#include <QString>

#include <memory>

class TipHost;
class TipServers;

// Plays a schedule on the real module, loaded by a fresh host and served by the servers on loopback,
// beside the model, and compares what the host saw with the model after every step.
class TipScheduleRunner
{
public:
    explicit TipScheduleRunner(TipServers &servers);
    ~TipScheduleRunner();

    // The first difference, named with its step; empty when the module kept to the model throughout.
    QString run(const Schedule &schedule);
    qint64 stepsRun() const { return m_stepsRun; }

private:
    bool startHost();
    void perform(const ScheduleStep &step, const TipCycleModel &model);
    void releaseTipsAnswer(const ScheduleStep &step, const TipCycleModel &model);
    void releaseImageAnswer(const ScheduleStep &step, const TipCycleModel &model);
    void click(const ScheduleStep &step);
    // Waits until the host has seen everything the step causes: every answer not held is delivered.
    bool settle(const TipCycleModel &model);
    TipCycleView observe() const;
    QString finish();

    TipServers &m_servers;
    std::unique_ptr<TipHost> m_host;
    qint64 m_stepsRun = 0;
};
