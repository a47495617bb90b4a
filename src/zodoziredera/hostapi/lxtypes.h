#pragma once

#include <cstdint>
#include <string>

// Host texts are UTF-16. On Windows the host uses wchar_t; elsewhere char16_t has the same units.
using LxWChar = char16_t;
using LxWString = std::u16string;

// Result codes of the component export, with the values the host framework expects.
using LxResult = std::int32_t;

#ifndef _WIN32
constexpr LxResult S_OK = 0;
constexpr LxResult E_FAIL = static_cast<LxResult>(0x80004005u);
constexpr LxResult E_POINTER = static_cast<LxResult>(0x80004003u);
constexpr LxResult E_OUTOFMEMORY = static_cast<LxResult>(0x8007000Eu);
constexpr LxResult CLASS_E_NOAGGREGATION = static_cast<LxResult>(0x80040110u);
#endif
