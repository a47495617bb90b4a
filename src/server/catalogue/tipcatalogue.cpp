// SPDX-License-Identifier: Apache-2.0
#include "tipcatalogue.h"

#include "tiprequest.h"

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

quint64 tipKey(const TipDocument &tip)
{
    return fnv1a(kTipSeed, tip.identity());
}

// The 53 bits of the user's number for one tip; a larger one is a smaller draw at the same weight.
quint64 uniformBits(quint64 user, quint64 key)
{
    return mix(user ^ key) >> 11;
}

double drawOf(quint64 bits, double weight)
{
    const double uniform = (static_cast<double>(bits) + 0.5) / static_cast<double>(1ULL << 53);
    return -std::log(uniform) / weight;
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

double TipCatalogue::draw(quint64 userHash, const TipDocument &tip)
{
    return drawOf(uniformBits(userHash, tipKey(tip)), tip.weight());
}

TipCatalogue::TipCatalogue(QList<TipDocument> tips) : m_tips(std::move(tips))
{
    for (qint32 position = 0; position < m_tips.size(); ++position)
        index(position);
    for (QList<Candidate> &candidates : m_buckets) {
        std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
            return std::tie(b.priority, a.weight, a.tip) < std::tie(a.priority, b.weight, b.tip);
        });
        candidates.squeeze();
    }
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
                m_buckets[BucketKey{pattern, users, templateType, channelType, sonChannelType}].append(candidate);
        }
    }
}

const TipDocument *TipCatalogue::chooseToday(const TipRequest &request, const QString &today, quint64 user) const
{
    Pick pick;
    for (const qint32 position : m_byTag.value(request.propertyTag)) {
        const TipDocument &tip = m_tips.at(position);
        if (tip.offeredTo(request, today))
            pick.consider(position, tip.priority(), draw(user, tip));
    }
    return pick.tip < 0 ? nullptr : &m_tips.at(pick.tip);
}

const TipDocument *TipCatalogue::choose(const TipRequest &request, const QString &today) const
{
    const quint64 user = userHash(request.zouid);
    if (request.isToday && !request.propertyTag.isEmpty()) {
        if (const TipDocument *again = chooseToday(request, today, user))
            return again;
    }
    const qint32 day = today.toInt();
    const auto requestUsers = static_cast<quint8>(request.newUser ? TipDocument::Users::New : TipDocument::Users::Existing);
    Pick pick;
    for (const auto &[pattern, users] : m_patterns) {
        if (users != static_cast<quint8>(TipDocument::Users::All) && users != requestUsers)
            continue;
        const auto found = m_buckets.constFind(BucketKey{pattern, users, pattern & kTemplateAny ? 0 : qint64(request.templateType),
                                                         pattern & kChannelAny ? 0 : qint64(request.channelType),
                                                         pattern & kSonChannelAny ? QString() : request.sonChannelType});
        if (found == m_buckets.cend())
            continue;
        // Within a run of one priority and one weight the largest number is the smallest draw, so
        // the logarithm is taken once per run.
        const Candidate *run = nullptr;
        quint64 runBits = 0;
        const auto endRun = [&] {
            if (run)
                pick.consider(run->tip, run->priority, drawOf(runBits, run->weight));
            run = nullptr;
        };
        for (const Candidate &candidate : *found) {
            if (run && (candidate.priority != run->priority || candidate.weight != run->weight))
                endRun();
            if (pick.tip >= 0 && candidate.priority < pick.priority)
                break;
            if (day < candidate.firstDay || day > candidate.lastDay || request.tipsTimes > candidate.maxTipsTimes)
                continue;
            const quint64 bits = uniformBits(user, candidate.key);
            if (!run || bits > runBits) {
                run = &candidate;
                runBits = bits;
            }
        }
        endRun();
    }
    return pick.tip < 0 ? nullptr : &m_tips.at(pick.tip);
}

} // namespace zotipsd
