// SPDX-License-Identifier: MIT
// ostrevan-bare-exchange: the floor of the command line's figures, a process that does the
// least the job needs and nothing else.
//
//   ostrevan-bare-exchange PORT              one request to 127.0.0.1:PORT, one datagram back
//   ostrevan-bare-exchange [--stamps] -f FILE [MS]
//                                            one request to each "127.x.y.z:PORT" line of FILE
//                                            over one socket; waits for the replies until all
//                                            came or MS (default 1000) after the last send; a
//                                            server that challenges is asked again at once
//                                            with its challenge. With --stamps, every datagram
//                                            is read with the kernel's stamp of its arrival
//                                            (SO_TIMESTAMPNS), as a true ping needs
//
// Prints how many replies came. Only for the benchmark's own servers on loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// One waiting datagram into `reply`: its size, or -1 when none waits. With `arrivals`, read as
// a true ping must: with a control buffer, and the kernel's stamp of its arrival kept.
ssize_t Receive(int fd, char (&reply)[2048], sockaddr_in& from,
                std::vector<std::int64_t>* arrivals) {
    socklen_t fromSize = sizeof from;
    if (arrivals == nullptr) {
        return ::recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from),
                          &fromSize);
    }
    alignas(cmsghdr) char control[64];
    iovec part{reply, sizeof reply};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = fromSize;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(fd, &message, 0);
    if (got < 0) {
        return got;
    }
    for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr;
         entry = CMSG_NXTHDR(&message, entry)) {
        if (entry->cmsg_level == SOL_SOCKET && entry->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(entry), sizeof stamp);
            arrivals->push_back(std::int64_t{stamp.tv_sec} * 1000000000 + stamp.tv_nsec);
        }
    }
    return got;
}

bool ReadList(const char* path, std::vector<sockaddr_in>& peers) {
    std::FILE* list = std::fopen(path, "r");
    if (list == nullptr) {
        return false;
    }
    char line[128];
    while (std::fgets(line, sizeof line, list) != nullptr) {
        if (std::strrchr(line, ':') != nullptr) {
            peers.push_back(PeerOf(line));
        }
    }
    std::fclose(list);
    return true;
}

int Many(const char* path, int timeoutMs, bool stamps) {
    std::vector<sockaddr_in> peers;
    if (!ReadList(path, peers)) {
        return 2;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const int bufferBytes = 8 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    std::vector<std::int64_t> arrivals;
    if (stamps) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        arrivals.reserve(2 * peers.size());  // a challenge and an answer each, at most
    }
    char reply[2048];
    char challenged[sizeof kRequest + 4];
    std::memcpy(challenged, kRequest, sizeof kRequest);
    std::size_t answered = 0;
    const auto drain = [&] {
        sockaddr_in from{};
        ssize_t got = 0;
        while ((got = Receive(fd, reply, from, stamps ? &arrivals : nullptr)) >= 0) {
            if (got == 9 && reply[4] == 'A') {  // a challenge: the request again, with it
                std::memcpy(challenged + sizeof kRequest, reply + 5, 4);
                ::sendto(fd, challenged, sizeof challenged, 0,
                         reinterpret_cast<const sockaddr*>(&from), sizeof from);
            } else {
                ++answered;
            }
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
    std::printf("answered %zu", answered);
    if (stamps) {
        std::printf(", %zu datagrams stamped", arrivals.size());
    }
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) {
        return One(argv[1]);
    }
    const bool stamps = argc > 1 && std::strcmp(argv[1], "--stamps") == 0;
    const int at = stamps ? 2 : 1;  // where -f stands
    if ((argc == at + 2 || argc == at + 3) && std::strcmp(argv[at], "-f") == 0) {
        return Many(argv[at + 1], argc == at + 3 ? std::atoi(argv[at + 2]) : 1000, stamps);
    }
    std::fprintf(stderr, "usage: ostrevan-bare-exchange PORT | [--stamps] -f FILE [MS]\n");
    return 2;
}
