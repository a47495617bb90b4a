// SPDX-License-Identifier: Apache-2.0
#include "tipschedule.h"

#include "tipcyclemodel.h"

#include <QRandomGenerator>

namespace {

// Draws random schedules, shrinks failing ones and puts them into words. randomSchedule passes
// weighted draws from randomStep through a TipCycleModel of its own and keeps a step only when the
// model says it applies, so schedule and model advance together. shrinkSchedule uses no model: it
// leaves steps out and asks the caller's predicate whether the rest still fails. Every draw comes
// from one generator seeded by the caller, so a seed and a maxSteps give the same schedule again
// while the weights and the model stay the same.
struct StepWeight
{
    ScheduleStep::Kind kind;
    int weight;
};

// Answers, timers and clicks come far more often than joins and reloads, so that cycles get far;
// steps that would change nothing are drawn again.
constexpr StepWeight kWeights[] = {
    {ScheduleStep::Join, 3},       {ScheduleStep::Leave, 2},        {ScheduleStep::Delay, 10},
    {ScheduleStep::TipsAnswer, 10}, {ScheduleStep::ImageAnswer, 10}, {ScheduleStep::ShowTimer, 4},
    {ScheduleStep::Click, 8},      {ScheduleStep::HostAnswers, 1},  {ScheduleStep::Reload, 1},
};

// The exclusive upper bound for a step's variant; 1 leaves 0 as the only draw for kinds without
// variants.
int variantsOf(ScheduleStep::Kind kind)
{
    switch (kind) {
    case ScheduleStep::TipsAnswer:
        return ScheduleStep::TipsVariants;
    case ScheduleStep::ImageAnswer:
    case ScheduleStep::Reload:
        return 2;
    case ScheduleStep::Click:
        return ScheduleStep::ClickAreas;
    case ScheduleStep::HostAnswers:
        return 3;
    default:
        return 1;
    }
}

ScheduleStep randomStep(QRandomGenerator &random)
{
    int total = 0;
    for (const StepWeight &weight : kWeights)
        total += weight.weight;
    int draw = random.bounded(total);
    ScheduleStep step;
    for (const StepWeight &weight : kWeights) {
        // Walks the weights as one line of 49 places: a draw of 14 loses 3 for Join and 2 for
        // Leave, and the 9 left is below Delay's 10, so Delay is chosen.
        if (draw < weight.weight) {
            step.kind = weight.kind;
            break;
        }
        draw -= weight.weight;
    }
    // Mostly the newest request or popup, which the current cycle owns; now and then an older one.
    step.pick = random.bounded(4) == 0 ? random.bounded(1, 3) : 0;
    step.variant = random.bounded(variantsOf(step.kind));
    // Half the host's changes give back joins that wait for a tip.
    if (step.kind == ScheduleStep::HostAnswers && random.bounded(2) == 0)
        step.variant = 0;
    return step;
}

const char *kindName(ScheduleStep::Kind kind)
{
    // Indexed by the enum value, so the names must keep the order of ScheduleStep::Kind.
    static const char *const names[] = {"join", "leave", "delay fires", "tips answer", "image answer",
                                        "show timer fires", "click", "host answers", "reload"};
    return names[kind];
}

} // namespace

const char *ScheduleStep::clickArea(int area)
{
    static const char *const areas[ClickAreas] = {"channelTipBackground", "channelTipImage", "channelTipContent",
                                                  "channelTipTitle", "channelTipClose", "channelTipCloseContainer"};
    return areas[area];
}

int ScheduleStep::clickCode(int area)
{
    // The close button (4) and its container (5) share code 4; the other areas' codes are their
    // indexes.
    return area == ClickAreas - 1 ? 4 : area;
}

QString ScheduleStep::text() const
{
    QString detail;
    switch (kind) {
    case TipsAnswer:
        // The two variants past the pool are tested first, so that only a pool tip's index reaches
        // pool().
        detail = variant == TipsDeclined ? QStringLiteral("declined")
                 : variant == TipsFailed ? QStringLiteral("failed")
                                         : QStringLiteral("accepted ") + TipCycleModel::pool()[variant].key();
        break;
    case ImageAnswer:
        detail = variant == ImageOk ? QStringLiteral("ok") : QStringLiteral("failed");
        break;
    case Click:
        detail = QLatin1String(clickArea(variant));
        break;
    case HostAnswers:
        detail = variant == 0 ? QStringLiteral("join style 0, popups allowed")
                 : variant == 1 ? QStringLiteral("join style 1")
                                : QStringLiteral("popups disabled");
        break;
    case Reload:
        detail = variant == 1 ? QStringLiteral("uninitialise, unload, load") : QStringLiteral("unload, load");
        break;
    default:
        break;
    }
    QString text = QLatin1String(kindName(kind));
    if (!detail.isEmpty())
        text += QStringLiteral(": ") + detail;
    if (kind == TipsAnswer || kind == ImageAnswer || kind == Click)
        text += QStringLiteral(" (pick %1)").arg(pick);
    return text;
}

Schedule randomSchedule(quint32 seed, int maxSteps)
{
    QRandomGenerator random(seed);
    // The upper bound is exclusive, so the length is 1 to maxSteps; maxSteps must be at least 1.
    const int length = random.bounded(1, maxSteps + 1);
    TipCycleModel model;
    Schedule schedule;
    while (schedule.size() < length) {
        const ScheduleStep step = randomStep(random);
        if (!model.applies(step))
            continue;
        model.apply(step);
        schedule.append(step);
    }
    return schedule;
}

Schedule shrinkSchedule(Schedule failing, const std::function<bool(const Schedule &)> &fails)
{
    // Chunks first, then single steps, until no step can go.
    for (qsizetype chunk = failing.size() / 2; chunk >= 1; chunk /= 2) {
        // After a successful cut start stays, as the following steps have moved into its place;
        // otherwise the chunk is kept and skipped. Eight steps are tried in chunks of 4, 2 and 1.
        // A cut can leave later steps without what they relied on; the runner passes over those
        // that no longer apply.
        for (qsizetype start = 0; start + chunk <= failing.size();) {
            Schedule shorter = failing;
            shorter.remove(start, chunk);
            if (fails(shorter))
                failing = shorter;
            else
                start += chunk;
        }
    }
    return failing;
}

QString scheduleText(const Schedule &schedule)
{
    QStringList lines;
    for (qsizetype i = 0; i < schedule.size(); ++i)
        lines.append(QStringLiteral("  %1. %2").arg(i + 1).arg(schedule[i].text()));
    return lines.join(QLatin1Char('\n'));
}
