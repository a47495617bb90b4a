// SPDX-License-Identifier: Apache-2.0
#include "hostapi/lxbase.h"
#include "lxbase/lxnametable.h"

#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

class NameTable
{
public:
    std::uint16_t insert(const LxWString &name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_ids.find(name);
        if (found != m_ids.end())
            return found->second;
        if (m_names.size() >= std::numeric_limits<std::uint16_t>::max())
            return 0;
        m_names.push_back(name);
        const auto id = static_cast<std::uint16_t>(m_names.size());
        m_ids.emplace(name, id);
        return id;
    }

    LxWString name(std::uint16_t id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return id >= 1 && id <= m_names.size() ? m_names[id - 1] : LxWString();
    }

private:
    std::mutex m_mutex;
    std::unordered_map<LxWString, std::uint16_t> m_ids;
    std::vector<LxWString> m_names; // id n is m_names[n - 1]; 0 is never an id
};

NameTable &nameTable()
{
    static NameTable table;
    return table;
}

} // namespace

// Null is not a name and a full table has no id left: both give 0, which no name ever has.
std::uint16_t insert_name_id(const LxWChar *name)
{
    if (!name)
        return 0;
    try {
        return nameTable().insert(name);
    } catch (...) {
        return 0;
    }
}

namespace lxbase {

LxWString nameOfId(std::uint16_t id)
{
    return nameTable().name(id);
}

} // namespace lxbase
