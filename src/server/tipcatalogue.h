#pragma once

#include "tipdocument.h"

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
    QList<TipDocument> m_tips;
};

} // namespace zotipsd
