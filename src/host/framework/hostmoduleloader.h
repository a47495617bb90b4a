// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/createcominstance.h"
#include "hostapi/ilxcomponententry.h"
#include "hostapi/interfaceptr.h"
#include "hostapi/lxtypes.h"

#include <QLibrary>
#include <QString>

// Loads a component module and creates its entry objects through its one export.
class HostModuleLoader
{
public:
    using CreateComInstance = decltype(&createComInstance);

    // False, with the reason in errorString, when the file cannot be loaded or lacks the export.
    bool load(const QString &path);
    bool unload();
    bool isLoaded() const { return m_createComInstance != nullptr; }

    CreateComInstance createComInstanceFunction() const { return m_createComInstance; }
    // The entry object of the class; null, with the reason in errorString, when the module refuses.
    InterfacePtr<ILxComponentEntry> createEntry(const char *className);

    QString errorString() const { return m_errorString; }

private:
    QLibrary m_library;
    CreateComInstance m_createComInstance = nullptr;
    QString m_errorString;
};
