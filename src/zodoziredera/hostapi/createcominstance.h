// SPDX-License-Identifier: Apache-2.0
#ifndef ZODOZIREDERA_CREATECOMINSTANCE_H
#define ZODOZIREDERA_CREATECOMINSTANCE_H

/* The one export of a component module. The host resolves it by name and calls it with a component
 * class name; on S_OK *result holds the entry object's ILxComponentEntry view, typed as IUnk. */

#include <stdint.h>

#ifdef _WIN32
#  define ZODOZIREDERA_EXPORT __declspec(dllexport)
#else
#  define ZODOZIREDERA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

ZODOZIREDERA_EXPORT int32_t createComInstance(const char *className, void *outer, void **result);

#ifdef __cplusplus
}
#endif

#endif
