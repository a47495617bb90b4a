// SPDX-License-Identifier: Apache-2.0
#include "zodoziredera.h"

#include "componentclasstable.h"
#include "componentobject.h"
#include "zodozirederaimpl.h"

#include "hostapi/interfaceptr.h"

#include <new>

namespace {

using EntryObject = ComponentObject<ZoDoziRedera>;

// An exception thrown while a static is being built leaves it unbuilt, and the next call would try
// again. Turning it into a null pointer completes the static, which makes the failure final.
std::unique_ptr<EntryObject> tryCreateEntryObject() noexcept
{
    try {
        return std::make_unique<EntryObject>();
    } catch (...) {
        return {};
    }
}

// Built once, by whichever thread asks first; a failed construction is not retried. It goes with the
// module's other statics at unload, taking a live implementation and its timers along.
EntryObject *entryObject()
{
    static const std::unique_ptr<EntryObject> object = tryCreateEntryObject();
    return object.get();
}

const zdr::ComponentClassEntry g_zoDoziRederaClass{"com.zo.doziredera", &zdr::createZoDoziRedera};
ZDR_REGISTER_COMPONENT_CLASS(g_zoDoziRederaClassSlot, g_zoDoziRederaClass);

} // namespace

ZoDoziRedera::ZoDoziRedera() = default;

ZoDoziRedera::~ZoDoziRedera() = default;

// A repeated call uses the implementation already there and only initializes it again.
bool ZoDoziRedera::initialize(ComponentRoot *root, void *)
{
    try {
        if (!m_impl)
            m_impl = std::make_unique<ZoDoziRederaImpl>();
        return m_impl->initialize(root);
    } catch (...) {
        return false;
    }
}

bool ZoDoziRedera::uninitialize(void *)
{
    if (!m_impl)
        return false;
    bool answer = false;
    try {
        answer = m_impl->shutdown();
    } catch (...) {
    }
    // Dropped even if shutdown threw; the answer is then false.
    m_impl.reset();
    return answer;
}

namespace zdr {

// The outer object is checked first, so a refused aggregation leaves *result untouched.
LxResult createZoDoziRedera(void *outer, void **result)
{
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    if (result == nullptr)
        return E_POINTER;
    *result = nullptr;
    EntryObject *object = entryObject();
    if (object == nullptr)
        return E_OUTOFMEMORY;
    ILxComponentEntry *entry = object;
    entry->addRef();
    const InterfacePtr<ILxComponentEntry> held(entry);
    held->queryInterface(IUnk::uuidName(), result);
    return S_OK;
}

} // namespace zdr
