// SPDX-License-Identifier: Apache-2.0
#include "framework/hostmoduleloader.h"

// Loads a module, finds its createComInstance function and creates component entries through it.
// load has to succeed before createEntry can work; it calls unload first, which also drops the old
// function pointer. Objects made by a module must be released before it is unloaded, as their code
// goes with it. A failing step leaves its reason in m_errorString.
bool HostModuleLoader::load(const QString &path)
{
    unload();
    m_library.setFileName(path);
    if (!m_library.load()) {
        m_errorString = m_library.errorString();
        return false;
    }
    m_createComInstance = reinterpret_cast<CreateComInstance>(m_library.resolve("createComInstance"));
    if (m_createComInstance == nullptr) {
        // QLibrary leaves its own error text unset when only the symbol is missing.
        m_errorString = QStringLiteral("%1 does not export createComInstance").arg(m_library.fileName());
        // Without this the library would stay loaded with no function to call.
        m_library.unload();
        return false;
    }
    m_errorString.clear();
    return true;
}

bool HostModuleLoader::unload()
{
    // Having nothing to unload counts as success, so a second call gives true as well.
    if (!m_library.isLoaded())
        return true;
    m_createComInstance = nullptr;
    if (!m_library.unload()) {
        m_errorString = m_library.errorString();
        return false;
    }
    return true;
}

InterfacePtr<ILxComponentEntry> HostModuleLoader::createEntry(const char *className)
{
    if (m_createComInstance == nullptr) {
        m_errorString = QStringLiteral("no module is loaded");
        return {};
    }
    void *object = nullptr;
    const LxResult result = m_createComInstance(className, nullptr, &object);
    // A success code with a null object counts as a failure too.
    if (result != S_OK || object == nullptr) {
        // The code is padded to eight hex digits: 1 would show as 0x00000001.
        m_errorString = QStringLiteral("createComInstance(\"%1\") failed with 0x%2")
                            .arg(QLatin1String(className))
                            .arg(quint32(result), 8, 16, QLatin1Char('0'));
        return {};
    }
    InterfacePtr<IUnk> unknown(static_cast<IUnk *>(object));
    InterfacePtr<ILxComponentEntry> entry = queryInterfaceAs<ILxComponentEntry>(unknown.get());
    // Creation worked here but the object lacks the interface, so the text differs from the one
    // above and the entry returned is null.
    if (!entry)
        m_errorString = QStringLiteral("the \"%1\" object has no ILxComponentEntry").arg(QLatin1String(className));
    return entry;
}
