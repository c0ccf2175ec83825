// SPDX-License-Identifier: MIT
// ostrevan-bare-exchange: the floor of the command line's figures, a process that does the
// least the job needs and nothing else.
//
//   ostrevan-bare-exchange PORT              one request to 127.0.0.1:PORT, one datagram back
//   ostrevan-bare-exchange -f FILE [MS]      one request to each "127.x.y.z:PORT" line of FILE
//                                            over one socket; waits for the replies until all
//                                            came or MS (default 1000) after the last send; a
//                                            server that challenges is asked again at once
//                                            with its challenge
//
// Prints how many replies came. Only for the benchmark's own servers on loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr char kRequest[] = "\xFF\xFF\xFF\xFFTSource Engine Query";  // and its final 00

sockaddr_in Loopback(unsigned long port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    return peer;
}

// "127.1.2.3:PORT": that address, or 127.0.0.1 where the host is not an IPv4 address.
sockaddr_in PeerOf(char* line) {
    char* colon = std::strrchr(line, ':');
    sockaddr_in peer = Loopback(std::strtoul(colon + 1, nullptr, 10));
    *colon = '\0';
    in_addr host{};
    if (::inet_pton(AF_INET, line, &host) == 1) {
        peer.sin_addr = host;
    }
    return peer;
}

int One(const char* port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in peer = Loopback(std::strtoul(port, nullptr, 10));
    char reply[2048];
    if (::sendto(fd, kRequest, sizeof kRequest, 0, reinterpret_cast<const sockaddr*>(&peer),
                 sizeof peer) < 0 ||
        ::recv(fd, reply, sizeof reply, 0) <= 0) {
        return 1;
    }
    std::printf("answered 1\n");
    return 0;
}

int Many(const char* path, int timeoutMs) {
    std::vector<sockaddr_in> peers;
    std::FILE* list = std::fopen(path, "r");
    if (list == nullptr) {
        return 2;
    }
    char line[128];
    while (std::fgets(line, sizeof line, list) != nullptr) {
        if (std::strrchr(line, ':') != nullptr) {
            peers.push_back(PeerOf(line));
        }
    }
    std::fclose(list);

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const int bufferBytes = 8 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    char reply[2048];
    char challenged[sizeof kRequest + 4];
    std::memcpy(challenged, kRequest, sizeof kRequest);
    std::size_t answered = 0;
    const auto drain = [&] {
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        ssize_t got = 0;
        while ((got = ::recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from),
                                 &fromSize)) >= 0) {
            if (got == 9 && reply[4] == 'A') {  // a challenge: the request again, with it
                std::memcpy(challenged + sizeof kRequest, reply + 5, 4);
                ::sendto(fd, challenged, sizeof challenged, 0,
                         reinterpret_cast<const sockaddr*>(&from), fromSize);
            } else {
                ++answered;
            }
            fromSize = sizeof from;
        }
    };
    for (std::size_t i = 0; i < peers.size(); ++i) {
        ::sendto(fd, kRequest, sizeof kRequest, 0, reinterpret_cast<const sockaddr*>(&peers[i]),
                 sizeof peers[i]);
        if (i % 64 == 63) {
            drain();
        }
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (answered < peers.size()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
            break;
        }
        pollfd entry{fd, POLLIN, 0};
        ::poll(&entry, 1, static_cast<int>(left));
        drain();
    }
    std::printf("answered %zu\n", answered);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) {
        return One(argv[1]);
    }
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "-f") == 0) {
        return Many(argv[2], argc == 4 ? std::atoi(argv[3]) : 1000);
    }
    std::fprintf(stderr, "usage: ostrevan-bare-exchange PORT | -f FILE [MS]\n");
    return 2;
}
