// SPDX-License-Identifier: MIT
// ostrevan-cli-bench: how fast and how lean the command line is, run as a whole process the way
// a script runs it. Each figure is printed beside its floor, measured in the same run: a bare
// process that does the same exchanges and nothing else (ostrevan-bare-exchange).
//
//   ostrevan-cli-bench [--quick] [--markdown FILE] [ROW ...]
//
// Every datagram goes to 127.0.0.1, to stand-in servers in a child process of this program, on
// ports below the range the system hands out to its own sockets: 10,000 that answer at once,
// 1,000 that never answer, and 1,000 free ports that nobody listens on.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchTable.h"
#include "FixtureProcess.h"
#include "ProgramRun.h"
#include "StandInServers.h"
#include "cli/CliJson.h"
#include "cli/CliOptions.h"
#include "report/ServerReport.h"
#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::size_t kServers = 10000;
constexpr int kTimeoutMs = 1000;
constexpr double kMemoryGoalKiB = 16 * 1024;

std::vector<TRow> gRows;

// What a run reported, server by server.
struct TTally {
    std::size_t Lines = 0;
    std::size_t Answered = 0;
    double LargestPingMs = 0;
    std::vector<double> PingsMs;  // of the answered that have one
    std::size_t Silent = 0;       // reported as timed out
    std::size_t Refused = 0;      // reported as refused
};

// The error codes of `ostrevan-query --json` for the two causes counted here.
constexpr const char* kTimeoutCode = "timeout";
constexpr const char* kRefusedCode = "refused";

std::vector<std::string> QueryCommand(const std::string& list, const std::string& format = "json") {
    return {OSTREVAN_QUERY_PROGRAM,     "--format", format, "-t",
            std::to_string(kTimeoutMs), "-f",       list};
}
std::vector<std::string> QueryOneCommand(std::uint16_t port) {
    return {OSTREVAN_QUERY_PROGRAM, "127.0.0.1:" + std::to_string(port)};
}
const char* const kMeasured = "ostrevan-query";

// One JSON object a line: a server without "error" answered.
TTally Tally(const std::string& output) {
    TTally tally;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json server = nlohmann::json::parse(line, nullptr, false);
        if (server.is_discarded() || !server.is_object()) {
            continue;
        }
        ++tally.Lines;
        if (!server.contains("error")) {
            ++tally.Answered;
            tally.LargestPingMs = std::max(tally.LargestPingMs, server.value("ping_ms", 0.0));
            if (server.contains("ping_ms")) {
                tally.PingsMs.push_back(server["ping_ms"].get<double>());
            }
            continue;
        }
        const std::string code = server["error"].value("code", "");
        tally.Silent += code == kTimeoutCode;
        tally.Refused += code == kRefusedCode;
    }
    return tally;
}

std::size_t BareAnswered(const TRun& run) {
    std::size_t answered = 0;
    std::sscanf(run.Output.c_str(), "answered %zu", &answered);
    return answered;
}

// How many servers a run of `format` shows as answered: each form has its own sign of it.
std::size_t AnsweredIn(const std::string& format, const std::string& output) {
    if (format == "json") {
        return Tally(output).Answered;
    }
    std::istringstream lines(output);
    std::size_t answered = 0;
    bool header = format != "text";
    for (std::string line; std::getline(lines, line);) {
        if (header) {
            header = false;
        } else if (format == "text") {
            answered += line.rfind("IP адрес сервера: ", 0) == 0;
        } else if (format == "table") {
            answered += !line.empty() && line.back() >= '0' && line.back() <= '9';  // its ping
        } else {
            answered += !line.empty() && line.back() == (format == "csv" ? ',' : '\t');  // no error
        }
    }
    return answered;
}

// Each form over the same 10,000 servers, each run beside a bare batch of the same list.
void BenchFormats(const TStandInPorts& ports, bool quick) {
    const std::string list = WriteList("all.txt", ports.Answering);
    RunProgram(QueryCommand(list));  // warms the file cache
    std::vector<double> kib, floorKib;
    for (const std::string format : {"text", "table", "csv", "tsv", "json"}) {
        std::size_t fewest = kServers;
        std::size_t fewestFloor = kServers;
        const TPairedRuns runs = RunPairs(
            quick ? 3 : 9, quick ? 9 : 61,
            [&] {
                const TRun run = RunProgram(QueryCommand(list, format));
                fewest = std::min(fewest, AnsweredIn(format, run.Output));
                if (format == "json") {
                    kib.push_back(run.PeakKiB);
                }
                return run.Ms;
            },
            [&] {
                const TRun bare = RunProgram({OSTREVAN_BARE_EXCHANGE, "-f", list});
                fewestFloor = std::min(fewestFloor, BareAnswered(bare));
                if (format == "json") {
                    floorKib.push_back(bare.PeakKiB);
                }
                return bare.Ms;
            });
        Note("10,000 answering servers, --format %s: at least %zu shown answered (floor: %zu)\n",
             format.c_str(), fewest, fewestFloor);
        gRows.push_back({"10,000 servers answering, --format " + format + ": whole process",
                         Summarize(runs.Value), "ms", "bare batch, one socket",
                         Summarize(runs.Floor), "≤ 1.15 × floor, none lost",
                         MedianRatio(runs.Ratios) <= 1.15 && fewest == kServers, runs.Ratios});
    }
    const TStats memory = Summarize(kib);
    gRows.push_back({"10,000 servers answering (json): peak resident memory", memory, "KiB",
                     "bare batch, one socket", Summarize(floorKib), "≤ 16 MiB",
                     *std::max_element(kib.begin(), kib.end()) <= kMemoryGoalKiB});
    std::filesystem::remove(list);
}

// The JSON writer alone: 10,000 decoded reports worded, beside nlohmann writing the same objects
// already built (the least its public interface can do).
void BenchJsonWriter(bool quick) {
    TCliParse parse = ParseCliOptions({"ostrevan-query", "-j", "127.0.0.1"});
    const TCliOptions& options = *parse.Options;
    auto outcome = std::make_shared<TBatchOutcome>();
    outcome->Address = TSocketAddr{TIpAddress(0x7F000001), 27015};
    outcome->Info = TQueryResult::Answered(
        MakeModernReply({.Name = "Остреван: сервер для замера", .GamePort = 27016}),
        std::chrono::nanoseconds(123456));
    std::vector<TServerReport> reports;
    for (std::size_t i = 0; i < kServers; ++i) {
        reports.push_back(DecodeOutcome("127.0.0.1:" + std::to_string(20000 + i), outcome));
    }
    TJsonWriter writer(options);
    std::vector<nlohmann::ordered_json> built;
    for (const TServerReport& report : reports) {
        std::string line;
        writer.Append(line, report);
        built.push_back(nlohmann::ordered_json::parse(line));
    }
    std::size_t bytes = 0;
    const TPairedRuns runs = RunPairs(
        quick ? 5 : 21, quick ? 21 : 201,
        [&] {
            std::string out;
            const auto start = TClock::now();
            for (const TServerReport& report : reports) {
                writer.Append(out, report);
            }
            bytes = out.size();
            return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
        },
        [&] {
            std::string floorOut;
            const auto start = TClock::now();
            for (const nlohmann::ordered_json& object : built) {
                floorOut +=
                    object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
                floorOut.push_back('\n');
            }
            return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
        });
    Note("JSON writer: %zu bytes for 10,000 reports\n", bytes);
    gRows.push_back({"JSON of 10,000 reports, the writer alone", Summarize(runs.Value), "ms",
                     "dump of the same objects, built beforehand", Summarize(runs.Floor),
                     "≤ 1.5 × floor", MedianRatio(runs.Ratios) <= 1.5, runs.Ratios});
}

// A reader that sleeps 3 s before it reads holds up no server: the network loop only hands the
// reports over. The answers are dated by their arrival, so a loop held up by its reader would
// still print true pings; what it could not do is send on time. Paced with --rate, the sends
// span the sleep, and every request must reach the stand-in (which keeps the kernel's stamp of
// each arrival) before the reader wakes.
void BenchSlowReader(bool quick) {
    constexpr std::size_t kSlowServers = 3000;
    constexpr int kSleepMs = 3000;
    constexpr int kRate = 1500;  // the sends take 2 s of the 3
    const std::string goal = "all answered, all requests before the wake";
    std::vector<double> leadsMs;
    std::size_t fewest = kSlowServers;
    bool allArrived = true;  // the stand-in saw every request, so every one is judged
    for (int rep = 0; rep < (quick ? 2 : 5); ++rep) {
        // Stand-ins of its own, which record each request's arrival, new for each run.
        TStandIns standIns(kSlowServers, 0, 1, 0, true);
        const std::string list = WriteList("slow.txt", standIns.Ports().Answering);
        const TRun run = RunProgram({OSTREVAN_QUERY_PROGRAM, "-j", "-t", std::to_string(kTimeoutMs),
                                     "--rate", std::to_string(kRate), "-f", list},
                                    kSleepMs);
        const std::vector<std::int64_t> arrivals = standIns.StopAndTakeArrivals();
        std::filesystem::remove(list);
        fewest = std::min(fewest, Tally(run.Output).Answered);
        allArrived = allArrived && arrivals.size() >= kSlowServers;
        const std::int64_t last =
            arrivals.empty() ? run.ReadFromNs : *std::max_element(arrivals.begin(), arrivals.end());
        leadsMs.push_back(static_cast<double>(run.ReadFromNs - last) / 1e6);
    }
    const double least = *std::min_element(leadsMs.begin(), leadsMs.end());
    const bool met = fewest == kSlowServers && allArrived && least > 0;
    Note(
        "the reader asleep 3 s, the worst of %zu runs: answered %zu of %zu; last request "
        "reached the stand-in %.1f s %s the reader woke; goal: %s: %s\n",
        leadsMs.size(), fewest, kSlowServers, std::abs(least) / 1000,
        least > 0 ? "before" : "after", goal.c_str(), met ? "met" : "NOT met");
    gRows.push_back({"3,000 servers at --rate " + std::to_string(kRate) +
                         ", the reader asleep 3 s: last request's lead on the wake",
                     Summarize(leadsMs),
                     "ms",
                     "the reader's wake",
                     {0, 0, 0},
                     goal,
                     met});
}

void BenchMixed(const TStandInPorts& ports, bool quick) {
    // One in ten silent, one in ten refused, spread through the list.
    std::vector<std::uint16_t> mixed;
    std::size_t answering = 0, silent = 0, refused = 0;
    for (std::size_t i = 0; i < kServers; ++i) {
        if (i % 10 == 3) {
            mixed.push_back(ports.Silent[silent++]);
        } else if (i % 10 == 7) {
            mixed.push_back(ports.Refused[refused++]);
        } else {
            mixed.push_back(ports.Answering[answering++]);
        }
    }
    const std::string list = WriteList("mixed.txt", mixed);
    std::vector<double> ms, floorMs;
    bool reported = true;
    TTally last;
    for (int rep = 0; rep < (quick ? 2 : 5); ++rep) {
        const TRun run = RunProgram(QueryCommand(list));
        last = Tally(run.Output);
        reported = reported && last.Lines == kServers && last.Silent == silent &&
                   last.Refused == refused && last.Answered == answering;
        ms.push_back(run.Ms);
        floorMs.push_back(
            RunProgram({OSTREVAN_BARE_EXCHANGE, "-f", list, std::to_string(kTimeoutMs)}).Ms);
    }
    Note(
        "mixed list: %zu answered, %zu reported silent (timeout), %zu refused, of %zu, "
        "%zu, %zu\n",
        last.Answered, last.Silent, last.Refused, answering, silent, refused);
    // The floor is the least such a run can take: its last request goes out when all are sent,
    // and it waits the time-out from there. The goal is to end within 50 ms of that.
    const TStats time = Summarize(ms);
    const TStats floor = Summarize(floorMs);
    gRows.push_back({"10,000 servers, 1 in 10 silent, 1 in 10 refused (-t 1000)", time, "ms",
                     "bare batch: last send + 1000 ms", floor,
                     "≤ floor + 50 ms, each silent reported",
                     time.Median <= floor.Median + 50 && reported});
    std::filesystem::remove(list);
}

// One server as a whole process; and, beside the same floor, how soon the first line leaves
// when a silent server follows it in the list: as soon as the first server answers, into a
// pipe as to a terminal.
void BenchOneServer(const TStandInPorts& ports, bool quick) {
    const std::uint16_t port = ports.Answering.front();
    const std::vector<std::string> command = QueryOneCommand(port);
    const std::vector<std::string> bare = {OSTREVAN_BARE_EXCHANGE, std::to_string(port)};
    const std::string list = WriteList("first.txt", {port, ports.Silent.front()});
    RunProgram(command);
    RunProgram(bare);
    std::vector<double> firstMs;
    bool answered = true;
    bool shown = true;
    const TPairedRuns runs = RunPairs(
        quick ? 21 : 101, quick ? 101 : 501,
        [&] {
            const TRun run = RunProgram(command);
            answered = answered && run.Status == 0;
            const TRun first = RunProgram(QueryCommand(list));
            shown = shown && first.FirstLineMs > 0 && Tally(first.Output).Answered == 1;
            firstMs.push_back(first.FirstLineMs);
            return run.Ms;
        },
        [&] { return RunProgram(bare).Ms; });
    const TStats firstLine = Summarize(firstMs);
    const TStats floor = Summarize(runs.Floor);
    gRows.push_back({"one server: whole process, start-up included", Summarize(runs.Value), "ms",
                     "bare process: one datagram each way", floor, "≤ 1.1 × floor",
                     MedianRatio(runs.Ratios) <= 1.1 && answered, runs.Ratios});
    gRows.push_back({"first line into a pipe, the second server silent (-t 1000)", firstLine, "ms",
                     "bare process: one datagram each way", floor, "≤ floor + 10 ms",
                     firstLine.Median <= floor.Median + 10 && shown});
    std::filesystem::remove(list);
}

// ---- Load: floods, loss and memory over many loopback addresses ----

// Servers on every loopback address: `count` sockets bound to 0.0.0.0 at ports below the
// ephemeral range, each answering from the address it was asked at (IP_PKTINFO), so that
// 127.1.x.y:PORT are as many servers as there are addresses. They answer the information
// request at once (or, `challenging`, after a challenge round, as current servers do), and the
// rules request after a challenge round.
class TWideServers {
public:
    explicit TWideServers(std::size_t count, bool challenging = false)
        : child_([count, challenging](int reportOut, int controlIn) {
              return Serve(count, challenging, reportOut, controlIn);
          }) {
        ports_.resize(count);
        if (!child_.ReadReport(ports_.data(), count * 2)) {
            child_.Stop();
            throw std::runtime_error("wide servers: not enough free ports");
        }
    }
    TWideServers(const TWideServers&) = delete;
    TWideServers& operator=(const TWideServers&) = delete;

    const std::vector<std::uint16_t>& Ports() const { return ports_; }

    // `count` distinct servers: 127.1.x.y at each port in turn.
    std::vector<std::string> Targets(std::size_t count) const {
        std::vector<std::string> targets;
        targets.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t host = i / ports_.size();
            targets.push_back("127.1." + std::to_string(host / 250) + '.' +
                              std::to_string(1 + host % 250) + ':' +
                              std::to_string(ports_[i % ports_.size()]));
        }
        return targets;
    }

private:
    // The ports are served by kThreads threads, each from its own epoll over every kThreads-th
    // port (and the control pipe, whose closing ends them all), and each reads at most
    // kReadsPerTurn datagrams of a socket before it turns to the next that has some: a socket
    // drained to its end while requests keep coming would hold every other port's answers back.
    static constexpr int kThreads = 2;
    static constexpr int kReadsPerTurn = 32;

    static int Serve(std::size_t count, bool challenging, int portsOut, int controlIn) {
        std::array<int, kThreads> epolls{};
        for (int& epoll : epolls) {
            epoll = ::epoll_create1(EPOLL_CLOEXEC);
            epoll_event control{};
            control.events = EPOLLIN;
            control.data.fd = controlIn;
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, controlIn, &control);
        }
        std::vector<std::uint16_t> ports;
        for (int port = FirstEphemeralPort() - 16384; port > 1024 && ports.size() < count; --port) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            const int on = 1;
            const int bufferBytes = 4 * 1024 * 1024;
            ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                ::close(fd);
                continue;
            }
            epoll_event entry{};
            entry.events = EPOLLIN;
            entry.data.fd = fd;
            ::epoll_ctl(epolls[ports.size() % kThreads], EPOLL_CTL_ADD, fd, &entry);
            ports.push_back(static_cast<std::uint16_t>(port));
        }
        if (!WriteAll(portsOut, ports.data(), ports.size() * 2)) {
            return 1;
        }
        ::close(portsOut);

        const std::string info = MakeModernReply({.Name = "Остреван: сервер для замера"});
        const std::string rules = MakeRulesReply(SampleRules());
        std::vector<std::jthread> others;
        for (std::size_t t = 1; t < epolls.size(); ++t) {
            others.emplace_back(
                [&, t] { ServePorts(epolls[t], controlIn, challenging, info, rules); });
        }
        ServePorts(epolls[0], controlIn, challenging, info, rules);
        return 0;
    }

    static void ServePorts(int epoll, int controlIn, bool challenging, const std::string& info,
                           const std::string& rules) {
        const std::string challenge("\xFF\xFF\xFF\xFF\x41\x0A\x0B\x0C\x0D", 9);
        std::vector<epoll_event> ready(64);
        char buffer[2048];
        char controlBytes[256];
        for (;;) {
            const int ready_count =
                ::epoll_wait(epoll, ready.data(), static_cast<int>(ready.size()), -1);
            for (int i = 0; i < ready_count; ++i) {
                const int fd = ready[static_cast<std::size_t>(i)].data.fd;
                if (fd == controlIn) {
                    return;
                }
                for (int reads = 0; reads < kReadsPerTurn; ++reads) {
                    sockaddr_in peer{};
                    iovec part{buffer, sizeof buffer};
                    msghdr message{};
                    message.msg_name = &peer;
                    message.msg_namelen = sizeof peer;
                    message.msg_iov = &part;
                    message.msg_iovlen = 1;
                    message.msg_control = controlBytes;
                    message.msg_controllen = sizeof controlBytes;
                    const ssize_t got = ::recvmsg(fd, &message, 0);
                    if (got < 5) {
                        if (got < 0) {
                            break;
                        }
                        continue;
                    }
                    const std::string* answer = nullptr;
                    const auto challengeAt = [&](std::size_t at) {
                        return static_cast<std::size_t>(got) == at + 4 &&
                               std::memcmp(buffer + at, challenge.data() + 5, 4) == 0;
                    };
                    if (buffer[4] == 'T') {
                        answer = !challenging || challengeAt(25) ? &info : &challenge;
                    } else if (buffer[4] == 'V') {
                        answer = std::memcmp(buffer + 5, challenge.data() + 5, 4) == 0 ? &rules
                                                                                       : &challenge;
                    }
                    if (answer == nullptr) {
                        continue;
                    }
                    // Back from the address it was asked at: the same control block, as sent.
                    iovec out{const_cast<char*>(answer->data()), answer->size()};
                    message.msg_iov = &out;
                    message.msg_flags = 0;
                    ::sendmsg(fd, &message, 0);
                }
            }
        }
    }

    TServingChild child_;
    std::vector<std::uint16_t> ports_;
};

// A server that answers its first request with a flood of fragments of split answers that
// never finish, about 40,000 a second for 1.5 s, to whoever asked.
TFixtureScript SplitFlood() {
    return [](const std::string&, int) {
        std::vector<TFixtureAction> flood;
        const std::string fragment = [] {
            TReplyWriter writer;
            writer.Raw("\xFE\xFF\xFF\xFF").UInt32(0).Byte(15).Byte(1).UInt16(1248);
            return writer.Raw(std::string(1000, 'x')).Bytes();
        }();
        for (int i = 0; i < 60000; ++i) {
            std::string datagram = fragment;
            const auto id = static_cast<std::uint32_t>(i);
            std::memcpy(datagram.data() + 4, &id, 4);
            flood.push_back({std::move(datagram), i % 40 == 39 ? 1 : 0});
        }
        return flood;
    };
}

void BenchFlood(const TWideServers& wide, bool quick) {
    // The flooding server (or, for the floor, a silent one) stands first in the list.
    const TFixtureProcess others({SplitFlood(), Fixture::Silent()});
    std::vector<std::string> targets = wide.Targets(kServers);
    targets.insert(targets.begin(), "127.0.0.1:" + std::to_string(others.Ports()[0]));
    const std::string flooded = WriteLines("flooded.txt", targets);
    targets.front() = "127.0.0.1:" + std::to_string(others.Ports()[1]);
    const std::string calm = WriteLines("calm.txt", targets);
    const auto command = [](const std::string& list) {
        return std::vector<std::string>{OSTREVAN_QUERY_PROGRAM,     "-j", "-r", "-t",
                                        std::to_string(kTimeoutMs), "-f", list};
    };
    std::vector<double> ms, floorMs;
    std::size_t fewest = kServers;
    for (int rep = 0; rep < (quick ? 2 : 5); ++rep) {
        const TRun run = RunProgram(command(flooded));
        std::size_t withRules = 0;
        std::istringstream lines(run.Output);
        for (std::string line; std::getline(lines, line);) {
            const nlohmann::json server = nlohmann::json::parse(line, nullptr, false);
            withRules += server.is_object() && !server.contains("error") &&
                         server.contains("rule_list") && !server["rule_list"].contains("error");
        }
        fewest = std::min(fewest, withRules);
        ms.push_back(run.Ms);
        floorMs.push_back(RunProgram(command(calm)).Ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the flood ends
    }
    Note("split flood: at least %zu of %zu other servers gave their rules in every run\n", fewest,
         kServers);
    const TStats time = Summarize(ms);
    const TStats floor = Summarize(floorMs);
    gRows.push_back({"10,000 servers -r beside a 40,000 fragments/s flood", time, "ms",
                     "the same list, a silent server for the flood", floor,
                     "≤ 1.2 × floor, every other server answered",
                     time.Median <= 1.2 * floor.Median && fewest == kServers});
    std::filesystem::remove(flooded);
    std::filesystem::remove(calm);
}

void BenchManyServersMemory(const TWideServers& wide) {
    constexpr std::size_t kMany = 100000;
    const std::string one = WriteLines("one.txt", wide.Targets(1));
    const std::string many = WriteLines("many.txt", wide.Targets(kMany));
    const auto command = [](const std::string& list) {
        return std::vector<std::string>{OSTREVAN_QUERY_PROGRAM,     "-j", "-t",
                                        std::to_string(kTimeoutMs), "-f", list};
    };
    // A peak moves with how far the writer lags behind the answers: the median of several runs,
    // each beside a one-server run.
    std::vector<double> peaks, emptyPeaks;
    bool allLines = true;
    std::size_t answered = kMany;
    for (int rep = 0; rep < 5; ++rep) {
        emptyPeaks.push_back(RunProgram(command(one)).PeakKiB);
        const TRun run = RunProgram(command(many));
        const TTally tally = Tally(run.Output);
        allLines = allLines && tally.Lines == kMany;
        answered = std::min(answered, tally.Answered);
        peaks.push_back(run.PeakKiB);
    }
    const TStats peak = Summarize(peaks);
    const TStats empty = Summarize(emptyPeaks);
    Note("100,000 servers: at least %zu answered; peak %.0f KiB, with one server %.0f KiB\n",
         answered, peak.Median, empty.Median);
    const double perServer = (peak.Median - empty.Median) / static_cast<double>(kMany);
    gRows.push_back(
        {"100,000 servers: peak resident memory", peak, "KiB", "the same program with one server",
         empty,
         "≤ 100 B a server above it (" + std::to_string(perServer * 1024).substr(0, 5) + " B)",
         perServer * 1024 <= 100 && allLines});
    std::filesystem::remove(one);
    std::filesystem::remove(many);
}

// A sorted run of 100,000 servers keeps each server's key and its worded line until the last is
// done: beside the unsorted run's peak plus the bytes of those lines (the unsorted output).
void BenchSortedMemory(const TWideServers& wide) {
    constexpr std::size_t kMany = 100000;
    const std::string many = WriteLines("many.txt", wide.Targets(kMany));
    const auto command = [&many](bool sorted) {
        std::vector<std::string> args = {OSTREVAN_QUERY_PROGRAM,     "-j", "-t",
                                         std::to_string(kTimeoutMs), "-f", many};
        if (sorted) {
            args.insert(args.end(), {"--sort", "ping_ms"});
        }
        return args;
    };
    std::vector<double> peaks, floors;
    bool allLines = true;
    std::size_t answered = kMany;
    for (int rep = 0; rep < 5; ++rep) {
        const TRun unsorted = RunProgram(command(false));
        floors.push_back(unsorted.PeakKiB + static_cast<double>(unsorted.Output.size()) / 1024);
        const TRun run = RunProgram(command(true));
        const TTally tally = Tally(run.Output);
        allLines = allLines && tally.Lines == kMany && Tally(unsorted.Output).Lines == kMany;
        answered = std::min(answered, tally.Answered);
        peaks.push_back(run.PeakKiB);
    }
    const TStats peak = Summarize(peaks);
    const TStats floor = Summarize(floors);
    Note("100,000 servers, --sort ping_ms: at least %zu answered; peak %.0f KiB, floor %.0f KiB\n",
         answered, peak.Median, floor.Median);
    gRows.push_back({"100,000 servers, --sort ping_ms (json): peak resident memory", peak, "KiB",
                     "the unsorted run's peak + its output's size", floor,
                     "≤ 1.5 × floor, every line written",
                     peak.Median <= 1.5 * floor.Median && allLines});
    std::filesystem::remove(many);
}

// 100,000 servers, whole processes beside the bare batch of the same list: in JSON and as a
// table, and, each server challenging first, beside the bare batch's two exchanges a server. The
// bare batch reads every datagram with the kernel's arrival stamp, as a true ping needs.
void BenchManyServers(const TWideServers& wide, const TWideServers& challenging, bool quick) {
    constexpr std::size_t kMany = 100000;
    const struct {
        const TWideServers& Servers;
        const char* Format;
        const char* Figure;
        const char* FloorName;
        double Goal;
    } rows[] = {
        {wide, "json", "100,000 servers answering, --format json: whole process",
         "bare batch, one socket, arrivals stamped", 1.2},
        {wide, "table", "100,000 servers answering, --format table: whole process",
         "bare batch, one socket, arrivals stamped", 1.2},
        {challenging, "json", "100,000 servers, each challenging first (json): whole process",
         "bare batch, two exchanges a server, arrivals stamped", 1.15},
    };
    for (const auto& row : rows) {
        const std::string list = WriteLines("many.txt", row.Servers.Targets(kMany));
        const std::vector<std::string> command = {
            OSTREVAN_QUERY_PROGRAM,     "--format", row.Format, "-t",
            std::to_string(kTimeoutMs), "-f",       list};
        const std::vector<std::string> bare = {OSTREVAN_BARE_EXCHANGE, "--stamps", "-f", list};
        RunProgram(command);  // warms the file cache
        std::size_t fewest = kMany;
        std::size_t fewestFloor = kMany;
        // Whole runs of 100,000 servers move by a tenth or more from one to the next: as many
        // pairs as it takes to know the ratio within 5 %, up to 41.
        const TPairedRuns runs = RunPairs(
            quick ? 3 : 7, quick ? 5 : 41,
            [&] {
                const TRun run = RunProgram(command);
                fewest = std::min(fewest, AnsweredIn(row.Format, run.Output));
                return run.Ms;
            },
            [&] {
                const TRun run = RunProgram(bare);
                fewestFloor = std::min(fewestFloor, BareAnswered(run));
                return run.Ms;
            });
        Note("%s: at least %zu shown answered (floor: %zu)\n", row.Figure, fewest, fewestFloor);
        char goal[64];
        std::snprintf(goal, sizeof goal, "≤ %.2f × floor, none lost", row.Goal);
        gRows.push_back({row.Figure, Summarize(runs.Value), "ms", row.FloorName,
                         Summarize(runs.Floor), goal,
                         MedianRatio(runs.Ratios) <= row.Goal && fewest == kMany, runs.Ratios});
        std::filesystem::remove(list);
    }
}

void BenchOneAddressMillionTimes(const TStandInPorts& ports) {
    constexpr std::size_t kLines = 1000000;
    const std::vector<std::string> lines(kLines,
                                         "127.0.0.1:" + std::to_string(ports.Answering.front()));
    const std::string list = WriteLines("million.txt", lines);
    const double fileKiB = static_cast<double>(std::filesystem::file_size(list)) / 1024;
    const TRun run = RunProgram(QueryCommand(list));
    const TTally tally = Tally(run.Output);
    Note("1,000,000 lines of one address: %zu lines out, %zu answered\n", tally.Lines,
         tally.Answered);
    gRows.push_back({"1,000,000 lines of one address: peak resident memory",
                     {run.PeakKiB, run.PeakKiB, run.PeakKiB},
                     "KiB",
                     "the list file's size",
                     {fileKiB, fileKiB, fileKiB},
                     "≤ 96 MiB, every line answered",
                     run.PeakKiB <= 96 * 1024 && tally.Answered == kLines});
    std::filesystem::remove(list);
}

// The figures of one run through the lossy loopback, passed back from the namespace's process.
struct TLossFigures {
    double Answered = -1;
    double Ms = -1;
    double BareAnswered = -1;
    double WithTruePing = -1;  // answered with a ping within [delay, delay + 5 ms]
    double SmallestPingMs = -1;
    double LargestPingMs = -1;
};

constexpr std::size_t kFarServers = 5000;
constexpr int kFarDelayMs = 300;

// `servers` stand-ins answering `delayMs` late, asked with the command line's defaults and by the
// floor's one send each.
TLossFigures LossyRun(std::size_t servers, int delayMs) {
    TLossFigures figures;
    const TStandIns standIns(servers, 0, 1, delayMs);
    const std::string list = WriteList("lossy.txt", standIns.Ports().Answering);
    const TRun run = RunProgram({OSTREVAN_QUERY_PROGRAM, "-j", "-t", std::to_string(kTimeoutMs),
                                 "--retries", "2", "-f", list});
    const TRun bare = RunProgram({OSTREVAN_BARE_EXCHANGE, "-f", list});
    const TTally tally = Tally(run.Output);
    figures.Answered = static_cast<double>(tally.Answered);
    figures.Ms = run.Ms;
    figures.BareAnswered = static_cast<double>(BareAnswered(bare));
    figures.WithTruePing = static_cast<double>(
        std::count_if(tally.PingsMs.begin(), tally.PingsMs.end(),
                      [delayMs](double ping) { return ping >= delayMs && ping <= delayMs + 5.0; }));
    if (!tally.PingsMs.empty()) {
        const auto [smallest, largest] =
            std::minmax_element(tally.PingsMs.begin(), tally.PingsMs.end());
        figures.SmallestPingMs = *smallest;
        figures.LargestPingMs = *largest;
    }
    std::filesystem::remove(list);
    return figures;
}

// 5 % of datagrams dropped each way, in a network namespace of this benchmark's own whose
// loopback loses them at random as they arrive (nftables: dropped on the way out, a send would
// fail outright), with the command line's default re-sends: servers at once, and servers 300 ms
// away whose every answer must still carry its true round trip.
void BenchLoss() {
    int result[2];
    if (::geteuid() != 0 || ::pipe2(result, O_CLOEXEC) != 0) {
        Note("loss: not measured (making a network namespace needs root)\n");
        return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(result[0]);
        TLossFigures figures[2];
        if (::unshare(CLONE_NEWNET) == 0 &&
            std::system("ip link set lo up && nft -f - <<'EOF'\n"
                        "table inet ostrevan_loss {\n"
                        "  chain in {\n"
                        "    type filter hook input priority 0;\n"
                        "    iif lo udp length > 8 numgen random mod 100 < 5 drop\n"
                        "  }\n"
                        "}\n"
                        "EOF") == 0) {
            try {
                figures[0] = LossyRun(kServers, 0);
                figures[1] = LossyRun(kFarServers, kFarDelayMs);
            } catch (const std::exception&) {
            }
        }
        WriteAll(result[1], figures, sizeof figures);
        ::_exit(0);
    }
    ::close(result[1]);
    TLossFigures figures[2];
    const bool read = pid > 0 && ReadAll(result[0], figures, sizeof figures);
    ::close(result[0]);
    if (pid > 0) {
        ::waitpid(pid, nullptr, 0);
    }
    if (!read || figures[0].Answered < 0) {
        Note("loss: not measured (no network namespace with nftables here)\n");
        return;
    }
    const double share = figures[0].Answered / static_cast<double>(kServers) * 100;
    const double bareShare = figures[0].BareAnswered / static_cast<double>(kServers) * 100;
    Note("5 %% loss each way: %.0f of %zu answered in %.0f ms\n", figures[0].Answered, kServers,
         figures[0].Ms);
    gRows.push_back({"10,000 servers, 5 % loss each way: answered (%)",
                     {share, share, share},
                     "%",
                     "one request each, no re-send",
                     {bareShare, bareShare, bareShare},
                     "≥ 99.5 %",
                     share >= 99.5});
    const TLossFigures& far = figures[1];
    if (far.Answered < 0) {
        Note("far servers with loss: not measured\n");
        return;
    }
    Note(
        "%zu servers at %d ms, 5 %% loss each way: %.0f answered, %.0f with a ping in "
        "[%d, %d] ms (smallest %.2f ms, largest %.2f ms), in %.0f ms; one send each: "
        "%.0f answered\n",
        kFarServers, kFarDelayMs, far.Answered, far.WithTruePing, kFarDelayMs, kFarDelayMs + 5,
        far.SmallestPingMs, far.LargestPingMs, far.Ms, far.BareAnswered);
    const double withPing = far.Answered > 0 ? far.WithTruePing / far.Answered * 100 : 0;
    const double farBare = far.BareAnswered / static_cast<double>(kFarServers) * 100;
    gRows.push_back(
        {"5,000 servers at 300 ms, 5 % loss each way, defaults: answered with a ping "
         "(% of the answered)",
         {withPing, withPing, withPing},
         "%",
         "one send each: answered (% of all)",
         {farBare, farBare, farBare},
         "100 %, every ping in 300–305 ms",
         far.Answered > 0 && far.WithTruePing == far.Answered});
}

// --rate 20000 over 10,000 stand-ins: the requests as the kernel saw them arrive, each 10 ms
// beside its share of them (200), and the whole run beside the time the rate needs.
void BenchRate() {
    constexpr double kRate = 20000;
    constexpr auto kWindowNs = std::int64_t{10'000'000};
    TStandIns standIns(kServers, 0, 1, 0, true);
    const std::string list = WriteList("rate.txt", standIns.Ports().Answering);
    const TRun run = RunProgram({OSTREVAN_QUERY_PROGRAM, "-j", "-t", std::to_string(kTimeoutMs),
                                 "--rate", std::to_string(static_cast<int>(kRate)), "-f", list});
    std::vector<std::int64_t> arrivals = standIns.StopAndTakeArrivals();
    std::sort(arrivals.begin(), arrivals.end());
    std::size_t most = 0;
    for (std::size_t first = 0, last = 0; first < arrivals.size(); ++first) {
        while (last < arrivals.size() && arrivals[last] - arrivals[first] < kWindowNs) {
            ++last;
        }
        most = std::max(most, last - first);
    }
    const double share = kRate / 100;  // requests in 10 ms
    const double spreadMs =
        arrivals.size() > 1 ? static_cast<double>(arrivals.back() - arrivals.front()) / 1e6 : 0;
    const std::size_t answered = Tally(run.Output).Answered;
    Note(
        "--rate 20000: %zu requests came over %.0f ms, at most %zu in 10 ms (share %.0f); %zu "
        "answered in %.0f ms\n",
        arrivals.size(), spreadMs, most, share, answered, run.Ms);
    const double ratio = static_cast<double>(most) / share;
    gRows.push_back({"10,000 servers at --rate 20000: the busiest 10 ms against its share",
                     {ratio * 100, ratio * 100, ratio * 100},
                     "%",
                     "an even 200 requests each 10 ms",
                     {100, 100, 100},
                     "≤ 120 %, all answered, whole run ≤ 0.5 s + the bound",
                     ratio <= 1.2 && answered == kServers && run.Ms <= 500 + kTimeoutMs + 50});
    std::filesystem::remove(list);
}

}  // namespace

int main(int argc, char** argv) {
    // The rows by the name that picks them: `ostrevan-cli-bench memory` measures only that one.
    static constexpr const char* kRowNames[] = {"formats", "mixed", "flood",  "memory",
                                                "sorted",  "many",  "one",    "million",
                                                "loss",    "rate",  "reader", "writer"};
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string markdown = TakeMarkdownOption(args);
    bool quick = false;
    std::vector<std::string> only;
    for (const std::string& arg : args) {
        if (arg == "--quick") {
            quick = true;
        } else if (std::find(std::begin(kRowNames), std::end(kRowNames), arg) !=
                   std::end(kRowNames)) {
            only.push_back(arg);
        } else {
            std::fprintf(
                stderr,
                "usage: ostrevan-cli-bench [--quick] [--markdown FILE] "
                "[formats|mixed|flood|memory|sorted|many|one|million|loss|rate|reader|writer "
                "...]\n");
            return 2;
        }
    }
    const auto wanted = [&only](const char* name) {
        return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
    };
    try {
        // First, while this process runs no other thread: the servers' process is a fork.
        const TStandIns standIns(kServers, kServers / 10, kServers / 10);
        const TWideServers wide(20);
        const TWideServers challenging(20, true);
        std::printf("measured: %s\n", kMeasured);
        if (wanted("formats")) {
            BenchFormats(standIns.Ports(), quick);
        }
        if (wanted("mixed")) {
            BenchMixed(standIns.Ports(), quick);
        }
        if (wanted("flood")) {
            BenchFlood(wide, quick);
        }
        if (wanted("memory")) {
            BenchManyServersMemory(wide);
        }
        if (wanted("sorted")) {
            BenchSortedMemory(wide);
        }
        if (wanted("many")) {
            BenchManyServers(wide, challenging, quick);
        }
        if (wanted("one")) {
            BenchOneServer(standIns.Ports(), quick);
        }
        if (wanted("million")) {
            BenchOneAddressMillionTimes(standIns.Ports());
        }
        if (wanted("loss")) {
            BenchLoss();
        }
        if (wanted("rate")) {
            BenchRate();
        }
        if (wanted("reader")) {
            BenchSlowReader(quick);
        }
        if (wanted("writer")) {
            BenchJsonWriter(quick);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ostrevan-cli-bench: %s\n", error.what());
        return 1;
    }
    PrintTable(gRows);
    PrintVerdict(gRows);
    if (!markdown.empty() && !WriteMarkdown(markdown, gRows)) {
        std::fprintf(stderr, "ostrevan-cli-bench: cannot write %s\n", markdown.c_str());
        return 1;
    }
    return 0;
}
