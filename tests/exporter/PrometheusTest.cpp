// SPDX-License-Identifier: MIT
// Debian's Prometheus on 127.0.0.1 scrapes the exporter program both ways, as the README shows:
// the targets file through /metrics, and /probe with relabelling. Its HTTP API must then hold
// a2s_up and a2s_players of five fixture servers: one that answers, one silent, one refused, one
// split, one with a Cyrillic name. Prometheus is configured to scrape only the exporter on
// 127.0.0.1 and to contact nothing else (no alerting, no remote storage, no discovery). And the
// exporter program's own figures for servers far away.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FixtureServer.h"
#include "HttpClient.h"
#include "ReplyWriter.h"

namespace {

using TClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A child process, its standard output on a pipe, ended (SIGTERM, then SIGKILL) with this object.
class TChild {
public:
    TChild(std::vector<std::string> args, const fs::path& log) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe() failed");
        }
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(logFd, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(logFd);
        out_ = out[0];
        if (pid_ < 0) {
            throw std::runtime_error("fork() failed");
        }
    }
    ~TChild() {
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                ::close(out_);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(out_);
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // Its output's first line (bounded).
    std::string FirstLine(int timeoutMs) {
        std::string line;
        const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
        while (line.find('\n') == std::string::npos && TClock::now() < deadline) {
            pollfd ready{out_, POLLIN, 0};
            if (::poll(&ready, 1, 100) > 0) {
                char c = 0;
                if (::read(out_, &c, 1) != 1) {
                    break;
                }
                line.push_back(c);
            }
        }
        return line;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

std::uint16_t FreeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        throw std::runtime_error("no free TCP port on 127.0.0.1");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string At(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

TFixtureScript SplitServer() {
    Fixture::TFixtureServe setup;
    setup.Info = MakeModernReply({});
    setup.SplitInto = 3;
    return Fixture::Serve(setup);
}

std::string CyrillicReply() {
    TFixtureInfo info;
    info.Name = "\xCE\xF1\xF2\xF0\xE5\xE2\xE0\xED \xF1\xE5\xF0\xE2\xE5\xF0";  // cp1251
    return MakeOldReply(info);
}

// label value -> sample value, for one query and one label.
using TSeries = std::map<std::string, std::string>;

TSeries Query(std::uint16_t prometheus, const std::string& query, const std::string& job,
              const std::string& label) {
    TSeries series;
    const THttpAnswer answer = HttpGet(prometheus, "/api/v1/query?query=" + query, 5000);
    if (answer.Status != 200) {
        return series;
    }
    const nlohmann::json reply = nlohmann::json::parse(answer.Body, nullptr, false);
    if (reply.is_discarded() || !reply.contains("data")) {
        return series;
    }
    for (const nlohmann::json& result : reply["data"]["result"]) {
        const nlohmann::json& metric = result["metric"];
        if (metric.value("job", "") == job && metric.contains(label)) {
            series[metric[label].get<std::string>()] = result["value"][1].get<std::string>();
        }
    }
    return series;
}

TEST(Prometheus, ScrapesTheExporterBothWays) {
    const fs::path work =
        fs::temp_directory_path() / ("ostrevan-prometheus-test-" + std::to_string(::getpid()));
    fs::create_directories(work);
    struct TCleanup {
        fs::path Path;
        ~TCleanup() { fs::remove_all(Path); }
    } cleanup{work};

    const TFixtureServer answering(Fixture::Answer(MakeOldReply({})));
    const TFixtureServer silent(Fixture::Silent());
    const std::uint16_t refused = UnusedLoopbackPort();
    const TFixtureServer split(SplitServer());
    const TFixtureServer cyrillic(Fixture::Answer(CyrillicReply()));
    const std::map<std::string, std::string> servers = {{"answering", At(answering.Port())},
                                                        {"silent", At(silent.Port())},
                                                        {"refused", At(refused)},
                                                        {"split", At(split.Port())},
                                                        {"cyrillic", At(cyrillic.Port())}};
    {
        std::ofstream targets(work / "targets.txt");
        for (const auto& [kind, address] : servers) {
            targets << address << "  # " << kind << "\n";
        }
    }

    TChild exporter({OSTREVAN_EXPORTER_EXE, "--listen", "127.0.0.1:0", "--allow", "127.0.0.0/8",
                     "--targets", (work / "targets.txt").string(), "--timeout", "0.5"},
                    work / "exporter.log");
    const std::string started = exporter.FirstLine(10000);
    const std::size_t colon = started.rfind(':', started.find(','));
    ASSERT_NE(colon, std::string::npos) << started;
    const std::string exporterAddress =
        At(static_cast<std::uint16_t>(std::stoi(started.substr(colon + 1))));

    // The configuration that the README shows, with a second's interval to be quick.
    const std::uint16_t prometheusPort = FreeTcpPort();
    {
        std::ofstream config(work / "prometheus.yml");
        config << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
               << "scrape_configs:\n"
               << "  - job_name: a2s_targets\n"
               << "    static_configs:\n      - targets: ['" << exporterAddress << "']\n"
               << "  - job_name: a2s_probe\n    metrics_path: /probe\n"
               << "    static_configs:\n      - targets:\n";
        for (const auto& [kind, address] : servers) {
            config << "          - '" << address << "'\n";
        }
        config << "    relabel_configs:\n"
               << "      - source_labels: [__address__]\n        target_label: __param_target\n"
               << "      - source_labels: [__param_target]\n        target_label: instance\n"
               << "      - target_label: __address__\n        replacement: " << exporterAddress
               << "\n";
    }
    TChild prometheus({"/usr/bin/prometheus", "--config.file=" + (work / "prometheus.yml").string(),
                       "--storage.tsdb.path=" + (work / "data").string(),
                       "--web.listen-address=" + At(prometheusPort), "--log.level=warn"},
                      work / "prometheus.log");

    // Both jobs have scraped every server when a2s_up has ten series.
    TSeries byTarget, byInstance;
    const auto deadline = TClock::now() + std::chrono::seconds(60);
    while (TClock::now() < deadline) {
        byTarget = Query(prometheusPort, "a2s_up", "a2s_targets", "target");
        byInstance = Query(prometheusPort, "a2s_up", "a2s_probe", "instance");
        if (byTarget.size() == servers.size() && byInstance.size() == servers.size()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_EQ(byTarget.size(), servers.size())
        << "no scrape of the targets within 60 s; see " << (work / "prometheus.log");
    ASSERT_EQ(byInstance.size(), servers.size()) << "no probe scrape within 60 s";

    const TSeries playersByTarget = Query(prometheusPort, "a2s_players", "a2s_targets", "target");
    const TSeries playersByInstance = Query(prometheusPort, "a2s_players", "a2s_probe", "instance");
    const TSeries errors = Query(prometheusPort, "a2s_error", "a2s_targets", "code");
    for (const auto& [kind, address] : servers) {
        const bool up = kind != "silent" && kind != "refused";
        EXPECT_EQ(byTarget[address], up ? "1" : "0") << kind;
        EXPECT_EQ(byInstance[address], up ? "1" : "0") << kind;
        EXPECT_EQ(playersByTarget.count(address), up ? 1u : 0u) << kind;
        if (up) {
            EXPECT_EQ(playersByTarget.at(address), "3") << kind;
            EXPECT_EQ(playersByInstance.at(address), "3") << kind;
        }
    }
    EXPECT_EQ(errors.count("timeout"), 1u);
    EXPECT_EQ(errors.count("refused"), 1u);
    const TSeries names = Query(prometheusPort, "a2s_info", "a2s_targets", "name");
    EXPECT_EQ(names.count("Остреван сервер"), 1u) << "the Cyrillic name as UTF-8";
}

// The value of the one sample of `name` in a metrics text whose line starts with `name` and
// holds `labels`; none when there is no such line.
std::optional<double> SampleOf(const std::string& text, const std::string& name,
                               const std::string& labels = "") {
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (line.rfind(name, 0) == 0 && (line.size() > name.size()) &&
            (line[name.size()] == ' ' || line[name.size()] == '{') &&
            line.find(labels) != std::string::npos) {
            return std::stod(line.substr(line.rfind(' ') + 1));
        }
    }
    return std::nullopt;
}

// The exporter program's /probe of servers far away: the ping is each one's round trip after
// the re-sends, the answer's time is beside it, and a players question that failed says so
// while the server stays up.
TEST(ExporterProgram, FarServersHaveTheirTrueFigures) {
    const fs::path work =
        fs::temp_directory_path() / ("ostrevan-exporter-far-" + std::to_string(::getpid()));
    fs::create_directories(work);
    struct TCleanup {
        fs::path Path;
        ~TCleanup() { fs::remove_all(Path); }
    } cleanup{work};
    Fixture::TFixtureServe challenging;
    challenging.Info = MakeModernReply({});
    challenging.Challenge = true;  // and silent for players
    const TFixtureServer challenge(Fixture::Delayed(400, Fixture::Serve(challenging)));
    const TFixtureServer far(Fixture::Delayed(700, Fixture::Answer(MakeOldReply({}))));

    TChild exporter({OSTREVAN_EXPORTER_EXE, "--listen", "127.0.0.1:0", "--allow", "127.0.0.0/8",
                     "--timeout", "1", "--players"},
                    work / "exporter.log");
    const std::string started = exporter.FirstLine(10000);
    const std::size_t colon = started.rfind(':', started.find(','));
    ASSERT_NE(colon, std::string::npos) << started;
    const auto port = static_cast<std::uint16_t>(std::stoi(started.substr(colon + 1)));

    struct TCase {
        const TFixtureServer& Server;
        double Ping;
        double Answer;
    };
    for (const TCase& c : {TCase{challenge, 0.4, 0.8}, TCase{far, 0.7, 0.7}}) {
        const THttpAnswer answer = HttpGet(port, "/probe?target=" + At(c.Server.Port()), 10000);
        ASSERT_EQ(answer.Status, 200) << answer.Body;
        EXPECT_EQ(SampleOf(answer.Body, "a2s_up"), 1.0) << answer.Body;
        const std::optional<double> ping = SampleOf(answer.Body, "a2s_ping_seconds");
        ASSERT_TRUE(ping) << answer.Body;
        EXPECT_GE(*ping, c.Ping - 0.001) << answer.Body;
        EXPECT_LT(*ping, c.Ping + 0.1) << answer.Body;
        EXPECT_GE(SampleOf(answer.Body, "a2s_answer_seconds").value_or(0), c.Answer - 0.001)
            << answer.Body;
    }
    const THttpAnswer answer = HttpGet(port, "/probe?target=" + At(challenge.Port()), 10000);
    EXPECT_EQ(SampleOf(answer.Body, "a2s_question_error", "question=\"players\",code=\"timeout\""),
              1.0)
        << answer.Body;
}

}  // namespace
