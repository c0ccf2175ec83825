// SPDX-License-Identifier: MIT
#pragma once

#include <malloc.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "FixtureProcess.h"
#include "stand-in/FixtureServer.h"

#if defined(__SANITIZE_ADDRESS__)
#define OSTREVAN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREVAN_ASAN 1
#endif
#endif

#ifdef OSTREVAN_ASAN
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// What a long run must keep flat, beside its open file descriptors (OpenDescriptors): the heap in
// use (the sanitizer's own count in the sanitizer build, where freed blocks sit in a quarantine
// first).
inline std::size_t HeapInUse() {
#ifdef OSTREVAN_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

inline std::string PortText(const TFixtureServer& server) {
    return std::to_string(server.Port());
}

inline std::string ClosedPort() {
    return std::to_string(UnusedLoopbackPort());
}

// A bound that proves a query ends: its one second, with a wide margin for a loaded machine.
inline constexpr std::chrono::milliseconds kQueryEndsWithin{4000};
