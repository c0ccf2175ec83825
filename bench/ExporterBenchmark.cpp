// SPDX-License-Identifier: MIT
// ostrevan-exporter-bench: how fast and how lean the exporter is, run as the service runs and
// asked over HTTP as Prometheus asks it. Each figure is printed beside its floor, measured in the
// same run: the command line on the same servers, one probe alone, or a bare process.
//
//   ostrevan-exporter-bench [--quick] [--markdown FILE]
//
// Every datagram goes to 127.0.0.1, to 10,000 stand-in servers in a child process of this
// program that answer at once; every HTTP request to the exporter on 127.0.0.1.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchTable.h"
#include "HttpClient.h"
#include "ProgramRun.h"
#include "StandInServers.h"
#include "batch/QueryBatch.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::size_t kServers = 10000;
constexpr int kConcurrentProbes = 64;
constexpr double kIdleGoalKiB = 8 * 1024;
constexpr double kProbesGoalKiB = 12 * 1024;
constexpr int kIdleConnections = 500;

std::vector<TRow> gRows;

double MsSince(TClock::time_point start) {
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

// The exporter program, running until this object ends (SIGTERM).
class TExporterProcess {
public:
    explicit TExporterProcess(std::vector<std::string> extra) {
        std::vector<std::string> args = {OSTREVAN_EXPORTER_PROGRAM, "--listen", "127.0.0.1:0",
                                         "--allow", "127.0.0.0/8"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe() failed");
        }
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        sigset_t none;
        sigemptyset(&none);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(null);
        // Its first line names the port it took.
        std::string line;
        const auto deadline = TClock::now() + std::chrono::seconds(10);
        while (pid_ > 0 && line.find('\n') == std::string::npos && TClock::now() < deadline) {
            pollfd ready{out[0], POLLIN, 0};
            char c = 0;
            if (::poll(&ready, 1, 100) > 0) {
                if (::read(out[0], &c, 1) != 1) {
                    break;
                }
                line.push_back(c);
            }
        }
        ::close(out[0]);
        const std::size_t colon = line.rfind(':', line.find(','));
        if (colon == std::string::npos) {
            Stop();
            throw std::runtime_error("the exporter did not start: " + line);
        }
        port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
    }
    ~TExporterProcess() { Stop(); }
    TExporterProcess(const TExporterProcess&) = delete;
    TExporterProcess& operator=(const TExporterProcess&) = delete;

    std::uint16_t Port() const { return port_; }
    double ResidentKiB() const { return StatusKiB(pid_, "VmRSS"); }
    double PeakKiB() const { return StatusKiB(pid_, "VmHWM"); }

private:
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

std::string ProbePath(std::uint16_t port) {
    return "/probe?target=127.0.0.1:" + std::to_string(port);
}

bool ProbeAnswered(const THttpAnswer& answer) {
    return answer.Status == 200 && answer.Body.find("\na2s_up 1\n") != std::string::npos;
}

std::size_t UpCount(const std::string& body) {
    std::size_t count = 0;
    for (std::size_t at = body.find("\na2s_up{"); at != std::string::npos;
         at = body.find("\na2s_up{", at + 1)) {
        const std::size_t end = body.find('\n', at + 1);
        count += body.compare(end - 2, 2, " 1") == 0;
    }
    return count;
}

// What the command line does for one server once it has started: one batch of one target,
// timed in this process.
double OneServerBatchMs(std::uint16_t server) {
    TBatchOptions options;
    options.Query.TimeoutMs = 1000;
    TQueryBatch batch(options);
    bool answered = false;
    const auto start = TClock::now();
    batch.Run({TBatchTarget::Of(TSocketAddr{TIpAddress(0x7F000001), server})},
              [&](std::size_t, const TBatchOutcomePtr& outcome) {
                  answered = outcome->Info && outcome->Info->IsAnswered();
              });
    const double ms = MsSince(start);
    return answered ? ms : 1e9;
}

// The median of `count` probes over `connection`, in ms (1e9 when one was not answered).
double ProbesMs(THttpConnection& connection, std::uint16_t server, int count) {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const auto start = TClock::now();
        const bool answered = ProbeAnswered(connection.Get(ProbePath(server)));
        ms.push_back(answered ? MsSince(start) : 1e9);
    }
    return Summarize(ms).Median;
}

constexpr int kProbesEach = 11;

// One /probe beside the command line's one-server time with its start-up left out.
void BenchOneProbe(const TExporterProcess& exporter, std::uint16_t server, bool quick) {
    // Over a connection kept open, as Prometheus keeps its connections to an exporter.
    THttpConnection connection(exporter.Port());
    connection.Get(ProbePath(server));
    OneServerBatchMs(server);
    const TPairedRuns runs = RunPairs(
        quick ? 5 : 21, quick ? 21 : 101, [&] { return ProbesMs(connection, server, kProbesEach); },
        [&] {
            std::vector<double> ms;
            ms.reserve(kProbesEach);
            for (int i = 0; i < kProbesEach; ++i) {
                ms.push_back(OneServerBatchMs(server));
            }
            return Summarize(ms).Median;
        });
    gRows.push_back({"one /probe of a stand-in server, over HTTP", Summarize(runs.Value), "ms",
                     "the command line's batch of one server, start-up left out",
                     Summarize(runs.Floor), "≤ 2 × floor", MedianRatio(runs.Ratios) <= 2,
                     runs.Ratios});
}

void BenchConcurrentProbes(const TExporterProcess& exporter, std::uint16_t server, bool quick) {
    bool allAnswered = true;
    // 64 connections kept open, as 64 scrapes of a Prometheus server use, and one more for the
    // single probe beside them.
    std::vector<std::unique_ptr<THttpConnection>> connections;
    for (int i = 0; i < kConcurrentProbes; ++i) {
        connections.push_back(std::make_unique<THttpConnection>(exporter.Port()));
        connections.back()->Get(ProbePath(server));
    }
    THttpConnection single(exporter.Port());
    single.Get(ProbePath(server));
    // All 64 requests out at once from one thread, then every answer read: no client thread
    // competes with the exporter's for the cores.
    const TPairedRuns runs = RunPairs(
        quick ? 5 : 21, quick ? 21 : 101,
        [&] {
            const auto start = TClock::now();
            for (const auto& connection : connections) {
                connection->SendGet(ProbePath(server));
            }
            int answered = 0;
            for (const auto& connection : connections) {
                answered += ProbeAnswered(connection->ReceiveAnswer());
            }
            allAnswered = allAnswered && answered == kConcurrentProbes;
            return MsSince(start);
        },
        [&] { return ProbesMs(single, server, kProbesEach); });
    // The same 64 requests of /-/healthy, whose answer is a word: what HTTP alone costs at this
    // concurrency, on the same connections.
    std::vector<double> httpMs;
    for (int rep = 0; rep < (quick ? 5 : 21); ++rep) {
        const auto start = TClock::now();
        for (const auto& connection : connections) {
            connection->SendGet("/-/healthy");
        }
        for (const auto& connection : connections) {
            connection->ReceiveAnswer();
        }
        httpMs.push_back(MsSince(start));
    }
    std::vector<double> oneMs;
    for (int rep = 0; rep < (quick ? 21 : 101); ++rep) {
        const auto start = TClock::now();
        single.Get("/-/healthy");
        oneMs.push_back(MsSince(start));
    }
    Note("HTTP alone (/-/healthy, no game server): one request %.3f ms, 64 at once %.2f ms\n",
         Summarize(oneMs).Median, Summarize(httpMs).Median);
    gRows.push_back({"64 concurrent /probe of one stand-in server", Summarize(runs.Value), "ms",
                     "one /probe", Summarize(runs.Floor), "≤ 3 × floor, all answered",
                     MedianRatio(runs.Ratios) <= 3 && allAnswered, runs.Ratios});
}

// After the 64-way probes: the threads that answered them must not each have kept a heap.
void BenchMemoryAfterProbes(const TExporterProcess& exporter) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the trim after the batch
    const double kib = exporter.ResidentKiB();
    gRows.push_back({"exporter resident memory after 64-way probes",
                     {kib, kib, kib},
                     "KiB",
                     "the goal",
                     {kProbesGoalKiB, kProbesGoalKiB, kProbesGoalKiB},
                     "≤ 12 MiB",
                     kib <= kProbesGoalKiB});
}

// Probes over a kept connection while 500 idle connections (from two other loopback
// addresses, as two hosts) hold their sockets open, beside the same probes with none.
void BenchProbeBesideIdle(const TExporterProcess& exporter, std::uint16_t server, bool quick) {
    THttpConnection connection(exporter.Port());
    connection.Get(ProbePath(server));
    const TPairedRuns runs = RunPairs(
        quick ? 5 : 11, quick ? 11 : 41,
        [&] {
            std::vector<std::unique_ptr<THttpConnection>> idle;
            idle.reserve(kIdleConnections);
            for (int i = 0; i < kIdleConnections; ++i) {
                idle.push_back(std::make_unique<THttpConnection>(
                    exporter.Port(), i % 2 ? "127.0.0.2" : "127.0.0.3"));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all accepted
            return ProbesMs(connection, server, kProbesEach * 3);
        },
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all closed
            return ProbesMs(connection, server, kProbesEach * 3);
        });
    gRows.push_back({"one /probe beside 500 idle connections", Summarize(runs.Value), "ms",
                     "one /probe, no idle connection", Summarize(runs.Floor),
                     "≤ 1.1 × floor, all answered", MedianRatio(runs.Ratios) <= 1.1, runs.Ratios});
}

void BenchScrape(const TStandInPorts& ports, bool quick) {
    const std::string list = WriteList("exporter-targets.txt", ports.Answering);
    const std::vector<std::string> query = {
        OSTREVAN_QUERY_PROGRAM, "-j", "-t", "1000", "--retries", "2", "-f", list};
    TExporterProcess exporter(
        {"--targets", list, "--min-interval", "0", "--timeout", "1", "--retries", "2"});
    // Idle: started, its targets file read, nothing asked yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double idleKiB = exporter.ResidentKiB();
    const TRun bare = RunProgram({OSTREVAN_BARE_EXCHANGE, std::to_string(ports.Answering.front())});
    gRows.push_back({"exporter resident memory, idle (10,000 targets read)",
                     {idleKiB, idleKiB, idleKiB},
                     "KiB",
                     "bare process, one exchange",
                     {bare.PeakKiB, bare.PeakKiB, bare.PeakKiB},
                     "≤ 8 MiB",
                     idleKiB <= kIdleGoalKiB});

    HttpGet(exporter.Port(), "/metrics", 30000);  // warms the file cache and the allocator
    RunProgram(query);
    std::vector<double> floorKiB;
    std::size_t fewest = kServers;
    const TPairedRuns runs = RunPairs(
        quick ? 3 : 9, quick ? 9 : 31,
        [&] {
            const auto start = TClock::now();
            const THttpAnswer answer = HttpGet(exporter.Port(), "/metrics", 30000);
            const double ms = MsSince(start);
            fewest = std::min(fewest, answer.Status == 200 ? UpCount(answer.Body) : 0);
            return ms;
        },
        [&] {
            const TRun run = RunProgram(query);
            floorKiB.push_back(run.PeakKiB);
            return run.Ms;
        });
    Note("/metrics of 10,000 targets: at least %zu up in every scrape\n", fewest);
    gRows.push_back({"/metrics scrape of 10,000 targets", Summarize(runs.Value), "ms",
                     "ostrevan-query -j on the same list", Summarize(runs.Floor),
                     "≤ 1.3 × floor, none lost",
                     MedianRatio(runs.Ratios) <= 1.3 && fewest == kServers, runs.Ratios});
    // The exporter gives freed heap back a moment after each batch, off the request's path.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double afterKiB = exporter.ResidentKiB();
    const TStats cliPeak = Summarize(floorKiB);
    gRows.push_back({"exporter resident memory after those scrapes",
                     {afterKiB, afterKiB, afterKiB},
                     "KiB",
                     "ostrevan-query's peak on the same list",
                     cliPeak,
                     "≤ 1.2 × floor",
                     afterKiB <= 1.2 * cliPeak.Median});
    Note("exporter peak resident memory over the scrapes: %.0f KiB\n", exporter.PeakKiB());
    std::filesystem::remove(list);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string markdown = TakeMarkdownOption(args);
    const bool quick = args.size() == 1 && args[0] == "--quick";
    if (args.size() > 1 || (args.size() == 1 && !quick)) {
        std::fprintf(stderr, "usage: ostrevan-exporter-bench [--quick] [--markdown FILE]\n");
        return 2;
    }
    try {
        // First, while this process runs no other thread: the servers' process is a fork.
        // (One refused port too: the stand-ins fill their kinds in order, the refused last.)
        const TStandIns standIns(kServers, 0, 1);
        const std::uint16_t server = standIns.Ports().Answering.front();
        {
            const TExporterProcess exporter({});
            BenchOneProbe(exporter, server, quick);
            BenchConcurrentProbes(exporter, server, quick);
            BenchMemoryAfterProbes(exporter);
            BenchProbeBesideIdle(exporter, server, quick);
        }
        BenchScrape(standIns.Ports(), quick);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ostrevan-exporter-bench: %s\n", error.what());
        return 1;
    }
    PrintTable(gRows);
    PrintVerdict(gRows);
    if (!markdown.empty() && !WriteMarkdown(markdown, gRows)) {
        std::fprintf(stderr, "ostrevan-exporter-bench: cannot write %s\n", markdown.c_str());
        return 1;
    }
    return 0;
}
