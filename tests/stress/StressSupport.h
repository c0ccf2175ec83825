#pragma once

#include <malloc.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "FixtureProcess.h"
#include "FixtureServer.h"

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

// A port on 127.0.0.1 that nobody listens on, below the range that the system hands out to
// sockets of its own choosing: a port from that range could become the port of the client's own
// socket, which, connected to itself, would read back its own request.
inline std::string ClosedPort() {
    int first = 32768;
    if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(range, "%d", &first) != 1) {
            first = 32768;
        }
        std::fclose(range);
    }
    for (int port = first - 1; port > 1024; --port) {
        try {
            const TFixtureServer probe(Fixture::Silent(), static_cast<std::uint16_t>(port));
            return PortText(probe);
        } catch (const std::runtime_error&) {
            // taken: try the next one down
        }
    }
    throw std::runtime_error("no free port below the ephemeral range");
}

// A bound that proves a query ends: its one second, with a wide margin for a loaded machine.
inline constexpr std::chrono::milliseconds kQueryEndsWithin{4000};
