// SPDX-License-Identifier: MIT
#include "batch/SystemResolver.h"

#include "query/SocketApi.h"

#ifdef OSTREVAN_HAVE_CARES
#include "address/AsyncResolver.h"
#endif

// Chooses the look-up when the program is built: one asynchronous resolver behind every call, or
// the system's look-up wrapped by ResolverOf.
TNameResolver SystemResolver() {
#ifdef OSTREVAN_HAVE_CARES
    // Made once, at the first call, even when several threads make that call together.
    static const TAsyncResolver resolver;
    return resolver.AsFunction();
#else
    return ResolverOf(&SocketApi::LookupHostName);
#endif
}
