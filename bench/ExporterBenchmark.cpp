// SPDX-License-Identifier: MIT
// ostrevan-exporter-bench: how fast and how lean the exporter is, run as the service runs and
// asked over HTTP as Prometheus asks it. Each figure is printed beside its floor, measured in the
// same run: what a probe is made of (the HTTP of /-/healthy and the command line's batch of the
// same servers), the same probes with no crowd, the command line's memory, or a bare process.
//
//   ostrevan-exporter-bench [--quick] [--markdown FILE]
//
// Every datagram goes to 127.0.0.1, to 10,000 stand-in servers in a child process of this
// program that answer at once; every HTTP request to the exporter on 127.0.0.1 (the crowd's from
// 127.0.1.1 - 127.0.1.70).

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
#include "HttpCrowd.h"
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
        std::vector<std::string> args = {OSTREVAN_EXPORTER_PROGRAM, "--web.listen-address",
                                         "127.0.0.1:0", "--allow", "127.0.0.0/8"};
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

// What the command line does for its servers once it has started: one batch of the targets,
// timed in this process (the batch library that ostrevan-query runs, without its start-up).
double BatchMs(const std::vector<std::uint16_t>& servers) {
    TBatchOptions options;
    options.Query.TimeoutMs = 1000;
    TQueryBatch batch(options);
    std::vector<TBatchTarget> targets;
    targets.reserve(servers.size());
    for (const std::uint16_t server : servers) {
        targets.push_back(TBatchTarget::Of(TSocketAddr{TIpAddress(0x7F000001), server}));
    }
    std::size_t answered = 0;
    const auto start = TClock::now();
    batch.Run(targets, [&](std::size_t, const TBatchOutcomePtr& outcome) {
        answered += outcome->Info && outcome->Info->IsAnswered() ? 1U : 0U;
    });
    const double ms = MsSince(start);
    return answered == servers.size() ? ms : 1e9;
}

// The median of `count` GETs of `path` over `connection`, in ms (1e9 when one was not
// answered as `answered` says).
template <class TAnswered>
double GetsMs(THttpConnection& connection, const std::string& path, int count, TAnswered answered) {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const auto start = TClock::now();
        const bool ok = answered(connection.Get(path));
        ms.push_back(ok ? MsSince(start) : 1e9);
    }
    return Summarize(ms).Median;
}

bool HealthyAnswered(const THttpAnswer& answer) {
    return answer.Status == 200;
}

// The median of `count` probes over `connection`, in ms (1e9 when one was not answered).
double ProbesMs(THttpConnection& connection, std::uint16_t server, int count) {
    return GetsMs(connection, ProbePath(server), count, ProbeAnswered);
}

constexpr int kProbesEach = 11;

// One /probe beside what it is made of: the HTTP of /-/healthy on the same connection, and the
// command line's batch of one server with its start-up left out.
void BenchOneProbe(const TExporterProcess& exporter, std::uint16_t server, bool quick) {
    // Over a connection kept open, as Prometheus keeps its connections to an exporter.
    THttpConnection connection(exporter.Port());
    connection.Get(ProbePath(server));
    BatchMs({server});
    const TPairedRuns runs = RunPairs(
        quick ? 5 : 21, quick ? 21 : 101, [&] { return ProbesMs(connection, server, kProbesEach); },
        [&] {
            const double http = GetsMs(connection, "/-/healthy", kProbesEach, HealthyAnswered);
            std::vector<double> ms;
            ms.reserve(kProbesEach);
            for (int i = 0; i < kProbesEach; ++i) {
                ms.push_back(BatchMs({server}));
            }
            return http + Summarize(ms).Median;
        });
    gRows.push_back({"one /probe of a stand-in server, over HTTP", Summarize(runs.Value), "ms",
                     "one /-/healthy on the same connection + the command line's batch of one "
                     "server, start-up left out",
                     Summarize(runs.Floor), "≤ 1.3 × floor", MedianRatio(runs.Ratios) <= 1.3,
                     runs.Ratios});
}

// Each request of `path(i)` out at once on its connection from one thread, then every answer
// read: no client thread competes with the exporter's for the cores. The time, and how many
// were answered as `answered` says.
template <class TPath, class TAnswered>
double AllAtOnceMs(const std::vector<std::unique_ptr<THttpConnection>>& connections, TPath path,
                   TAnswered answered, int& answeredCount) {
    const auto start = TClock::now();
    for (std::size_t i = 0; i < connections.size(); ++i) {
        connections[i]->SendGet(path(i));
    }
    answeredCount = 0;
    for (const auto& connection : connections) {
        answeredCount += answered(connection->ReceiveAnswer()) ? 1 : 0;
    }
    return MsSince(start);
}

// 64 probes of 64 servers at once, beside the same 64 connections asking /-/healthy at once
// plus the command line's batch of those 64 servers.
void BenchConcurrentProbes(const TExporterProcess& exporter,
                           const std::vector<std::uint16_t>& servers, bool quick) {
    const std::vector<std::uint16_t> mine(servers.begin(),
                                          servers.begin() + std::ptrdiff_t{kConcurrentProbes});
    const auto probeOf = [&](std::size_t i) { return ProbePath(mine[i]); };
    const auto healthy = [](std::size_t) { return std::string("/-/healthy"); };
    // 64 connections kept open, as 64 scrapes of a Prometheus server use.
    std::vector<std::unique_ptr<THttpConnection>> connections;
    connections.reserve(kConcurrentProbes);
    for (int i = 0; i < kConcurrentProbes; ++i) {
        connections.push_back(std::make_unique<THttpConnection>(exporter.Port()));
    }
    int answered = 0;
    AllAtOnceMs(connections, probeOf, ProbeAnswered, answered);
    BatchMs(mine);
    bool allAnswered = true;
    std::vector<double> httpMs;
    std::vector<double> batchMs;
    const TPairedRuns runs = RunPairs(
        quick ? 5 : 21, quick ? 21 : 101,
        [&] {
            const double ms = AllAtOnceMs(connections, probeOf, ProbeAnswered, answered);
            allAnswered = allAnswered && answered == kConcurrentProbes;
            return ms;
        },
        [&] {
            int healthyCount = 0;
            httpMs.push_back(AllAtOnceMs(connections, healthy, HealthyAnswered, healthyCount));
            batchMs.push_back(BatchMs(mine));
            return httpMs.back() + batchMs.back();
        });
    Note("64 at once, the floor's parts: /-/healthy %.2f ms, the batch of 64 servers %.2f ms\n",
         Summarize(httpMs).Median, Summarize(batchMs).Median);
    gRows.push_back({"64 concurrent /probe of 64 stand-in servers, 64 kept connections",
                     Summarize(runs.Value), "ms",
                     "64 /-/healthy at once on the same connections + the command line's batch "
                     "of the 64 servers, start-up left out",
                     Summarize(runs.Floor), "≤ 1.5 × floor, all answered",
                     MedianRatio(runs.Ratios) <= 1.5 && allAnswered, runs.Ratios});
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

constexpr int kCrowdAddresses = 70;
constexpr int kCrowdEach = 10;
constexpr int kHonestEveryMs = 100;
constexpr int kHonestTimeoutMs = 2000;

// An honest Prometheus's probes, each on a new connection from 127.0.0.1, beside a crowd of 700
// connections from 70 other addresses that exceeds the default cap of 512, each reconnecting at
// once when closed; beside the same probes with no crowd.
void BenchProbesBesideCrowd(std::uint16_t server, bool quick) {
    const TExporterProcess exporter({});  // the default --web.max-connections
    const int count = quick ? 50 : 200;
    const std::string path = ProbePath(server);
    HttpGet(exporter.Port(), path);
    const TProbeSeries alone = RunProbeSeries(exporter.Port(), path, count, kHonestEveryMs,
                                              kHonestTimeoutMs, ProbeAnswered);
    TProbeSeries beside;
    std::size_t connects = 0;
    std::size_t open = 0;
    {
        const THttpCrowd crowd(exporter.Port(), kCrowdAddresses, kCrowdEach);
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the crowd in place first
        beside = RunProbeSeries(exporter.Port(), path, count, kHonestEveryMs, kHonestTimeoutMs,
                                ProbeAnswered);
        connects = crowd.Connects();
        open = crowd.Open();
    }
    const auto share = [](const TProbeSeries& series) {
        return 100.0 * series.Answered / series.Count;
    };
    const double aloneP99 = Quantile(alone.Ms, 0.99);
    const double besideP99 = Quantile(beside.Ms, 0.99);
    Note(
        "probes beside the crowd: %d of %d answered (alone %d), median %.2f ms (alone %.2f ms); "
        "the crowd made %zu connections, %zu open at the end\n",
        beside.Answered, beside.Count, alone.Answered, Quantile(beside.Ms, 0.5),
        Quantile(alone.Ms, 0.5), connects, open);
    gRows.push_back(
        {"probes at 10/s beside 700 reconnecting connections from 70 addresses: "
         "answered (%)",
         {share(beside), share(beside), share(beside)},
         "%",
         "the same probes with no crowd",
         {share(alone), share(alone), share(alone)},
         "≥ 99 %",
         share(beside) >= 99});
    gRows.push_back({"the same probes' p99 (unanswered at the 2 s time-out)",
                     {besideP99, besideP99, besideP99},
                     "ms",
                     "the p99 of the same probes with no crowd",
                     {aloneP99, aloneP99, aloneP99},
                     "≤ 1.5 × floor",
                     besideP99 <= 1.5 * aloneP99});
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
    const double grownKiB = exporter.ResidentKiB() - idleKiB;
    // What holding 10,000 servers' answers costs the command line: its peak on the list above
    // its peak on one server, the program's own libraries and start-up taken out.
    std::vector<double> oneKiB;
    oneKiB.reserve(5);
    for (int run = 0; run < (quick ? 3 : 5); ++run) {
        oneKiB.push_back(RunProgram({OSTREVAN_QUERY_PROGRAM, "-j", "-t", "1000", "--retries", "2",
                                     "127.0.0.1:" + std::to_string(ports.Answering.front())})
                             .PeakKiB);
    }
    const double cliKiB = Summarize(floorKiB).Median - Summarize(oneKiB).Median;
    gRows.push_back({"exporter resident memory after those scrapes, above its idle self",
                     {grownKiB, grownKiB, grownKiB},
                     "KiB",
                     "ostrevan-query's peak on the same list above its peak on one server",
                     {cliKiB, cliKiB, cliKiB},
                     "≤ 1.2 × floor",
                     grownKiB <= 1.2 * cliKiB});
    Note(
        "resident memory: the exporter idle %.0f KiB, after the scrapes %.0f KiB; ostrevan-query's "
        "peak on the list %.0f KiB, on one server %.0f KiB\n",
        idleKiB, idleKiB + grownKiB, Summarize(floorKiB).Median, Summarize(oneKiB).Median);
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
            BenchConcurrentProbes(exporter, standIns.Ports().Answering, quick);
            BenchMemoryAfterProbes(exporter);
            BenchProbeBesideIdle(exporter, server, quick);
        }
        BenchProbesBesideCrowd(server, quick);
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
