// SPDX-License-Identifier: MIT
#pragma once

// A shared library opened at its first call rather than at the program's start. bzip2 (for the
// compressed answers of old Source builds) and c-ares (for host names) go unused by most runs,
// and mapping and relocating each cost a one-server run about a tenth of a millisecond. The
// packages depend on both, as they would on a library linked the usual way.

#include <dlfcn.h>

// The function `name` of the library of soname `library`, of the type that the library's own
// header gives it (decltype(&the_function)); null when the library or the function is missing.
// The library stays loaded for the process.
template <typename TFunction>
TFunction LazyFunction(const char* library, const char* name) {
    void* const handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    // POSIX leaves a function's pointer from dlsym to the platform; on ours it is the address.
    return handle != nullptr ? reinterpret_cast<TFunction>(::dlsym(handle, name)) : nullptr;
}
