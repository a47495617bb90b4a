/*
 * Picks one tip for a request without keeping any state about users. The constructor sorts the
 * tips' positions by template type, choose() walks the candidates for the request's type and keeps
 * the best so far, and hashes of user and tip settle ties the same way each time.
 */
#include "tipcatalogue.h"

#include "tiprequest.h"

#include <cmath>
#include <limits>

namespace zotipsd {

namespace {

quint64 fnv1a(quint64 hash, const QByteArray &bytes)
{
    for (const char byte : bytes) {
        // Through unsigned char, as a negative char would be sign-extended and change the upper
        // bits of the hash too.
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

// Weighted rendezvous hashing: each tip draws a fixed uniform number from the user and its own
// identity and the smallest -ln(u)/weight wins. A tip of twice the weight wins twice as often, and
// adding or removing one tip moves only the users who pick or picked that one.
double draw(quint64 userHash, const TipDocument &tip)
{
    const quint64 hash = mix(fnv1a(userHash ^ 0x9e3779b97f4a7c15ULL, tip.identity()));
    // The top 53 bits fit a double exactly, and the added half keeps the number above zero, where
    // the logarithm is infinite. A uniform 0.5 gives 0.693 at weight 1 and 0.347 at weight 2.
    const double uniform = (static_cast<double>(hash >> 11) + 0.5) / static_cast<double>(1ULL << 53);
    return -std::log(uniform) / tip.weight();
}

} // namespace

TipCatalogue::TipCatalogue(QList<TipDocument> tips) : m_tips(std::move(tips))
{
    for (qsizetype i = 0; i < m_tips.size(); ++i) {
        const QList<qint64> &types = m_tips.at(i).templateTypes();
        if (types.isEmpty())
            m_anyTemplateType.append(i);
        for (const qint64 type : types) {
            QList<qsizetype> &listed = m_byTemplateType[type];
            // Positions only grow, so a type named twice by one tip can only repeat the last
            // entry.
            if (listed.isEmpty() || listed.last() != i)
                listed.append(i);
        }
    }
}

template<typename Visit>
void TipCatalogue::forEachCandidate(const TipRequest &request, Visit visit) const
{
    for (const qsizetype i : m_byTemplateType.value(qint64(request.templateType)))
        visit(m_tips.at(i));
    for (const qsizetype i : m_anyTemplateType)
        visit(m_tips.at(i));
}

// Null when no tip is offered; otherwise the pointer is into m_tips and lives no longer than this
// catalogue.
const TipDocument *TipCatalogue::choose(const TipRequest &request, const QString &today) const
{
    const bool preferToday = request.isToday && !request.propertyTag.isEmpty();
    const quint64 user = fnv1a(0xcbf29ce484222325ULL, request.zouid.toUtf8());
    const TipDocument *best = nullptr;
    bool bestIsToday = false;
    double bestDraw = std::numeric_limits<double>::infinity();
    forEachCandidate(request, [&](const TipDocument &tip) {
        if (tip.weight() <= 0 || !tip.offeredTo(request, today))
            return;
        const bool isToday = preferToday && tip.propertyTag() == request.propertyTag;
        if (best) {
            // Being today's tip outranks priority, and priority outranks the draw: today's tip of
            // priority 1 beats another of priority 5.
            if (bestIsToday != isToday) {
                if (bestIsToday)
                    return;
            } else if (tip.priority() != best->priority()) {
                if (tip.priority() < best->priority())
                    return;
            } else if (draw(user, tip) >= bestDraw) {
                return;
            }
        }
        best = &tip;
        bestIsToday = isToday;
        bestDraw = draw(user, tip);
    });
    return best;
}

} // namespace zotipsd
