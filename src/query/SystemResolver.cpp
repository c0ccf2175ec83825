// SPDX-License-Identifier: MIT
#include "SystemResolver.h"

#include "SocketApi.h"

#ifdef OSTREVAN_HAVE_CARES
#include "AsyncResolver.h"
#endif

TNameResolver SystemResolver() {
#ifdef OSTREVAN_HAVE_CARES
    // Built once, on the first call, and kept until the program ends, so later calls share one
    // resolver.
    static const TAsyncResolver resolver;
    return resolver.AsFunction();
#else
    return ResolverOf(&SocketApi::LookupHostName);
#endif
}
