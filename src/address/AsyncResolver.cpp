// SPDX-License-Identifier: MIT
#include "address/AsyncResolver.h"

#include <ares.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "util/LazyLibrary.h"

namespace {

using TClock = std::chrono::steady_clock;

// The c-ares functions that a look-up calls, from the library opened at the first look-up.
struct TCares {
    // decltype takes only the type from the header, so naming a function here makes no link-time
    // reference to the library.
    decltype(&ares_init_options) InitOptions = nullptr;
    decltype(&ares_set_servers_ports_csv) SetServers = nullptr;
    decltype(&ares_getaddrinfo) GetAddrInfo = nullptr;
    decltype(&ares_freeaddrinfo) FreeAddrInfo = nullptr;
    decltype(&ares_getsock) GetSock = nullptr;
    decltype(&ares_timeout) Timeout = nullptr;
    decltype(&ares_process_fd) ProcessFd = nullptr;
    decltype(&ares_destroy) Destroy = nullptr;
};

// c-ares, its global state made once before the first channel and kept for the process; null
// when the library cannot be loaded (then no name is found, as when a channel cannot be made).
const TCares* Cares() {
    // A static local is initialised once, even when several threads arrive together, and a failure
    // is kept too: after one failed load, later calls get null without a second try.
    static const std::optional<TCares> cares = []() -> std::optional<TCares> {
        constexpr const char* kLibrary = "libcares.so.2";
        TCares f;
        f.InitOptions = LazyFunction<decltype(&ares_init_options)>(kLibrary, "ares_init_options");
        f.SetServers = LazyFunction<decltype(&ares_set_servers_ports_csv)>(
            kLibrary, "ares_set_servers_ports_csv");
        f.GetAddrInfo = LazyFunction<decltype(&ares_getaddrinfo)>(kLibrary, "ares_getaddrinfo");
        f.FreeAddrInfo = LazyFunction<decltype(&ares_freeaddrinfo)>(kLibrary, "ares_freeaddrinfo");
        f.GetSock = LazyFunction<decltype(&ares_getsock)>(kLibrary, "ares_getsock");
        f.Timeout = LazyFunction<decltype(&ares_timeout)>(kLibrary, "ares_timeout");
        f.ProcessFd = LazyFunction<decltype(&ares_process_fd)>(kLibrary, "ares_process_fd");
        f.Destroy = LazyFunction<decltype(&ares_destroy)>(kLibrary, "ares_destroy");
        const auto init = LazyFunction<decltype(&ares_library_init)>(kLibrary, "ares_library_init");
        // The init call stands last in the chain, so c-ares' global state is set up only when each
        // function was found.
        if (!init || !f.InitOptions || !f.SetServers || !f.GetAddrInfo || !f.FreeAddrInfo ||
            !f.GetSock || !f.Timeout || !f.ProcessFd || !f.Destroy ||
            init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) {
            return std::nullopt;
        }
        return f;
    }();
    // Points into the static, so the table stays valid for callers until the process ends.
    return cares ? &*cares : nullptr;
}

// Filled by OnAddresses and read by Resolve; Done ends the wait loop, whatever the status.
struct TLookupState {
    bool Done = false;
    int Status = ARES_ENOTFOUND;
    std::vector<TIpAddress> Addresses;
};

// Runs on the looking-up thread, from inside GetAddrInfo, ProcessFd or Destroy, so the state needs
// no lock but must outlive the channel.
void OnAddresses(void* arg, int status, int, ares_addrinfo* result) {
    auto& state = *static_cast<TLookupState*>(arg);
    state.Done = true;
    state.Status = status;
    if (status == ARES_SUCCESS && result) {
        for (const ares_addrinfo_node* node = result->nodes; node; node = node->ai_next) {
            if (node->ai_family == AF_INET) {
                const auto& v4 = *reinterpret_cast<const sockaddr_in*>(node->ai_addr);
                state.Addresses.emplace_back(ntohl(v4.sin_addr.s_addr));
            } else if (node->ai_family == AF_INET6) {
                const auto& v6 = *reinterpret_cast<const sockaddr_in6*>(node->ai_addr);
                std::array<std::uint8_t, 16> bytes{};
                std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
                state.Addresses.push_back(TIpAddress::FromIPv6(bytes));
            }
        }
    }
    // The callback owns the result, so it is freed here once the addresses are copied out,
    // whatever the status.
    if (result) {
        Cares()->FreeAddrInfo(result);
    }
}

// The channel, destroyed on every way out: that ends its queries (their callback runs with
// ARES_EDESTRUCTION) and closes its sockets.
struct TChannel {
    const TCares& Cares;
    ares_channel Channel = nullptr;
    ~TChannel() {
        if (Channel) {
            Cares.Destroy(Channel);
        }
    }
};

}  // namespace

TAsyncResolver::TAsyncResolver(TResolverOptions options) : options_(std::move(options)) {}

TResolveOutcome TAsyncResolver::Resolve(const std::string& name,
                                        TClock::time_point deadline) const {
    TResolveOutcome outcome;
    const TCares* const cares = Cares();
    if (cares == nullptr) {
        return outcome;
    }
    // Declared outside the channel's block: on a timed-out return the channel goes first, and its
    // last callback still writes into this state.
    TLookupState state;
    {
        TChannel channel{*cares};
        ares_options options{};
        int mask = 0;
        // "b" makes c-ares ask DNS alone, without the hosts file; it is an array because the
        // option field is a non-const char pointer.
        char lookups[] = "b";
        if (options_.DnsOnly) {
            options.lookups = lookups;
            mask |= ARES_OPT_LOOKUPS;
        }
        if (cares->InitOptions(&channel.Channel, &options, mask) != ARES_SUCCESS) {
            return outcome;
        }
        if (!options_.Servers.empty() &&
            cares->SetServers(channel.Channel, options_.Servers.c_str()) != ARES_SUCCESS) {
            return outcome;
        }
        ares_addrinfo_hints hints{};
        // Asks for IPv4 and IPv6 addresses alike; OnAddresses keeps both in the order c-ares lists
        // them.
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        // The callback may run before this returns, for instance on a hosts file entry; the loop
        // below is then skipped.
        cares->GetAddrInfo(channel.Channel, name.c_str(), nullptr, &hints, &OnAddresses, &state);
        while (!state.Done) {
            const TClock::time_point now = TClock::now();
            // Tested only while no answer is in, so a result that has already arrived counts even
            // if the deadline has just passed.
            if (now >= deadline) {
                outcome.Status = TResolveStatus::TimedOut;
                return outcome;
            }
            std::array<ares_socket_t, ARES_GETSOCK_MAXNUM> sockets{};
            // One bit field tells for each slot whether to wait for reading, writing or both;
            // slots with neither bit are left out of the poll.
            const int bits = cares->GetSock(channel.Channel, sockets.data(), ARES_GETSOCK_MAXNUM);
            std::vector<pollfd> polled;
            for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
                const bool readable = ARES_GETSOCK_READABLE(bits, i);
                const bool writable = ARES_GETSOCK_WRITABLE(bits, i);
                if (readable || writable) {
                    polled.push_back(
                        {sockets[static_cast<std::size_t>(i)],
                         static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0)),
                         0});
                }
            }
            // The wait ends at c-ares' own next time-out (its re-sends) or the deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            // Whole seconds and the rest in microseconds: 2500 ms left become 2 s and 500000 us.
            timeval most{static_cast<time_t>(left.count() / 1000),
                         static_cast<suseconds_t>(left.count() % 1000 * 1000)};
            timeval next{};
            const timeval* wait = cares->Timeout(channel.Channel, &most, &next);
            const long waitMs = wait->tv_sec * 1000 + wait->tv_usec / 1000;
            // At least 1 ms: a wait of 400 us rounds down to 0, and poll would return at once and
            // spin. The wait can thus pass the deadline by about a millisecond.
            const int ready =
                ::poll(polled.data(), polled.size(), static_cast<int>(std::max(1L, waitMs)));
            // No socket is ready, or a signal broke the wait: c-ares handles only its time-outs,
            // and the next turn works out the time left afresh.
            if (ready <= 0) {
                cares->ProcessFd(channel.Channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
                continue;
            }
            for (const pollfd& entry : polled) {
                // An error or hang-up is passed on as readable, so that c-ares reads the socket
                // and meets the failure itself.
                const bool error = (entry.revents & (POLLERR | POLLHUP)) != 0;
                cares->ProcessFd(channel.Channel,
                                 (entry.revents & POLLIN) || error ? entry.fd : ARES_SOCKET_BAD,
                                 (entry.revents & POLLOUT) ? entry.fd : ARES_SOCKET_BAD);
            }
        }
    }
    // Success without a single address is not Found; the outcome then keeps its initial status.
    if (state.Status == ARES_SUCCESS && !state.Addresses.empty()) {
        outcome.Status = TResolveStatus::Found;
        outcome.Addresses = std::move(state.Addresses);
    } else if (state.Status == ARES_ETIMEOUT) {
        // c-ares ran out of its own tries before the deadline; the caller sees the same status as
        // for a passed deadline.
        outcome.Status = TResolveStatus::TimedOut;
    }
    return outcome;
}

TNameResolver TAsyncResolver::AsFunction() const {
    // Holds a pointer to this very object, so a copied or moved resolver does not take over
    // functions made earlier.
    return [this](const std::string& name, TClock::time_point deadline) {
        return Resolve(name, deadline);
    };
}
