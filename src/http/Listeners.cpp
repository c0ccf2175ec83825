// SPDX-License-Identifier: MIT
#include "http/Listeners.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/v6_only.hpp>

#include <cstdlib>
#include <stdexcept>

#include "address/HostPort.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Turns listen settings into listening Asio acceptors, by one of two ways in. BindListeners passes
// each text to BindOne, which parses it and has Bound open, configure, bind and listen.
// SystemdListeners instead adopts sockets that already listen, checking each descriptor before an
// acceptor takes it over. Bound reports failure through an error code so that BindOne can try a
// second time; the other functions throw, and the acceptors made by then close as their vector is
// destroyed.
constexpr int kFirstSystemdSocket = 3;  // SD_LISTEN_FDS_START

// Opened, bound and listening; the error names the text and the system's reason.
tcp::acceptor Bound(asio::io_context& loop, const tcp::endpoint& at, bool dualStack,
                    boost::system::error_code& error) {
    tcp::acceptor acceptor(loop);
    acceptor.open(at.protocol(), error);
    // Each later step runs only while the error is clear, so the caller sees the first failure,
    // not one that follows from it.
    if (!error) {
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
    }
    // Set before bind, since the system takes no change of this option on a bound socket; its
    // default differs between systems.
    if (!error && dualStack) {
        acceptor.set_option(asio::ip::v6_only(false), error);
    }
    if (!error) {
        acceptor.bind(at, error);
    }
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    return acceptor;
}

tcp::acceptor BindOne(asio::io_context& loop, const std::string& text) {
    boost::system::error_code error;
    tcp::acceptor acceptor(loop);
    if (text.size() > 1 && text.front() == ':' && text.find(':', 1) == std::string::npos) {
        const std::optional<TSocketAddr> port = ReadListenAddress("0.0.0.0" + text);
        if (!port) {
            throw std::runtime_error("not a port to listen on: " + text);
        }
        // Every address: IPv6's any address takes IPv4 too, unless the system has no IPv6.
        acceptor = Bound(loop, tcp::endpoint(asio::ip::address_v6::any(), port->Port), true, error);
        // Whatever the first attempt failed on leads here, and if IPv4 fails too, it is the second
        // error that is thrown below.
        if (error) {
            error.clear();
            acceptor =
                Bound(loop, tcp::endpoint(asio::ip::address_v4::any(), port->Port), false, error);
        }
    } else {
        const std::optional<TSocketAddr> at = ReadListenAddress(text);
        if (!at) {
            throw std::runtime_error(
                "a listen address is ADDRESS:PORT, [IPv6]:PORT or :PORT, not " + text);
        }
        const asio::ip::address host = asio::ip::make_address(FormatHost(at->Host), error);
        if (!error) {
            acceptor = Bound(loop, tcp::endpoint(host, at->Port), false, error);
        }
    }
    if (error) {
        throw std::runtime_error("cannot listen on " + text + ": " + error.message());
    }
    return acceptor;
}

}  // namespace

std::vector<tcp::acceptor> BindListeners(asio::io_context& loop,
                                         const std::vector<std::string>& listen) {
    if (listen.empty()) {
        throw std::runtime_error("no address to listen on");
    }
    std::vector<tcp::acceptor> acceptors;
    acceptors.reserve(listen.size());
    for (const std::string& text : listen) {
        acceptors.push_back(BindOne(loop, text));
    }
    return acceptors;
}

// What sd_listen_fds(3) reads: the sockets are ours only when LISTEN_PID names this process.
std::vector<tcp::acceptor> SystemdListeners(asio::io_context& loop) {
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    // A missing or non-numeric LISTEN_FDS gives 0, which the next test refuses together with
    // counts above 64.
    const long count = fds != nullptr ? std::strtol(fds, nullptr, 10) : 0;
    if (pid == nullptr || std::strtol(pid, nullptr, 10) != ::getpid() || count <= 0 || count > 64) {
        throw std::runtime_error(
            "no socket passed by systemd (LISTEN_PID and LISTEN_FDS name none of this process)");
    }
    std::vector<tcp::acceptor> acceptors;
    // Descriptors are consecutive: LISTEN_FDS=2 means 3 and 4.
    for (int fd = kFirstSystemdSocket; fd < kFirstSystemdSocket + count; ++fd) {
        int type = 0;
        int listening = 0;
        sockaddr_storage address{};
        socklen_t size = sizeof type;
        socklen_t listeningSize = sizeof listening;
        socklen_t addressSize = sizeof address;
        // Type, listening state and address family are all asked of the system: a Unix stream
        // socket passes the first two and is stopped by its family.
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM ||
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listeningSize) != 0 ||
            listening == 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressSize) != 0 ||
            (address.ss_family != AF_INET && address.ss_family != AF_INET6)) {
            throw std::runtime_error("descriptor " + std::to_string(fd) +
                                     " passed by systemd is no listening TCP socket");
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        // The acceptor owns the descriptor from here and closes it when destroyed; the protocol
        // must match the socket's own family.
        acceptors.emplace_back(loop, address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd);
    }
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    return acceptors;
}
