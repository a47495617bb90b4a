// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>

// Host texts are UTF-16. On Windows the host uses wchar_t; elsewhere char16_t has the same units.
using LxWChar = char16_t;
using LxWString = std::u16string;

// Result codes of the component export, with the values the host framework expects.
using LxResult = std::int32_t;

// A Windows source that has included the system's headers first sees their macros of the same values
// instead; one that includes them later uses these constants up to that point and the macros after it.
#ifndef S_OK
constexpr LxResult S_OK = 0;
#endif
#ifndef E_FAIL
constexpr LxResult E_FAIL = static_cast<LxResult>(0x80004005u);
#endif
#ifndef E_POINTER
constexpr LxResult E_POINTER = static_cast<LxResult>(0x80004003u);
#endif
#ifndef E_OUTOFMEMORY
constexpr LxResult E_OUTOFMEMORY = static_cast<LxResult>(0x8007000Eu);
#endif
#ifndef CLASS_E_NOAGGREGATION
constexpr LxResult CLASS_E_NOAGGREGATION = static_cast<LxResult>(0x80040110u);
#endif
