// SPDX-License-Identifier: Apache-2.0
#include "tipstatus.h"

#include "tipdocument.h"
#include "tipwords.h"

#include <QHash>
#include <algorithm>
#include <optional>

namespace zotipsd {

namespace {

// Works out what becomes of each tip of a catalogue on a given day, and puts it into words. The
// tips offered that day are first gathered into groups of equal audience, each led by its highest
// priority, and sorted. Each tip that its own settings and dates leave live is then compared with
// the groups of higher priority: one that covers its whole audience outranks it, one that shares
// part of it is noted. The wording methods read only the stored result.
constexpr quint8 kNeverShown = TipDocument::NoContent | TipDocument::NoDisplayTime | TipDocument::NeverDrawn;

// Who a tip is offered to, as the catalogue matches a request: an empty list is any value.
struct Audience
{
    // The code relies on All being 0, as the value that matches both kinds of user.
    int users; // TipDocument::Users
    QList<qint64> templateTypes;
    QList<qint64> channelTypes;
    QStringList sonChannelTypes;
    std::optional<int> maxTipsTimes;

    explicit Audience(const TipDocument &tip)
        : users(static_cast<int>(tip.users())), templateTypes(sorted(tip.templateTypes())), channelTypes(sorted(tip.channelTypes())),
          sonChannelTypes(sorted(tip.sonChannelTypes())), maxTipsTimes(tip.maxTipsTimes())
    {
    }

    bool operator==(const Audience &other) const
    {
        return users == other.users && templateTypes == other.templateTypes && channelTypes == other.channelTypes
               && sonChannelTypes == other.sonChannelTypes && maxTipsTimes == other.maxTipsTimes;
    }

    // Every request this one matches, that one matches too.
    bool holds(const Audience &other) const
    {
        // An absent limit is the widest: a limit of 5 holds a limit of 3, but not a tip without a
        // limit.
        return (users == 0 || users == other.users) && holdsValues(templateTypes, other.templateTypes)
               && holdsValues(channelTypes, other.channelTypes) && holdsValues(sonChannelTypes, other.sonChannelTypes)
               && (!maxTipsTimes || (other.maxTipsTimes && *other.maxTipsTimes <= *maxTipsTimes));
    }

    // The requests both match; nothing when there are none.
    std::optional<Audience> meeting(const Audience &other) const
    {
        if (users != 0 && other.users != 0 && users != other.users)
            return std::nullopt;
        Audience both = *this;
        // After the check above the two values are equal or at least one is 0, so the larger is
        // the narrower: All (0) with New (1) gives New.
        both.users = std::max(users, other.users);
        if (!meet(templateTypes, other.templateTypes, &both.templateTypes) || !meet(channelTypes, other.channelTypes, &both.channelTypes)
            || !meet(sonChannelTypes, other.sonChannelTypes, &both.sonChannelTypes))
            return std::nullopt;
        // The lower limit wins, and no limit gives way to the other's: 5 and 3 give 3, none and 3
        // give 3.
        if (!maxTipsTimes || (other.maxTipsTimes && *other.maxTipsTimes < *maxTipsTimes))
            both.maxTipsTimes = other.maxTipsTimes;
        return both;
    }

    QString words() const { return TipWords::audience(users, templateTypes, channelTypes, sonChannelTypes, maxTipsTimes); }

private:
    template<typename T>
    static QList<T> sorted(QList<T> values)
    {
        // std::includes and std::set_intersection need sorted input. Sorting and dropping
        // duplicates also makes lists such as {2, 1, 2} and {1, 2} compare and hash as the same
        // audience.
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        return values;
    }

    template<typename T>
    static bool holdsValues(const QList<T> &values, const QList<T> &others)
    {
        // An empty list among the others means any value, which a list of particular values cannot
        // hold.
        return values.isEmpty() || (!others.isEmpty() && std::includes(values.cbegin(), values.cend(), others.cbegin(), others.cend()));
    }

    template<typename T>
    static bool meet(const QList<T> &values, const QList<T> &others, QList<T> *both)
    {
        if (values.isEmpty() || others.isEmpty()) {
            *both = values.isEmpty() ? others : values;
            return true;
        }
        both->clear();
        std::set_intersection(values.cbegin(), values.cend(), others.cbegin(), others.cend(), std::back_inserter(*both));
        // An empty intersection has to be reported as no meeting, since an empty list left in the
        // result would read as any value. {1, 2} and {2, 3} meet in {2}; {1} and {3} do not meet.
        return !both->isEmpty();
    }
};

size_t qHash(const Audience &audience, size_t seed = 0)
{
    // No limit hashes like a limit of INT_MIN; operator== still tells the two apart.
    return qHashMulti(seed, audience.users, audience.templateTypes, audience.channelTypes, audience.sonChannelTypes,
                      audience.maxTipsTimes.value_or(INT_MIN));
}

// The tips offered today of one audience, by the first of its highest priority.
struct AudienceGroup
{
    Audience audience;
    int priority;
    qint64 tip;
};

bool isOfferedToday(const TipDocument &tip, const QString &today)
{
    // Days are eight digits, so comparing them as text orders them by date, and both bounds are
    // inclusive. Of the show problems only weight 0 keeps a tip out: one without content still
    // counts as offered and can outrank others.
    return tip.enabled() && tip.weight() > 0 && (tip.firstDay().isEmpty() || tip.firstDay() <= today)
           && (tip.lastDay().isEmpty() || today <= tip.lastDay());
}

TipStatus::State dayState(const TipDocument &tip, const QString &today)
{
    // The order decides which state is told when several apply: a disabled tip whose last day has
    // passed is Disabled, not Ended.
    if (!tip.enabled())
        return TipStatus::State::Disabled;
    if (!tip.firstDay().isEmpty() && today < tip.firstDay())
        return TipStatus::State::Scheduled;
    if (!tip.lastDay().isEmpty() && today > tip.lastDay())
        return TipStatus::State::Ended;
    // A link that opens nothing is not in the mask, so such a tip stays live and notes() mentions
    // it.
    if (tip.showProblems() & kNeverShown)
        return TipStatus::State::NeverShown;
    return TipStatus::State::Live;
}

// The groups of the tips offered today, by audience, each with its highest priority.
QList<AudienceGroup> offeredGroups(const QList<TipDocument> &tips, const QString &today)
{
    QList<AudienceGroup> groups;
    QHash<Audience, qsizetype> byAudience;
    for (const TipDocument &tip : tips) {
        if (!isOfferedToday(tip, today))
            continue;
        Audience audience(tip);
        const auto found = byAudience.constFind(audience);
        if (found == byAudience.cend()) {
            // The index is the place the group is about to take in the list. It holds only until
            // the sort below, after which the hash is not used.
            byAudience.insert(audience, groups.size());
            groups.append({std::move(audience), tip.priority(), tip.id});
            continue;
        }
        AudienceGroup &group = groups[*found];
        // On equal priority the lowest id leads the group, whatever the order of the tips.
        if (tip.priority() > group.priority || (tip.priority() == group.priority && tip.id < group.tip)) {
            group.priority = tip.priority();
            group.tip = tip.id;
        }
    }
    // Highest priority first, so that the first group holding a tip is the one that outranks it.
    std::sort(groups.begin(), groups.end(), [](const AudienceGroup &a, const AudienceGroup &b) {
        // The priorities are swapped between the sides to sort them downwards while ids go
        // upwards: priority 5 tip 9, priority 3 tip 2 and priority 5 tip 4 come out as tips 4, 9,
        // 2.
        return std::tie(b.priority, a.tip) < std::tie(a.priority, b.tip);
    });
    return groups;
}

} // namespace

QList<TipStatus> TipStatus::of(const QList<TipDocument> &tips, const QString &today)
{
    const QList<AudienceGroup> groups = offeredGroups(tips, today);
    QList<TipStatus> statuses;
    statuses.reserve(tips.size());
    for (const TipDocument &tip : tips) {
        TipStatus status;
        status.state = dayState(tip, today);
        status.showProblems = tip.showProblems();
        if (status.state == State::Live) {
            const Audience audience(tip);
            for (const AudienceGroup &group : groups) {
                // Groups are sorted by falling priority, so none after this one can outrank the
                // tip. Equal priority does not outrank.
                if (group.priority <= tip.priority())
                    break;
                if (group.audience.holds(audience)) {
                    status.state = State::Outranked;
                    status.outrankedBy = group.tip;
                    // Groups of still higher priority may have been noted as partial before this
                    // one; being wholly outranked replaces those notes.
                    status.partlyOutrankedBy.clear();
                    status.partlyOutrankedWhere.clear();
                    break;
                }
                if (const std::optional<Audience> where = group.audience.meeting(audience)) {
                    // Both lists grow together, since notes() pairs them by index.
                    status.partlyOutrankedBy.append(group.tip);
                    status.partlyOutrankedWhere.append(where->words());
                }
            }
        }
        statuses.append(status);
    }
    return statuses;
}

const QStringList &TipStatus::words()
{
    // word() uses the number of the state as index, so the order here must follow the enumerators
    // of State.
    static const QStringList words = {QStringLiteral("live"),     QStringLiteral("scheduled"),   QStringLiteral("ended"),
                                      QStringLiteral("disabled"), QStringLiteral("never shown"), QStringLiteral("outranked")};
    return words;
}

QString TipStatus::word() const
{
    return words().at(static_cast<int>(state));
}

QString TipStatus::says() const
{
    if (state == State::Outranked)
        return QStringLiteral("outranked by tip %1").arg(outrankedBy);
    if (state != State::NeverShown)
        return word();
    // Several reasons can hold at once: bits 1 and 4 together give "never shown: weight 0, so
    // never drawn; style 1 without content".
    QStringList why;
    if (showProblems & TipDocument::NeverDrawn)
        why.append(QStringLiteral("weight 0, so never drawn"));
    if (showProblems & TipDocument::NoContent)
        why.append(QStringLiteral("style 1 without content"));
    if (showProblems & TipDocument::NoDisplayTime)
        why.append(QStringLiteral("shown for no time the popup can keep (1 to %1 s)").arg(TipDocument::kMaxShowSeconds));
    return QStringLiteral("never shown: %1").arg(why.join(QStringLiteral("; ")));
}

QStringList TipStatus::notes() const
{
    QStringList notes;
    for (qsizetype i = 0; i < partlyOutrankedBy.size(); ++i)
        notes.append(QStringLiteral("partly outranked by tip %1, for %2").arg(partlyOutrankedBy.at(i)).arg(partlyOutrankedWhere.at(i)));
    // The link matters only for a tip that is offered and can be shown, so the other states leave
    // this note out.
    if ((state == State::Live || state == State::Outranked) && (showProblems & TipDocument::LinkOpensNothing))
        notes.append(QStringLiteral("a click opens nothing: the link is not of the form zo://ACTION-[ARG]"));
    return notes;
}

} // namespace zotipsd
