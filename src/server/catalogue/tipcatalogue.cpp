// SPDX-License-Identifier: Apache-2.0
#include "tipcatalogue.h"

#include "tiprequest.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zotipsd {

namespace {

quint64 fnv1a(quint64 hash, const QByteArray &bytes)
{
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

quint64 mix(quint64 value)
{
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    return value ^ (value >> 33);
}

constexpr quint64 kFnvBasis = 0xcbf29ce484222325ULL;
constexpr quint64 kTipSeed = kFnvBasis ^ 0x9e3779b97f4a7c15ULL;
constexpr quint64 kGolden = 0x9e3779b97f4a7c15ULL;
// Kept apart from the tips' own draws, so that the draws of a level, a group and a tip are independent.
constexpr quint64 kLevelSalt = 0x5bd1e9955bd1e995ULL;
constexpr quint64 kGroupSalt = 0x27d4eb2f165667c5ULL;

quint64 tipKey(const TipDocument &tip)
{
    return fnv1a(kTipSeed, tip.identity());
}

// The 53 bits of the user's number for one tip; a larger one is a smaller draw at the same weight.
quint64 uniformBits(quint64 user, quint64 key)
{
    return mix(user ^ key) >> 11;
}

double uniformOf(quint64 bits)
{
    return (static_cast<double>(bits) + 0.5) / static_cast<double>(1ULL << 53);
}

double drawOf(quint64 bits, double weight)
{
    return -std::log(uniformOf(bits)) / weight;
}

// Whether a draw of these bits and weight may be below best, without its logarithm: -ln(u) is at
// least 1 - u, so most of many draws are ruled out by a multiplication.
bool mayBeat(quint64 bits, double weight, double best)
{
    return 1 - uniformOf(bits) < best * weight;
}

qint32 dayNumber(const QString &day, qint32 none)
{
    return day.isEmpty() ? none : day.toInt();
}

// The best tip so far: a higher priority wins, then a smaller draw, then the earlier position.
struct Pick
{
    qint32 tip = -1;
    qint32 priority = 0;
    double draw = std::numeric_limits<double>::infinity();

    void consider(qint32 position, qint32 tipPriority, double tipDraw)
    {
        if (tip >= 0 && (tipPriority < priority || (tipPriority == priority && (tipDraw > draw || (tipDraw == draw && position > tip)))))
            return;
        tip = position;
        priority = tipPriority;
        draw = tipDraw;
    }
};

qint32 groupOf(quint64 key)
{
    return qint32((key >> 40) % TipCatalogue::kGroups);
}

} // namespace

struct TipCatalogue::Offer
{
    qint32 day;
    qint32 tipsTimes;

    bool offers(const Candidate &candidate) const
    {
        return day >= candidate.firstDay && day <= candidate.lastDay && tipsTimes <= candidate.maxTipsTimes;
    }
};

namespace {

// The smallest draw among candidates [begin, end) sorted by weight, those the offer leaves out
// skipped (none without an offer): within a run of one weight the largest number is the smallest
// draw, so the logarithm is taken once per run.
template<typename Candidate, typename Offer>
void drawRuns(const Candidate *begin, const Candidate *end, quint64 user, const Offer *offer, Pick &pick)
{
    for (const Candidate *candidate = begin; candidate != end;) {
        const double weight = candidate->weight;
        const Candidate *run = nullptr;
        quint64 runBits = 0;
        for (; candidate != end && candidate->weight == weight; ++candidate) {
            if (offer && !offer->offers(*candidate))
                continue;
            const quint64 bits = uniformBits(user, candidate->key);
            if (!run || bits > runBits || (bits == runBits && candidate->tip < run->tip)) {
                run = candidate;
                runBits = bits;
            }
        }
        if (run)
            pick.consider(run->tip, run->priority, drawOf(runBits, weight));
    }
}

} // namespace

bool TipCatalogue::BucketKey::operator==(const BucketKey &other) const
{
    return pattern == other.pattern && users == other.users && templateType == other.templateType && channelType == other.channelType
           && sonChannelType == other.sonChannelType;
}

size_t qHash(const TipCatalogue::BucketKey &key, size_t seed)
{
    return qHashMulti(seed, key.pattern, key.users, key.templateType, key.channelType, key.sonChannelType);
}

quint64 TipCatalogue::userHash(const QString &zouid)
{
    return fnv1a(kFnvBasis, zouid.toUtf8());
}

TipCatalogue::TipCatalogue(QList<TipDocument> tips) : m_tips(std::move(tips))
{
    for (qint32 position = 0; position < m_tips.size(); ++position)
        index(position);
    for (auto bucket = m_buckets.begin(); bucket != m_buckets.end(); ++bucket)
        arrange(bucket.key(), bucket.value());
}

// The bucket's candidates in their levels and groups; every key comes from what the audience
// names and the tips' identities, so that an unchanged tip stays where it was in a new catalogue.
void TipCatalogue::arrange(const BucketKey &key, Bucket &bucket)
{
    QList<Candidate> &candidates = bucket.candidates;
    std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        return std::make_tuple(b.priority, groupOf(a.key), b.weight, a.tip) < std::make_tuple(a.priority, groupOf(b.key), a.weight, b.tip);
    });
    candidates.squeeze();
    const QByteArray identity = QByteArray::number(key.pattern) + ':' + QByteArray::number(key.users) + ':' + QByteArray::number(key.templateType)
                                + ':' + QByteArray::number(key.channelType) + ':' + key.sonChannelType.toUtf8();
    const quint64 bucketKey = fnv1a(kFnvBasis, identity);
    const qint32 count = qint32(candidates.size());
    for (qint32 i = 0; i < count;) {
        const qint32 priority = candidates.at(i).priority;
        Level level{mix(bucketKey ^ (quint64(quint32(priority)) * kGolden)), 0, priority, qint32(bucket.groups.size()), 0};
        while (i < count && candidates.at(i).priority == priority) {
            const qint32 group = groupOf(candidates.at(i).key);
            Group members{mix(level.key ^ (quint64(group + 1) * kGolden)), 0, i, 0};
            for (; i < count && candidates.at(i).priority == priority && groupOf(candidates.at(i).key) == group; ++i)
                members.weight += candidates.at(i).weight;
            members.end = i;
            level.weight += members.weight;
            bucket.groups.append(members);
        }
        level.end = qint32(bucket.groups.size());
        bucket.levels.append(level);
    }
    bucket.groups.squeeze();
    bucket.levels.squeeze();
}

// A tip that is never offered is left out; one that is goes into one bucket per combination of
// the values its audience lists.
void TipCatalogue::index(qint32 position)
{
    const TipDocument &tip = m_tips.at(position);
    if (!tip.enabled() || tip.weight() <= 0)
        return;
    m_byTag[tip.propertyTag()].append(position);
    const Candidate candidate{tipKey(tip), tip.weight(), position, tip.priority(), dayNumber(tip.firstDay(), 0),
                              dayNumber(tip.lastDay(), std::numeric_limits<qint32>::max()),
                              tip.maxTipsTimes().value_or(std::numeric_limits<qint32>::max())};
    const auto distinct = [](auto list) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        return list;
    };
    const QList<qint64> templateTypes = tip.templateTypes().isEmpty() ? QList<qint64>{0} : distinct(tip.templateTypes());
    const QList<qint64> channelTypes = tip.channelTypes().isEmpty() ? QList<qint64>{0} : distinct(tip.channelTypes());
    const QStringList sonChannelTypes = tip.sonChannelTypes().isEmpty() ? QStringList{QString()} : distinct(tip.sonChannelTypes());
    const quint8 pattern = (tip.templateTypes().isEmpty() ? kTemplateAny : 0) | (tip.channelTypes().isEmpty() ? kChannelAny : 0)
                           | (tip.sonChannelTypes().isEmpty() ? kSonChannelAny : 0);
    const auto users = static_cast<quint8>(tip.users());
    if (!m_patterns.contains(qMakePair(pattern, users)))
        m_patterns.append(qMakePair(pattern, users));
    for (const qint64 templateType : templateTypes) {
        for (const qint64 channelType : channelTypes) {
            for (const QString &sonChannelType : sonChannelTypes)
                m_buckets[BucketKey{pattern, users, templateType, channelType, sonChannelType}].candidates.append(candidate);
        }
    }
}

const TipDocument *TipCatalogue::chooseToday(const TipRequest &request, const QString &today, quint64 user) const
{
    Pick pick;
    for (const qint32 position : m_byTag.value(request.propertyTag)) {
        const TipDocument &tip = m_tips.at(position);
        if (tip.offeredTo(request, today))
            pick.consider(position, tip.priority(), drawOf(uniformBits(user, tipKey(tip)), tip.weight()));
    }
    return pick.tip < 0 ? nullptr : &m_tips.at(pick.tip);
}

// A tip of the levels' candidates: a level by its weight when several buckets have one, a group
// and a tip in it, and again with a fresh number while the tip drawn is not offered.
const TipCatalogue::Candidate *TipCatalogue::drawAmong(const QList<Found> &levels, const Offer &offer, quint64 user)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const quint64 salted = attempt == 0 ? user : mix(user + quint64(attempt) * kGolden);
        const Found *best = &levels.first();
        double bestDraw = std::numeric_limits<double>::infinity();
        for (const Found &found : levels) {
            if (levels.size() == 1)
                break;
            const double levelDraw = drawOf(uniformBits(salted ^ kLevelSalt, found.second->key), found.second->weight);
            if (levelDraw < bestDraw) {
                bestDraw = levelDraw;
                best = &found;
            }
        }
        const Candidate *candidate = drawWithin(*best->first, *best->second, salted);
        if (offer.offers(*candidate))
            return candidate;
    }
    return drawOffered(levels, offer, user);
}

const TipCatalogue::Candidate *TipCatalogue::drawWithin(const Bucket &bucket, const Level &level, quint64 user)
{
    const Group *best = nullptr;
    double bestDraw = std::numeric_limits<double>::infinity();
    for (qint32 group = level.begin; group < level.end; ++group) {
        const Group &members = bucket.groups.at(group);
        const quint64 bits = uniformBits(user ^ kGroupSalt, members.key);
        if (best && !mayBeat(bits, members.weight, bestDraw))
            continue;
        const double groupDraw = drawOf(bits, members.weight);
        if (!best || groupDraw < bestDraw) {
            best = &members;
            bestDraw = groupDraw;
        }
    }
    Pick pick;
    const Candidate *first = bucket.candidates.constData();
    drawRuns<Candidate, Offer>(first + best->begin, first + best->end, user, nullptr, pick);
    return std::find_if(first + best->begin, first + best->end, [&pick](const Candidate &candidate) { return candidate.tip == pick.tip; });
}

// Every candidate of the levels that is offered, each by its own draw: what the repeated draws
// fall back on, so that the weights stay exact among the tips offered.
const TipCatalogue::Candidate *TipCatalogue::drawOffered(const QList<Found> &levels, const Offer &offer, quint64 user)
{
    Pick pick;
    const Candidate *chosen = nullptr;
    for (const auto &[bucket, level] : levels) {
        const Candidate *first = bucket->candidates.constData();
        for (qint32 group = level->begin; group < level->end; ++group) {
            const Group &members = bucket->groups.at(group);
            const qint32 before = pick.tip;
            drawRuns(first + members.begin, first + members.end, user, &offer, pick);
            if (pick.tip != before)
                chosen = std::find_if(first + members.begin, first + members.end,
                                      [&pick](const Candidate &candidate) { return candidate.tip == pick.tip; });
        }
    }
    return chosen;
}

const TipDocument *TipCatalogue::choose(const TipRequest &request, const QString &today) const
{
    const quint64 user = userHash(request.zouid);
    if (request.isToday && !request.propertyTag.isEmpty()) {
        if (const TipDocument *again = chooseToday(request, today, user))
            return again;
    }
    const Offer offer{today.toInt(), qint32(request.tipsTimes)};
    const auto requestUsers = static_cast<quint8>(request.newUser ? TipDocument::Users::New : TipDocument::Users::Existing);
    // The buckets the request matches, each with the next of its levels to look at.
    QVarLengthArray<std::pair<const Bucket *, qint32>, 8> matched;
    for (const auto &[pattern, users] : m_patterns) {
        if (users != static_cast<quint8>(TipDocument::Users::All) && users != requestUsers)
            continue;
        const auto found = m_buckets.constFind(BucketKey{pattern, users, pattern & kTemplateAny ? 0 : qint64(request.templateType),
                                                         pattern & kChannelAny ? 0 : qint64(request.channelType),
                                                         pattern & kSonChannelAny ? QString() : request.sonChannelType});
        if (found != m_buckets.cend())
            matched.append({&found.value(), 0});
    }
    // The highest priority first; a lower one only when none of the higher is offered.
    for (;;) {
        qint32 priority = std::numeric_limits<qint32>::min();
        bool any = false;
        for (const auto &[bucket, next] : matched) {
            if (next < bucket->levels.size()) {
                priority = any ? std::max(priority, bucket->levels.at(next).priority) : bucket->levels.at(next).priority;
                any = true;
            }
        }
        if (!any)
            return nullptr;
        QList<Found> levels;
        for (auto &[bucket, next] : matched) {
            if (next < bucket->levels.size() && bucket->levels.at(next).priority == priority)
                levels.append({bucket, &bucket->levels.at(next++)});
        }
        if (const Candidate *candidate = drawAmong(levels, offer, user))
            return &m_tips.at(candidate->tip);
    }
}

} // namespace zotipsd
