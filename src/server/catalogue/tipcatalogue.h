// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "tipdocument.h"

#include <QHash>
#include <QList>

namespace zotipsd {

struct TipRequest;

// The tips on offer at one moment, and the choice of one of them for a request.
class TipCatalogue
{
public:
    TipCatalogue() = default;
    explicit TipCatalogue(QList<TipDocument> tips);

    // Among the tips offered to the request, the highest priority wins; among equals a weighted
    // draw that depends only on the user and the catalogue, so that one user keeps seeing one
    // variant, and a tip of twice the weight is seen by twice as many users. A module that says
    // its last tip is valid today gets that tip again while it is still offered.
    const TipDocument *choose(const TipRequest &request, const QString &today) const;

    const QList<TipDocument> &tips() const { return m_tips; }

    static quint64 userHash(const QString &zouid);

    // The draw is weighted rendezvous hashing (each of a set draws -ln(u)/weight with u uniform from
    // the user and its own identity, and the smallest wins) in two steps, so that it looks at a few
    // hundred of 100,000 candidates: the candidates of one priority fall into kGroups fixed groups
    // by their identity, the user draws a group by its total weight, then a tip within it. The
    // weights stay exact, and adding, removing or re-weighting one tip moves about twice the users
    // that must move (those who now see or no longer see it) instead of once. The groups' weights
    // count every candidate, so a draw that lands on one not offered today (its days, its showing
    // count) is made again with a fresh number, up to kAttempts times, before all of them are
    // looked at; whether a tip is offered then moves only its own users.
    static constexpr int kGroups = 256;
    static constexpr int kAttempts = 4;

private:
    // A tip as the index holds it: what is left to check once its bucket matched, and its draw key.
    struct Candidate
    {
        quint64 key;
        double weight;
        qint32 tip; // position in m_tips
        qint32 priority;
        qint32 firstDay;
        qint32 lastDay;
        qint32 maxTipsTimes;
    };
    // The tips whose audience names exactly these values; a member left out of the pattern is any.
    struct BucketKey
    {
        quint8 pattern; // bits: kTemplateAny, kChannelAny, kSonChannelAny
        quint8 users;
        qint64 templateType;
        qint64 channelType;
        QString sonChannelType;
        bool operator==(const BucketKey &other) const;
    };
    friend size_t qHash(const BucketKey &key, size_t seed);

    // Candidates [begin, end) of one group of one priority, and their total weight.
    struct Group
    {
        quint64 key;
        double weight;
        qint32 begin;
        qint32 end;
    };
    // The groups [begin, end) of one priority in a bucket.
    struct Level
    {
        quint64 key;
        double weight;
        qint32 priority;
        qint32 begin;
        qint32 end;
    };
    struct Bucket
    {
        QList<Candidate> candidates; // by priority (highest first), group, weight (heaviest first), position
        QList<Group> groups;
        QList<Level> levels; // highest priority first
    };
    struct Offer; // one request's day and showing count
    using Found = std::pair<const Bucket *, const Level *>;

    static constexpr quint8 kTemplateAny = 1;
    static constexpr quint8 kChannelAny = 2;
    static constexpr quint8 kSonChannelAny = 4;

    void index(qint32 position);
    static void arrange(const BucketKey &key, Bucket &bucket);
    const TipDocument *chooseToday(const TipRequest &request, const QString &today, quint64 user) const;
    static const Candidate *drawAmong(const QList<Found> &levels, const Offer &offer, quint64 user);
    static const Candidate *drawWithin(const Bucket &bucket, const Level &level, quint64 user);
    static const Candidate *drawOffered(const QList<Found> &levels, const Offer &offer, quint64 user);

    QList<TipDocument> m_tips;
    QHash<BucketKey, Bucket> m_buckets;
    // The (pattern, users) pairs some bucket has, so that a request looks only for those.
    QList<QPair<quint8, quint8>> m_patterns;
    QHash<QString, QList<qint32>> m_byTag;
};

} // namespace zotipsd
