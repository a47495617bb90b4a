// SPDX-License-Identifier: Apache-2.0
#include "checkedpictures.h"

namespace zotipsd {

// Keeps check results by image name behind one mutex, with a running total of decoded bytes that
// keeping raises and forgetting lowers by the same amount. Lookups return a copy, so nothing
// outside refers into the hash once the lock is released.
void CheckedPictures::keep(const QString &name, const PictureCheck::Result &result)
{
    std::lock_guard lock(m_mutex);
    if (m_checked.contains(name))
        return; // the bytes under a name never change
    const qsizetype bytes = result.picture.sizeInBytes();
    // A result without a picture adds 0 bytes, so it still fits when the total is at the bound.
    if (m_decodedBytes + bytes > kMaxDecodedBytes)
        return;
    m_decodedBytes += bytes;
    m_checked.insert(name, result);
}

std::optional<PictureCheck::Result> CheckedPictures::find(const QString &name) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_checked.constFind(name);
    if (found == m_checked.cend())
        return std::nullopt;
    return *found;
}

void CheckedPictures::forget(const QString &name)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_checked.constFind(name);
    if (found == m_checked.cend())
        return;
    m_decodedBytes -= found->picture.sizeInBytes();
    m_checked.erase(found);
}

} // namespace zotipsd
