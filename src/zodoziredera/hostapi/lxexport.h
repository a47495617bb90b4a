// SPDX-License-Identifier: Apache-2.0
#pragma once

// Symbol visibility of the host libraries. On ELF an exported and an imported symbol are marked alike;
// Windows needs the import form on the side that links against the library.
#ifdef _WIN32
#  define LX_DECL_EXPORT __declspec(dllexport)
#  define LX_DECL_IMPORT __declspec(dllimport)
#else
#  define LX_DECL_EXPORT __attribute__((visibility("default")))
#  define LX_DECL_IMPORT __attribute__((visibility("default")))
#endif

#ifdef LXBASE_LIBRARY
#  define LXBASE_API LX_DECL_EXPORT
#else
#  define LXBASE_API LX_DECL_IMPORT
#endif

#ifdef LXUTILITY_LIBRARY
#  define LXUTILITY_API LX_DECL_EXPORT
#else
#  define LXUTILITY_API LX_DECL_IMPORT
#endif

#ifdef KUIFW_LIBRARY
#  define KUIFW_API LX_DECL_EXPORT
#else
#  define KUIFW_API LX_DECL_IMPORT
#endif
