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

    // Among the tips offered to the request, the highest priority wins; among equals the smallest
    // weighted draw, and of equal draws the tip listed first. The draw depends only on the user and
    // the tip, so one user keeps seeing one variant. A module that says its last tip is valid today
    // gets that tip again while it is still offered.
    const TipDocument *choose(const TipRequest &request, const QString &today) const;

    const QList<TipDocument> &tips() const { return m_tips; }

    // Weighted rendezvous hashing: each tip draws a fixed number from the user and its own identity,
    // -ln(u)/weight with u uniform, and the smallest wins. A tip of twice the weight wins twice as
    // often, and adding or removing one tip moves only the users who pick or picked that one.
    static quint64 userHash(const QString &zouid);
    static double draw(quint64 userHash, const TipDocument &tip);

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

    static constexpr quint8 kTemplateAny = 1;
    static constexpr quint8 kChannelAny = 2;
    static constexpr quint8 kSonChannelAny = 4;

    void index(qint32 position);
    const TipDocument *chooseToday(const TipRequest &request, const QString &today, quint64 user) const;

    QList<TipDocument> m_tips;
    // Each bucket's candidates by priority (highest first), then weight, then position, so a scan
    // stops at the first priority below the best found and draws in runs of equal weight.
    QHash<BucketKey, QList<Candidate>> m_buckets;
    // The (pattern, users) pairs some bucket has, so that a request looks only for those.
    QList<QPair<quint8, quint8>> m_patterns;
    QHash<QString, QList<qint32>> m_byTag;
};

} // namespace zotipsd
