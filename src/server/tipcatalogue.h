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
    // choice that depends only on the user and the tips, so one user keeps seeing one variant. A
    // module that says its last tip is valid today gets that tip again while it is still offered.
    const TipDocument *choose(const TipRequest &request, const QString &today) const;

    const QList<TipDocument> &tips() const { return m_tips; }

private:
    template<typename Visit>
    void forEachCandidate(const TipRequest &request, Visit visit) const;

    QList<TipDocument> m_tips;
    // Positions in m_tips by the template types a tip names, and of the tips that name none: a
    // request looks only at the tips that can match its template type.
    QHash<qint64, QList<qsizetype>> m_byTemplateType;
    QList<qsizetype> m_anyTemplateType;
};

} // namespace zotipsd
