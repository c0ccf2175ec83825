// SPDX-License-Identifier: MIT
// ostrevan-bench: how fast and how lean the query library and the window are. Each figure is
// printed beside its floor, measured in the same run: what the same job costs at the least.
//
//   ostrevan-bench [--quick] [--markdown FILE]
//
// --markdown writes the table, its verdict and the lines printed beside it to FILE, for the page
// that `make bench` assembles (docs/performance.md); the other two benchmarks take it too.
//
// Every datagram goes to 127.0.0.1, to fixture servers that this program starts in a child
// process of its own (so their bookkeeping never counts in the figures of the client).

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchTable.h"
#include "FixtureProcess.h"
#include "games/BohemiaRules.h"
#include "query/PlayerList.h"
#include "query/QueryExchange.h"
#include "query/ServerInfo.h"
#include "query/SplitAssembler.h"
#include "stand-in/FixtureServer.h"
#include "stand-in/GameReplies.h"
#include "stand-in/ReplyWriter.h"
#include "stand-in/SplitWriter.h"

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

double MicrosecondsSince(TClock::time_point start) {
    return std::chrono::duration<double, std::micro>(TClock::now() - start).count();
}

// Keeps the optimiser from dropping a computation whose result nobody reads.
template <class T>
void Keep(const T& value) {
    asm volatile("" : : "g"(&value) : "memory");
}

std::vector<TRow> gRows;

// Runs `batch` operations `reps` times over, alternating the measured job with its floor so that
// a drift of the machine touches both alike. Figures are per operation, in µs.
// At least `reps` pairs, more (up to four times as many) until their ratio is settled.
struct TPair {
    TStats Job;
    TStats Floor;
    std::vector<double> Ratios;
};

TPair MeasurePair(int reps, int batch, const std::function<void()>& job,
                  const std::function<void()>& floor) {
    for (int warm = 0; warm < batch; ++warm) {
        job();
        floor();
    }
    const auto timed = [batch](const std::function<void()>& work) {
        const auto start = TClock::now();
        for (int i = 0; i < batch; ++i) {
            work();
        }
        return MicrosecondsSince(start) / batch;
    };
    const TPairedRuns runs = RunPairs(
        reps, 4 * reps, [&] { return timed(job); }, [&] { return timed(floor); });
    return {Summarize(runs.Value), Summarize(runs.Floor), runs.Ratios};
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The servers the queries go to, in a child process (TFixtureProcess): one answers every request
// at once with an 'm' reply, one never answers.
struct TServerPorts {
    std::uint16_t Answer = 0;
    std::uint16_t Silent = 0;
    std::uint16_t Bombs = 0;  // answers each request with compression bombs, 500 a second
};

// 1.5 s of bombs at 500 a second: longer than a query's whole time.
TFixtureScript BombFlood() {
    return [](const std::string&, int) {
        std::vector<TFixtureAction> bombs;
        for (std::uint32_t i = 0; i < 750; ++i) {
            bombs.push_back({CompressionBomb(i), 2});
        }
        return bombs;
    };
}

// A plain connected UDP socket: the least that one datagram each way can cost.
class TBareSocket {
public:
    explicit TBareSocket(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        peer.sin_port = htons(port);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
            throw std::runtime_error("bare socket: cannot connect");
        }
    }
    ~TBareSocket() { ::close(fd_); }
    TBareSocket(const TBareSocket&) = delete;
    TBareSocket& operator=(const TBareSocket&) = delete;

    // Sends the request and blocks until one datagram comes back.
    void RoundTrip() {
        char buffer[2048];
        if (::send(fd_, kInfoRequest.data(), kInfoRequest.size(), 0) < 0 ||
            ::recv(fd_, buffer, sizeof buffer, 0) <= 0) {
            throw std::runtime_error("bare round trip failed");
        }
        Keep(buffer);
    }

    // Waits, as a query does for a server that never answers.
    void Wait(int timeoutMs) {
        pollfd entry{fd_, POLLIN, 0};
        ::poll(&entry, 1, timeoutMs);
    }

private:
    int fd_;
};

// Keeps one core busy for a moment, so that the first figures do not catch it waking up.
void WarmUp() {
    const auto until = TClock::now() + std::chrono::milliseconds(300);
    unsigned spin = 0;
    while (TClock::now() < until) {
        Keep(++spin);
    }
}

// The floor of a decoder: the reply's bytes copied into a string the caller owns and every byte
// read once, the least any decoding does.
void CopyAndReadEveryByte(std::string_view bytes) {
    std::string copy(bytes);
    unsigned sum = 0;
    for (const char c : copy) {
        sum += static_cast<unsigned char>(c);
    }
    Keep(sum);
}

// Decoding only: the dialog's lines are worded by the window, not here.
void BenchDecoding(bool quick) {
    WarmUp();
    // The sample replies of the protocol's documentation, and one in Windows-1251.
    const char* const samples[] = {"css.bin", "cs16.bin", "lan.bin", "relay.bin",
                                   "cp1251-name.bin"};
    for (const char* name : samples) {
        const std::string reply = ReadFile(std::filesystem::path(OSTREVAN_REPLIES_DIR) / name);
        const std::string_view bytes(reply);
        const TPair pair = MeasurePair(
            quick ? 11 : 41, 2000,
            [&] {
                TServerInfo info = DecodeReply(bytes);
                Keep(info);
            },
            [&] { CopyAndReadEveryByte(bytes); });
        const std::string sampleName = std::string(name).substr(0, std::strlen(name) - 4);
        gRows.push_back({"decode " + sampleName + " (" + std::to_string(reply.size()) + " B)",
                         pair.Job, "us", "copy + read every byte", pair.Floor, "< 1 µs",
                         pair.Job.Median < 1.0});
    }
}

// A full server's player list: 64 players with names of 8 to 31 bytes.
std::string PlayersReply() {
    std::vector<TFixturePlayer> players;
    players.reserve(64);
    for (int i = 0; i < 64; ++i) {
        players.push_back({"player-" + std::string(static_cast<std::size_t>(1 + i * 7 % 24), 'x') +
                               std::to_string(i),
                           i * 3, static_cast<float>(i) * 61.5f});
    }
    return MakePlayersReply(players);
}

void BenchPlayers(bool quick) {
    const std::string reply = PlayersReply();
    const std::string_view bytes(reply);
    const TPair pair = MeasurePair(
        quick ? 11 : 41, 500,
        [&] {
            std::optional<TPlayerList> list = DecodePlayers(bytes);
            if (!list || list->Players.size() != 64) {
                throw std::runtime_error("the player list did not decode");
            }
            Keep(list);
        },
        [&] {
            // Finding each name's end and copying the bytes once: the least a decoder does.
            std::string copy(bytes);
            std::size_t names = 0;
            const char* at = copy.data() + 6;
            const char* const end = copy.data() + copy.size();
            while (at < end) {
                const void* zero = std::memchr(at, 0, static_cast<std::size_t>(end - at));
                if (zero == nullptr) {
                    break;
                }
                ++names;
                at = static_cast<const char*>(zero) + 1 + 8;  // score and duration
            }
            Keep(names);
        });
    gRows.push_back({"decode 64 players (" + std::to_string(reply.size()) + " B)", pair.Job, "us",
                     "copy + memchr over the names", pair.Floor, "< 10 µs",
                     pair.Job.Median < 10.0});
}

// A DayZ server's rules answer with 60 mods (names of 12 to 40 bytes, ids of 2 to 4 bytes, two
// of them DLC), its blob escaped and sent in chunks as the stand-in sends it, then a few plain
// rules: the rules reply read and the blob joined, unescaped and decoded.
std::string DayZRulesReply() {
    TStandInBlob blob{1, 0, 0, {}, std::nullopt, {}, {"dayz", "sumrak"}};
    blob.Mods.reserve(60);
    for (int i = 0; i < 60; ++i) {
        const auto n = static_cast<std::uint32_t>(i);
        blob.Mods.push_back({"@Mod " + std::to_string(i) + " " +
                                 std::string(static_cast<std::size_t>(5 + i * 11 % 29), 'm'),
                             1559212036u + n * 977u, static_cast<std::uint8_t>(i % 7 == 0 ? 2 : 4),
                             i % 30 == 29, 0x5F7C8B9Au ^ (n * 0x01000193u)});
        if (blob.Mods.back().IdLength == 2) {
            blob.Mods.back().WorkshopId &= 0xFFFF;
        }
    }
    std::vector<std::pair<std::string, std::string>> rules =
        BohemiaChunkRules(EscapeBohemiaBlob(WriteBohemiaBlob(blob)), 127);
    rules.insert(rules.end(), {{"allowedBuild", "0"},
                               {"dedicated", "1"},
                               {"island", "chernarusplus"},
                               {"language", "65545"},
                               {"platform", "win"},
                               {"timeLeft", "15"}});
    return MakeRulesReply(rules);
}

void BenchBohemiaRules(bool quick) {
    const std::string reply = DayZRulesReply();
    const std::string_view bytes(reply);
    constexpr std::uint32_t kDayZ = 221100;
    const TPair pair = MeasurePair(
        quick ? 11 : 41, 500,
        [&] {
            const std::optional<TRuleList> list = DecodeRules(bytes);
            std::optional<TBohemiaRules> decoded =
                list ? DecodeBohemiaRules(list->Rules, kDayZ) : std::nullopt;
            if (!decoded || !decoded->Blob || decoded->Blob->Mods.size() != 60) {
                throw std::runtime_error("the DayZ rules did not decode");
            }
            Keep(decoded);
        },
        [&] { CopyAndReadEveryByte(bytes); });
    gRows.push_back({"decode DayZ rules, 60 mods (" + std::to_string(reply.size()) + " B)",
                     pair.Job, "us", "copy + read every byte", pair.Floor, "< 20 µs",
                     pair.Job.Median < 20.0});
}

void BenchSplit(bool quick) {
    // A rules reply of about 6.5 KiB, as 8 Source fragments in a shuffled order.
    std::vector<std::pair<std::string, std::string>> rules;
    rules.reserve(300);
    for (int i = 0; i < 300; ++i) {
        rules.emplace_back("sv_rule_" + std::to_string(i), "value " + std::to_string(i * 7));
    }
    const std::string reply = MakeRulesReply(rules);
    std::vector<std::string> fragments = SplitSource(reply, 8, 0x1234);
    std::shuffle(fragments.begin(), fragments.end(), std::mt19937(7));
    std::size_t bytes = 0;
    for (const std::string& fragment : fragments) {
        bytes += fragment.size();
    }
    const TPair pair = MeasurePair(
        quick ? 11 : 41, 500,
        [&] {
            TSplitAssembler assembler;
            TSplitStatus status = TSplitStatus::Pending;
            for (const std::string& fragment : fragments) {
                status = assembler.Add(fragment);
            }
            if (status != TSplitStatus::Complete) {
                throw std::runtime_error("the split reply did not join");
            }
            std::string joined = assembler.TakeReply();
            Keep(joined);
        },
        [&] {
            // The same bytes copied into one buffer, in the order they came.
            std::string joined(bytes, '\0');
            char* at = joined.data();
            for (const std::string& fragment : fragments) {
                std::memcpy(at, fragment.data(), fragment.size());
                at += fragment.size();
            }
            Keep(joined);
        });
    gRows.push_back({"join 8 shuffled fragments (" + std::to_string(bytes) + " B)", pair.Job, "us",
                     "memcpy into one buffer", pair.Floor, "< 5 µs", pair.Job.Median < 5.0});
}

void BenchAnsweredQuery(const TServerPorts& ports, bool quick) {
    TUdpSocket socket;
    TBareSocket bare(ports.Answer);
    const std::string port = std::to_string(ports.Answer);
    const TPair pair = MeasurePair(
        quick ? 11 : 31, 300,
        [&] {
            const TQueryResult result = ExchangeQuery(socket, "127.0.0.1", port);
            if (!result.IsAnswered()) {
                throw std::runtime_error("the answering server did not answer");
            }
            TServerInfo info = DecodeReply(result.Reply());
            Keep(info);
        },
        [&] { bare.RoundTrip(); });
    gRows.push_back({"answered query (ExchangeQuery + DecodeReply)", pair.Job, "us",
                     "bare loopback round trip", pair.Floor, "≤ 2 × floor",
                     MedianRatio(pair.Ratios) <= 2, pair.Ratios});
}

void BenchUnansweredQuery(const TServerPorts& ports, bool quick) {
    TUdpSocket socket;
    TBareSocket bare(ports.Silent);
    const std::string port = std::to_string(ports.Silent);
    std::vector<double> query;
    std::vector<double> wait;
    for (int rep = 0; rep < (quick ? 2 : 5); ++rep) {
        auto start = TClock::now();
        if (ExchangeQuery(socket, "127.0.0.1", port).IsAnswered()) {
            throw std::runtime_error("the silent server answered");
        }
        query.push_back(MicrosecondsSince(start) / 1000);
        start = TClock::now();
        bare.Wait(kQueryTimeoutMs);
        wait.push_back(MicrosecondsSince(start) / 1000);
    }
    const TStats stats = Summarize(query);
    gRows.push_back({"unanswered query", stats, "ms", "bare poll() of 1000 ms", Summarize(wait),
                     "1000 – 1020 ms", stats.Median >= 1000 && stats.High <= 1020});
}

// The window's query against a server that floods it with compression bombs: it must end at its
// time as a silent server's does.
void BenchBombFlood(const TServerPorts& ports, bool quick) {
    TUdpSocket socket;
    TBareSocket bare(ports.Silent);
    const std::string port = std::to_string(ports.Bombs);
    std::vector<double> query;
    std::vector<double> wait;
    for (int rep = 0; rep < (quick ? 2 : 5); ++rep) {
        auto start = TClock::now();
        if (ExchangeQuery(socket, "127.0.0.1", port).IsAnswered()) {
            throw std::runtime_error("the bomb server answered");
        }
        query.push_back(MicrosecondsSince(start) / 1000);
        start = TClock::now();
        bare.Wait(kQueryTimeoutMs);
        wait.push_back(MicrosecondsSince(start) / 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the flood ends
    }
    const TStats stats = Summarize(query);
    gRows.push_back({"query against 500 compression bombs a second", stats, "ms",
                     "bare poll() of 1000 ms", Summarize(wait), "≤ 1000 ms + 20 ms",
                     stats.High <= kQueryTimeoutMs + 20});
}

long HeapInUseBytes() {
    return static_cast<long>(mallinfo2().uordblks);
}

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

void BenchMemory(const TServerPorts& ports) {
    TUdpSocket socket;
    const std::string port = std::to_string(ports.Answer);
    const auto query = [&] {
        const TQueryResult result = ExchangeQuery(socket, "127.0.0.1", port);
        TServerInfo info = DecodeReply(result.IsAnswered() ? result.Reply() : std::string_view());
        Keep(info);
    };
    query();
    const auto heapOne = static_cast<double>(HeapInUseBytes()) / 1024;
    const auto rssOne = static_cast<double>(ResidentKiB());
    const int fdsOne = OpenDescriptors();
    for (int i = 1; i < 10000; ++i) {
        query();
    }
    const auto heapMany = static_cast<double>(HeapInUseBytes()) / 1024;
    const auto rssMany = static_cast<double>(ResidentKiB());
    const int fdsMany = OpenDescriptors();
    // No growth beyond noise: a few pages of resident memory, nothing of the heap.
    gRows.push_back({"heap in use after 10,000 queries",
                     {heapMany, heapMany, heapMany},
                     "KiB",
                     "after 1 query",
                     {heapOne, heapOne, heapOne},
                     "no growth",
                     heapMany <= heapOne + 4});
    gRows.push_back({"resident memory after 10,000 queries",
                     {rssMany, rssMany, rssMany},
                     "KiB",
                     "after 1 query",
                     {rssOne, rssOne, rssOne},
                     "no growth beyond noise",
                     rssMany <= rssOne + 64});
    Note("open file descriptors: %d after 1 query, %d after 10,000\n", fdsOne, fdsMany);
}

#ifdef OSTREVAN_BENCH_STARTUP

struct TStartup {
    double Ms = 0;
    double PeakKiB = 0;
};

// Starts a launcher, times it from the spawn to its "idle" line and takes its peak memory.
TStartup RunLauncher(const std::string& path) {
    int out[2];
    if (::pipe(out) != 0) {
        throw std::runtime_error("pipe() failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "QT_QPA_PLATFORM=", 16) != 0) {
            environment.emplace_back(*variable);
        }
    }
    environment.emplace_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string program = path;
    char* argv[] = {program.data(), nullptr};

    const auto start = TClock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + path);
    }
    char line[8] = {};
    const ssize_t got = ::read(out[0], line, sizeof line);
    const double ms = MicrosecondsSince(start) / 1000;
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (got <= 0 || std::strncmp(line, "idle", 4) != 0 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        throw std::runtime_error(path + " did not come up");
    }
    return {ms, static_cast<double>(usage.ru_maxrss)};
}

void BenchStartup(const std::filesystem::path& folder, bool quick) {
    const std::string launchers[] = {(folder / "ostrevan-bench-form").string(),
                                     (folder / "ostrevan-bench-dialog").string(),
                                     (folder / "ostrevan-bench-label").string()};
    for (const std::string& launcher : launchers) {
        RunLauncher(launcher);  // warms the file cache
    }
    // The three in turn, each round one of each; more rounds until the ratios are settled.
    std::vector<double> ms[3];
    std::vector<double> kib[3];
    std::vector<double> ratios[4];  // time and memory against the dialog, then the label
    const int least = quick ? 5 : 21;
    for (int rep = 0; rep < 8 * least; ++rep) {
        if (rep >= least &&
            std::all_of(std::begin(ratios), std::end(ratios), [](const std::vector<double>& pairs) {
                return RatioUncertainty(pairs) <= kSettledWithin;
            })) {
            break;
        }
        for (int k = 0; k < 3; ++k) {
            const TStartup run = RunLauncher(launchers[k]);
            ms[k].push_back(run.Ms);
            kib[k].push_back(run.PeakKiB);
        }
        ratios[0].push_back(ms[0].back() / ms[1].back());
        ratios[1].push_back(kib[0].back() / kib[1].back());
        ratios[2].push_back(ms[0].back() / ms[2].back());
        ratios[3].push_back(kib[0].back() / kib[2].back());
    }
    const TStats time = Summarize(ms[0]);
    const TStats memory = Summarize(kib[0]);
    gRows.push_back({"start-up to shown and idle (offscreen)", time, "ms", "bare QDialog",
                     Summarize(ms[1]), "≤ 1.2 × floor", MedianRatio(ratios[0]) <= 1.2, ratios[0]});
    gRows.push_back({"start-up peak memory", memory, "KiB", "bare QDialog", Summarize(kib[1]),
                     "≤ 1.1 × floor", MedianRatio(ratios[1]) <= 1.1, ratios[1]});
    // Not a goal: where the difference goes. One label costs a window the set-up of its fonts.
    gRows.push_back({"(same start-up, floor with one label)", time, "ms", "QDialog + one QLabel",
                     Summarize(ms[2]), "≤ 1.2 × floor", MedianRatio(ratios[2]) <= 1.2, ratios[2]});
    gRows.push_back({"(same peak memory, floor with one label)", memory, "KiB",
                     "QDialog + one QLabel", Summarize(kib[2]), "≤ 1.1 × floor",
                     MedianRatio(ratios[3]) <= 1.1, ratios[3]});
}

#endif

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string markdown = TakeMarkdownOption(args);
    const bool quick = args.size() == 1 && args[0] == "--quick";
    if (args.size() > 1 || (args.size() == 1 && !quick)) {
        std::fprintf(stderr, "usage: ostrevan-bench [--quick] [--markdown FILE]\n");
        return 2;
    }
    try {
        const TFixtureProcess servers(
            {Fixture::Answer(MakeOldReply({})), Fixture::Silent(), BombFlood()});
        const TServerPorts ports{servers.Ports()[0], servers.Ports()[1], servers.Ports()[2]};
        std::printf(
            "ostrevan-bench: %ld cores; servers on 127.0.0.1:%u (answers) and :%u (silent)\n",
            ::sysconf(_SC_NPROCESSORS_ONLN), ports.Answer, ports.Silent);
        std::fflush(stdout);
        BenchDecoding(quick);
        BenchPlayers(quick);
        BenchBohemiaRules(quick);
        BenchSplit(quick);
        BenchAnsweredQuery(ports, quick);
        BenchMemory(ports);
        BenchUnansweredQuery(ports, quick);
        BenchBombFlood(ports, quick);
#ifdef OSTREVAN_BENCH_STARTUP
        BenchStartup(std::filesystem::canonical("/proc/self/exe").parent_path(), quick);
#else
        Note("start-up: not measured (built without the window)\n");
#endif
        PrintTable(gRows);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ostrevan-bench: %s\n", error.what());
        return 1;
    }
    PrintVerdict(gRows);
    if (!markdown.empty() && !WriteMarkdown(markdown, gRows)) {
        std::fprintf(stderr, "ostrevan-bench: cannot write %s\n", markdown.c_str());
        return 1;
    }
    return 0;
}
