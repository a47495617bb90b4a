// SPDX-License-Identifier: Apache-2.0
#include "modulefilename.h"

#include <cstring>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace zdr {

namespace {

// Lives in this module's own data, so its address identifies the module rather than the host program.
char s_moduleFileBuffer[512];
const char *s_moduleFileName = s_moduleFileBuffer;

#ifdef _WIN32
const char *findModuleFileName()
{
    const HMODULE kernel = GetModuleHandleW(L"Kernel32.dll");
    if (!kernel)
        return nullptr;
    using GetModuleHandleExWFunction = BOOL(WINAPI *)(DWORD, LPCWSTR, HMODULE *);
    const auto getModuleHandleEx =
        reinterpret_cast<GetModuleHandleExWFunction>(GetProcAddress(kernel, "GetModuleHandleExW"));
    if (!getModuleHandleEx)
        return nullptr;
    HMODULE self = nullptr;
    const DWORD fromAddressUnchangedRefCount = 6;
    if (!getModuleHandleEx(fromAddressUnchangedRefCount, reinterpret_cast<LPCWSTR>(s_moduleFileBuffer), &self))
        return nullptr;
    GetModuleFileNameA(self, s_moduleFileBuffer, sizeof s_moduleFileBuffer);
    // Windows XP leaves a truncated name unterminated.
    s_moduleFileBuffer[sizeof s_moduleFileBuffer - 1] = '\0';
    const char *lastSeparator = std::strrchr(s_moduleFileBuffer, '\\');
    return lastSeparator ? lastSeparator + 1 : s_moduleFileBuffer;
}
#else
const char *findModuleFileName()
{
    Dl_info info{};
    if (dladdr(s_moduleFileBuffer, &info) == 0 || !info.dli_fname)
        return nullptr;
    // Only the base name is kept, so a long folder path cannot truncate it.
    const char *lastSeparator = std::strrchr(info.dli_fname, '/');
    const char *baseName = lastSeparator ? lastSeparator + 1 : info.dli_fname;
    std::strncpy(s_moduleFileBuffer, baseName, sizeof s_moduleFileBuffer - 1);
    s_moduleFileBuffer[sizeof s_moduleFileBuffer - 1] = '\0';
    return s_moduleFileBuffer;
}
#endif

} // namespace

void computeModuleFileName()
{
    s_moduleFileBuffer[0] = '\0';
    const char *found = findModuleFileName();
    s_moduleFileName = found ? found : "";
}

const char *moduleFileName()
{
    return s_moduleFileName;
}

} // namespace zdr
