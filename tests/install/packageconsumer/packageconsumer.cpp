// SPDX-License-Identifier: Apache-2.0
// Built against the installed headers alone (by CMake, or by pkg-config with CONSUMER_MODULE given):
// prints the version the headers give, sets a host library up, loads the installed module and asks
// it for its component. Exits 0 when the module gives it.
#include "zodoziredera/version.h"

#include "hostapi/createcominstance.h"
#include "hostapi/lxtypes.h"
#include "lxbase/lxlogsink.h"

#include <QLibrary>

#include <cstdio>

#if ZODOZIREDERA_VERSION < ZODOZIREDERA_VERSION_CHECK(1, 1, 0)
#error "built against headers older than 1.1.0"
#endif
static_assert(ZODOZIREDERA_VERSION_CHECK(1, 10, 0) > ZODOZIREDERA_VERSION_CHECK(1, 9, 255), "minor before patch");
static_assert(ZODOZIREDERA_VERSION_CHECK(2, 0, 0) > ZODOZIREDERA_VERSION_CHECK(1, 255, 255), "major before minor");

int main()
{
    std::printf("headers %s\n", ZODOZIREDERA_VERSION_STRING);
    lxbase::setLogThreshold(lxbase::LogNothing);
    QLibrary module(QStringLiteral(CONSUMER_MODULE));
    const auto create = reinterpret_cast<decltype(&createComInstance)>(module.resolve("createComInstance"));
    if (!create) {
        std::fprintf(stderr, "cannot load %s: %s\n", CONSUMER_MODULE, qPrintable(module.errorString()));
        return 1;
    }
    void *component = nullptr;
    const int32_t answer = create("com.zo.doziredera", nullptr, &component);
    std::printf("module %s gives its component: %s\n", CONSUMER_MODULE, answer == S_OK && component ? "yes" : "no");
    return answer == S_OK && component ? 0 : 1;
}
