// SPDX-License-Identifier: MIT
#include "StandInServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <queue>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "stand-in/ReplyWriter.h"

// Forks a child process that plays many UDP servers on loopback, and tells the parent which ports
// they took. The child binds sockets downwards from below the ephemeral range, writes counts and
// then port numbers into a report pipe, and serves requests from one epoll loop; with a delay set,
// answers pass through queues to sender threads. The parent reads the report in the same order, so
// both ends must change together. Closing the control pipe ends the child, which, when recording,
// first sends back the arrival stamps. Helpers beside this write target lists to temporary files.
int FirstEphemeralPort() {
    int first = 32768;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range >> first;
    // A failed parse can leave 0 in `first`, so the stream's state decides, not the value.
    return range ? first : 32768;
}

namespace {

// Returns a socket the caller owns, or -1 when the port is taken or no descriptor is left. It must
// be non-blocking: the serving loop reads each socket until recvmsg() fails, and would hang there
// otherwise.
int BindLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}

// An answer held back until its time: `delayMs` after its request reached the socket, as the
// kernel stamped it, so that a request read late is not answered late.
struct TDueAnswer {
    std::chrono::steady_clock::time_point Due;
    int Fd;
    sockaddr_in Peer;

    // Reversed on purpose: with std::greater the priority queue keeps the earliest Due on top.
    bool operator>(const TDueAnswer& other) const { return Due > other.Due; }
};

// The clock of the kernel's SO_TIMESTAMPNS stamps, so that subtracting a stamp gives the request's
// age. The steady clock has another origin and cannot be compared with them.
std::int64_t RealTimeNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// The delayed answers, sent on time by threads of their own: one thread sending thousands of
// answers that fall due together would send the last of them late. Each answer goes to the
// thread of its socket.
class TDelayedSenders {
public:
    explicit TDelayedSenders(const std::string& reply) : reply_(reply) {
        // The threads start only once the whole array is built, and each keeps a reference to its
        // shard, so shards must stay where they are.
        for (TShard& shard : shards_) {
            shard.Thread =
                std::jthread([this, &shard](std::stop_token stop) { Send(shard, stop); });
        }
    }

    void Push(const TDueAnswer& answer) {
        // With four shards, descriptor 10 goes to shard 2, and so does each later answer of that
        // socket.
        TShard& shard = shards_[static_cast<std::size_t>(answer.Fd) % shards_.size()];
        {
            const std::lock_guard lock(shard.Mutex);
            shard.Due.push(answer);
        }
        shard.Wake.notify_one();
    }

private:
    struct TShard {
        std::mutex Mutex;
        // The `_any` variant has waits that take a stop token, so a request to stop wakes a
        // sleeping thread without a notify.
        std::condition_variable_any Wake;
        std::priority_queue<TDueAnswer, std::vector<TDueAnswer>, std::greater<>> Due;
        std::jthread Thread;  // last: it stops and joins before the queue it reads goes
    };

    // Runs on the shard's own thread and holds its mutex except while waiting or sending. Answers
    // still queued when the stop comes are dropped.
    void Send(TShard& shard, const std::stop_token& stop) {
        std::unique_lock lock(shard.Mutex);
        while (!stop.stop_requested()) {
            if (shard.Due.empty()) {
                shard.Wake.wait(lock, stop, [&] { return !shard.Due.empty(); });
                continue;
            }
            // A copy, because a Push() during the wait may reorder the queue, and pop() destroys
            // the element.
            const TDueAnswer answer = shard.Due.top();
            // Only this thread pops from its shard, so the queue cannot become empty during the
            // wait and top() stays valid in the predicate.
            if (std::chrono::steady_clock::now() < answer.Due) {
                // Woken early only by an answer due sooner still.
                shard.Wake.wait_until(lock, stop, answer.Due,
                                      [&] { return shard.Due.top().Due < answer.Due; });
                continue;
            }
            shard.Due.pop();
            // Sending without the lock keeps Push(), and with it the epoll loop, from waiting on a
            // system call.
            lock.unlock();
            ::sendto(answer.Fd, reply_.data(), reply_.size(), 0,
                     reinterpret_cast<const sockaddr*>(&answer.Peer), sizeof answer.Peer);
            lock.lock();
        }
    }

    // Held by reference: the string must outlive this object and its threads.
    const std::string& reply_;
    std::array<TShard, 4> shards_;
};

// The child: binds the ports (well below the ephemeral range, clear of the ports the tests take
// just under it), reports them, and reads every information request in one epoll loop until
// the control pipe closes, answering it at once or, `delayMs` after the kernel stamped its
// arrival, from TDelayedSenders' threads.
int ServeStandIns(std::size_t answering, std::size_t silent, std::size_t refused, int delayMs,
                  bool record, int portsOut, int controlIn) {
    // Each answering or silent server keeps a socket open, so thousands of them need more than a
    // common soft limit of descriptors. If the hard limit is too low as well, binds fail, the
    // counts come up short and the parent throws.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event control{};
    control.events = EPOLLIN;
    // The control pipe sits in the same epoll set: when its write end closes, epoll reports a
    // hang-up and the loop wakes without a byte being sent.
    control.data.u64 = static_cast<std::uint64_t>(controlIn);
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, controlIn, &control);

    TStandInPorts ports;
    // Descriptors fit in the low 32 bits, so bit 32 is free to mark a silent server: descriptor 7
    // becomes 0x100000007.
    constexpr std::uint64_t kSilentBit = std::uint64_t{1} << 32;
    // Refused ports are filled last, so their count alone ends the loop, and callers must ask for
    // at least one. With an ephemeral range from 32768 the search starts at 30720; asked for 2
    // answering, 1 silent and 1 refused, it gives 30720 and 30719, then 30718, then 30717 if none
    // is taken.
    for (int port = FirstEphemeralPort() - 2048; port > 1024 && ports.Refused.size() < refused;
         --port) {
        const int fd = BindLoopback(static_cast<std::uint16_t>(port));
        if (fd < 0) {
            continue;
        }
        if (record || delayMs > 0) {
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        }
        const auto number = static_cast<std::uint16_t>(port);
        if (ports.Answering.size() < answering || ports.Silent.size() < silent) {
            const bool isSilent = ports.Answering.size() >= answering;
            (isSilent ? ports.Silent : ports.Answering).push_back(number);
            epoll_event entry{};
            entry.events = EPOLLIN;
            entry.data.u64 = static_cast<std::uint64_t>(fd) | (isSilent ? kSilentBit : 0);
            if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &entry) != 0) {
                return 1;
            }
        } else {
            ::close(fd);
            // The bind only showed that the port was free. With the socket closed, a datagram sent
            // there finds no receiver and is refused by the kernel.
            ports.Refused.push_back(number);
        }
    }
    // The counts go first and have a fixed size, so the parent can check them and size its vectors
    // before the ports follow, two bytes each.
    const std::uint32_t counts[3] = {static_cast<std::uint32_t>(ports.Answering.size()),
                                     static_cast<std::uint32_t>(ports.Silent.size()),
                                     static_cast<std::uint32_t>(ports.Refused.size())};
    if (!WriteAll(portsOut, counts, sizeof counts) ||
        !WriteAll(portsOut, ports.Answering.data(), ports.Answering.size() * 2) ||
        !WriteAll(portsOut, ports.Silent.data(), ports.Silent.size() * 2) ||
        !WriteAll(portsOut, ports.Refused.data(), ports.Refused.size() * 2)) {
        return 1;
    }
    // When recording, the pipe stays open, since the stamps travel through it at the end.
    if (!record) {
        ::close(portsOut);
    }

    // Declared before `delayed`, which refers to it, so it is destroyed after the sender threads
    // have joined.
    const std::string reply = MakeModernReply({.Name = "Остреван: сервер для замера"});
    std::vector<std::int64_t> arrivals;  // the kernel's stamps, in nanoseconds of its real time
    char stampBytes[256];
    // The length is given because the request ends in a zero byte that a plain literal conversion
    // would drop: 4 bytes of 0xFF, 20 of text and the zero make 25.
    const std::string_view request("\xFF\xFF\xFF\xFFTSource Engine Query\0", 25);
    std::vector<epoll_event> ready(256);
    char buffer[2048];
    const auto delay = std::chrono::milliseconds(delayMs);
    std::optional<TDelayedSenders> delayed;
    if (delayMs > 0) {
        delayed.emplace(reply);
    }
    for (;;) {
        // When the wait fails, say interrupted by a signal, count is -1, the inner loop is skipped
        // and the wait starts again.
        const int count = ::epoll_wait(epoll, ready.data(), static_cast<int>(ready.size()), -1);
        for (int i = 0; i < count; ++i) {
            const std::uint64_t data = ready[static_cast<std::size_t>(i)].data.u64;
            const int fd = static_cast<int>(data & 0xFFFFFFFF);
            if (fd == controlIn) {
                // The benchmark is done (or gone); what was recorded goes back first.
                if (record) {
                    const std::uint64_t recorded = arrivals.size();
                    WriteAll(portsOut, &recorded, sizeof recorded);
                    WriteAll(portsOut, arrivals.data(), arrivals.size() * sizeof arrivals[0]);
                    ::close(portsOut);
                }
                // Leaving here also destroys `delayed`, so answers not yet due are never sent.
                return 0;
            }
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            ssize_t got = 0;
            // Empties the socket before going on, so requests that queued up together are handled
            // in one wake-up.
            for (;;) {
                iovec part{buffer, sizeof buffer};
                // Built afresh for each datagram, because recvmsg() overwrites the name and
                // control lengths with what it used.
                msghdr message{};
                message.msg_name = &peer;
                message.msg_namelen = length;
                message.msg_iov = &part;
                message.msg_iovlen = 1;
                message.msg_control = stampBytes;
                message.msg_controllen = sizeof stampBytes;
                got = ::recvmsg(fd, &message, 0);
                if (got < 0) {
                    break;
                }
                length = message.msg_namelen;
                std::int64_t arrivedNs = -1;
                for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr;
                     entry = CMSG_NXTHDR(&message, entry)) {
                    if (entry->cmsg_level == SOL_SOCKET && entry->cmsg_type == SCM_TIMESTAMPNS) {
                        timespec stamp{};
                        // Copied out, since the control data need not be aligned for a timespec.
                        std::memcpy(&stamp, CMSG_DATA(entry), sizeof stamp);
                        arrivedNs = std::int64_t{stamp.tv_sec} * 1000000000 + stamp.tv_nsec;
                    }
                }
                // Recorded before the request is looked at, so datagrams to silent servers and
                // ones that do not match count too.
                if (record && arrivedNs >= 0) {
                    arrivals.push_back(arrivedNs);
                }
                // Compares only the first 25 bytes, so a longer datagram that begins with the
                // request is answered as well.
                if ((data & kSilentBit) == 0 && static_cast<std::size_t>(got) >= request.size() &&
                    std::memcmp(buffer, request.data(), request.size()) == 0) {
                    if (delayMs > 0) {
                        // Moves the arrival onto the steady clock by way of its age. With a 50 ms
                        // delay, a request read 3 ms after its stamp is due 47 ms from now. An age
                        // below zero, from a real-time clock set back, counts as none.
                        const auto waited = std::chrono::nanoseconds(
                            arrivedNs >= 0 ? std::max<std::int64_t>(RealTimeNs() - arrivedNs, 0)
                                           : 0);
                        delayed->Push(
                            {std::chrono::steady_clock::now() - waited + delay, fd, peer});
                    } else {
                        ::sendto(fd, reply.data(), reply.size(), 0,
                                 reinterpret_cast<const sockaddr*>(&peer), length);
                    }
                }
                length = sizeof peer;
            }
        }
    }
}

}  // namespace

// write() may take only part of the data, so it goes on from where it stopped. A size of 0
// succeeds without touching the descriptor, which an empty port list relies on.
bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// False when the writer closes early or a read fails; `data` may then be partly filled.
bool ReadAll(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

TServingChild::TServingChild(const std::function<int(int reportOut, int controlIn)>& serve) {
    int report[2];
    int control[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        throw std::runtime_error("stand-in servers: pipe() failed");
    }
    // Close-on-exec matters most here: a program started later that inherited the write end would
    // hold the control pipe open, and the child would never learn that it should end.
    if (::pipe2(control, O_CLOEXEC) != 0) {
        ::close(report[0]);
        ::close(report[1]);
        throw std::runtime_error("stand-in servers: pipe() failed");
    }
    pid_ = ::fork();
    // The child drops its own copy of the control write end for the same reason, and leaves by
    // _exit() so that it never runs the parent's code or exit handlers.
    if (pid_ == 0) {
        ::close(report[0]);
        ::close(control[1]);
        ::_exit(serve(report[1], control[0]));
    }
    ::close(report[1]);
    ::close(control[0]);
    control_ = control[1];
    report_ = report[0];
}

// Blocks until `size` bytes have come or the child closes its end. A failed fork shows up here as
// false.
bool TServingChild::ReadReport(void* data, std::size_t size) {
    return pid_ > 0 && ReadAll(report_, data, size);
}

// The order matters: closing the control pipe makes the child finish, and its output is read to
// the end before waiting for it. Waiting first could hang, with the child blocked on a full pipe.
std::vector<char> TServingChild::StopAndReadRest() {
    if (control_ >= 0) {
        ::close(control_);
        control_ = -1;
    }
    std::vector<char> rest;
    char chunk[65536];
    for (ssize_t got; report_ >= 0 && (got = ::read(report_, chunk, sizeof chunk)) > 0;) {
        rest.insert(rest.end(), chunk, chunk + got);
    }
    Stop();
    return rest;
}

// Can be called again, as each member is reset once released. The report end closes before the
// wait, so a child still writing gets an error instead of blocking, and the control end closes
// before it because that is what ends the child.
void TServingChild::Stop() {
    if (report_ >= 0) {
        ::close(report_);
        report_ = -1;
    }
    if (control_ >= 0) {
        ::close(control_);
        control_ = -1;
    }
    if (pid_ > 0) {
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

TStandIns::TStandIns(std::size_t answering, std::size_t silent, std::size_t refused, int delayMs,
                     bool recordArrivals)
    : child_([=](int reportOut, int controlIn) {
          return ServeStandIns(answering, silent, refused, delayMs, recordArrivals, reportOut,
                               controlIn);
      }) {
    std::uint32_t counts[3] = {};
    // Fewer ports than asked for is a failure, not a smaller run.
    bool started = child_.ReadReport(counts, sizeof counts) && counts[0] == answering &&
                   counts[1] == silent && counts[2] == refused;
    if (started) {
        ports_.Answering.resize(answering);
        ports_.Silent.resize(silent);
        ports_.Refused.resize(refused);
        started = child_.ReadReport(ports_.Answering.data(), answering * 2) &&
                  child_.ReadReport(ports_.Silent.data(), silent * 2) &&
                  child_.ReadReport(ports_.Refused.data(), refused * 2);
    }
    if (!started) {
        child_.Stop();
        throw std::runtime_error("stand-in servers: not enough free ports below " +
                                 std::to_string(FirstEphemeralPort()));
    }
}

// The process id in the name keeps runs side by side from overwriting each other's lists. The file
// stays until the caller removes it.
std::string WriteLines(const std::string& name, const std::vector<std::string>& lines) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("ostrevan-bench-" + std::to_string(::getpid()) + "-" + name))
                                 .string();
    std::ofstream list(path);
    for (const std::string& line : lines) {
        list << line << '\n';
    }
    // A failed open also sets the stream's failure state, so one check after the loop covers it
    // too.
    if (!list) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

std::string WriteList(const std::string& name, const std::vector<std::uint16_t>& ports) {
    std::vector<std::string> lines;
    lines.reserve(ports.size());
    for (const std::uint16_t port : ports) {
        lines.push_back("127.0.0.1:" + std::to_string(port));
    }
    return WriteLines(name, lines);
}

// Ends the servers, then unpacks a 64-bit count followed by the stamps. The result is empty when
// nothing was recorded, and on a second call.
std::vector<std::int64_t> TStandIns::StopAndTakeArrivals() {
    const std::vector<char> rest = child_.StopAndReadRest();
    std::uint64_t count = 0;
    if (rest.size() < sizeof count) {
        return {};
    }
    std::memcpy(&count, rest.data(), sizeof count);
    // Trusts the smaller of the count and what really came: a count of 5 in 32 bytes gives (32 -
    // 8) / 8 = 3 stamps, so the copy stays inside `rest`.
    std::vector<std::int64_t> arrivals(
        std::min<std::size_t>(count, (rest.size() - sizeof count) / sizeof(std::int64_t)));
    std::memcpy(arrivals.data(), rest.data() + sizeof count,
                arrivals.size() * sizeof(std::int64_t));
    return arrivals;
}
