// SPDX-License-Identifier: MIT
// Debian's Prometheus on 127.0.0.1 scrapes the exporter program both ways, as the monitoring page
// shows (it asks for OpenMetrics and gzip, and gets both):
// the targets file through /metrics, and /probe with relabelling. Its HTTP API must then hold
// a2s_up and a2s_players of six fixture servers (see the suite below), and every query of the
// shipped Grafana dashboard must return series. Prometheus is configured to scrape only the
// exporter on 127.0.0.1 and to contact nothing else (no alerting, no remote storage, no discovery).
// And the exporter program's own figures for servers far away.
#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ExporterProcess.h"
#include "HttpClient.h"
#include "TestBcrypt.h"
#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"

namespace {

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

// A query's text as a URL's query value: every byte but the unreserved ones percent-encoded.
std::string UrlEncoded(const std::string& text) {
    std::string out;
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Every series a query returns, as its labels: none when the query fails.
std::vector<nlohmann::json> QueryResult(std::uint16_t prometheus, const std::string& query) {
    const THttpAnswer answer =
        HttpGet(prometheus, "/api/v1/query?query=" + UrlEncoded(query), 5000);
    if (answer.Status != 200) {
        return {};
    }
    const nlohmann::json reply = nlohmann::json::parse(answer.Body, nullptr, false);
    if (reply.is_discarded() || !reply.contains("data")) {
        return {};
    }
    std::vector<nlohmann::json> series;
    for (const nlohmann::json& result : reply["data"]["result"]) {
        series.push_back(result);
    }
    return series;
}

TSeries Query(std::uint16_t prometheus, const std::string& query, const std::string& job,
              const std::string& label) {
    TSeries series;
    for (const nlohmann::json& result : QueryResult(prometheus, query)) {
        const nlohmann::json& metric = result["metric"];
        if (metric.value("job", "") == job && metric.contains(label)) {
            series[metric[label].get<std::string>()] = result["value"][1].get<std::string>();
        }
    }
    return series;
}

// Debian's Prometheus scraping the exporter both ways, as docs/monitoring.md shows, over six
// fixture servers: one that answers, one silent, one refused, one split, one with a Cyrillic
// name, and one whose players question stays unanswered. Started once for the suite: every test
// reads the same scrapes.
class PrometheusScrapes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { scraped_ = new TScraped(); }
    static void TearDownTestSuite() {
        delete scraped_;
        scraped_ = nullptr;
    }

    struct TScraped {
        TScraped();
        fs::path Work =
            fs::temp_directory_path() / ("ostrevan-prometheus-test-" + std::to_string(::getpid()));
        struct TCleanup {
            fs::path Path;
            ~TCleanup() { fs::remove_all(Path); }
        } Cleanup{Work};
        TFixtureServer Answering{Fixture::Answer(MakeOldReply({}))};
        TFixtureServer Silent{Fixture::Silent()};
        std::uint16_t Refused = UnusedLoopbackPort();
        TFixtureServer Split{SplitServer()};
        TFixtureServer Cyrillic{Fixture::Answer(CyrillicReply())};
        TFixtureServer NoPlayers{ChallengeWithoutPlayers()};
        std::map<std::string, std::string> Servers;
        std::unique_ptr<TChild> Exporter;
        std::unique_ptr<TChild> PrometheusServer;
        std::uint16_t PrometheusPort = 0;
        std::string Failure;  // why the scrapes never came, if they did not
    };
    static TScraped* scraped_;

    void SetUp() override { ASSERT_TRUE(scraped_->Failure.empty()) << scraped_->Failure; }

    static TFixtureScript ChallengeWithoutPlayers() {
        Fixture::TFixtureServe challenging;
        challenging.Info = MakeModernReply({});
        challenging.Challenge = true;  // and silent for players
        return Fixture::Serve(challenging);
    }
};

PrometheusScrapes::TScraped* PrometheusScrapes::scraped_ = nullptr;

PrometheusScrapes::TScraped::TScraped() {
    fs::create_directories(Work);
    Servers = {{"answering", At(Answering.Port())},
               {"silent", At(Silent.Port())},
               {"refused", At(Refused)},
               {"split", At(Split.Port())},
               {"cyrillic", At(Cyrillic.Port())},
               {"no players", At(NoPlayers.Port())}};
    {
        std::ofstream targets(Work / "targets.txt");
        for (const auto& [kind, address] : Servers) {
            targets << address << "  # " << kind << "\n";
        }
    }

    Exporter = std::make_unique<TChild>(
        std::vector<std::string>{OSTREVAN_EXPORTER_EXE, "--listen", "127.0.0.1:0", "--allow",
                                 "127.0.0.0/8", "--targets", (Work / "targets.txt").string(),
                                 "--timeout", "0.5", "--players"},
        Work / "exporter.log");
    const std::string started = Exporter->FirstLine(10000);
    const std::size_t colon = started.rfind(':', started.find(','));
    if (colon == std::string::npos) {
        Failure = "the exporter did not start: " + started;
        return;
    }
    const std::string exporterAddress =
        At(static_cast<std::uint16_t>(std::stoi(started.substr(colon + 1))));

    // The configuration that the monitoring page shows, with a second's interval to be quick.
    PrometheusPort = FreeTcpPort();
    {
        std::ofstream config(Work / "prometheus.yml");
        config << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
               << "scrape_configs:\n"
               << "  - job_name: a2s_targets\n"
               << "    static_configs:\n      - targets: ['" << exporterAddress << "']\n"
               << "  - job_name: a2s_probe\n    metrics_path: /probe\n"
               << "    static_configs:\n      - targets:\n";
        for (const auto& [kind, address] : Servers) {
            config << "          - '" << address << "'\n";
        }
        config << "    relabel_configs:\n"
               << "      - source_labels: [__address__]\n        target_label: __param_target\n"
               << "      - source_labels: [__param_target]\n        target_label: instance\n"
               << "      - source_labels: [__param_target]\n        target_label: target\n"
               << "      - target_label: __address__\n        replacement: " << exporterAddress
               << "\n";
    }
    PrometheusServer = std::make_unique<TChild>(
        std::vector<std::string>{"/usr/bin/prometheus",
                                 "--config.file=" + (Work / "prometheus.yml").string(),
                                 "--storage.tsdb.path=" + (Work / "data").string(),
                                 "--web.listen-address=" + At(PrometheusPort), "--log.level=warn"},
        Work / "prometheus.log");

    // Both jobs have scraped every server when a2s_up has twelve series.
    const auto deadline = TClock::now() + std::chrono::seconds(60);
    while (TClock::now() < deadline) {
        if (Query(PrometheusPort, "a2s_up", "a2s_targets", "target").size() == Servers.size() &&
            Query(PrometheusPort, "a2s_up", "a2s_probe", "instance").size() == Servers.size()) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    Failure = "no scrape of both jobs within 60 s; see " + (Work / "prometheus.log").string();
}

TEST_F(PrometheusScrapes, ScrapeTheExporterBothWays) {
    const std::uint16_t port = scraped_->PrometheusPort;
    const TSeries byTarget = Query(port, "a2s_up", "a2s_targets", "target");
    const TSeries byInstance = Query(port, "a2s_up", "a2s_probe", "instance");
    const TSeries playersByTarget = Query(port, "a2s_players", "a2s_targets", "target");
    const TSeries playersByInstance = Query(port, "a2s_players", "a2s_probe", "instance");
    const TSeries errors = Query(port, "a2s_error", "a2s_targets", "code");
    for (const auto& [kind, address] : scraped_->Servers) {
        const bool up = kind != "silent" && kind != "refused";
        EXPECT_EQ(byTarget.at(address), up ? "1" : "0") << kind;
        EXPECT_EQ(byInstance.at(address), up ? "1" : "0") << kind;
        EXPECT_EQ(playersByTarget.count(address), up ? 1u : 0u) << kind;
        if (up) {
            EXPECT_EQ(playersByTarget.at(address), "3") << kind;
            EXPECT_EQ(playersByInstance.at(address), "3") << kind;
        }
    }
    EXPECT_EQ(errors.count("timeout"), 1u);
    EXPECT_EQ(errors.count("refused"), 1u);
    const TSeries names = Query(port, "a2s_info", "a2s_targets", "name");
    EXPECT_EQ(names.count("Остреван сервер"), 1u) << "the Cyrillic name as UTF-8";
    // Both ways label a server's series `target` with the server as its list writes it.
    EXPECT_EQ(Query(port, "a2s_up", "a2s_probe", "target"), byInstance);
}

// Every query of the shipped Grafana dashboard, its variables filled in as Grafana fills them
// ("All" for the game server), returns series from these scrapes: a panel whose query names a
// metric or a label that the exporter does not write would stay empty for its users. Its
// variable for the game server lists every server, from both jobs.
TEST_F(PrometheusScrapes, EveryDashboardQueryReturnsSeries) {
    std::ifstream file(OSTREVAN_DASHBOARD);
    const nlohmann::json dashboard = nlohmann::json::parse(file, nullptr, false);
    ASSERT_FALSE(dashboard.is_discarded()) << OSTREVAN_DASHBOARD << " is no JSON";
    const auto filled = [](std::string expr) {
        for (const auto& [variable, value] :
             {std::pair{"$target", ".*"}, {"$__rate_interval", "10s"}}) {
            for (std::size_t at; (at = expr.find(variable)) != std::string::npos;) {
                expr.replace(at, std::strlen(variable), value);
            }
        }
        return expr;
    };
    std::vector<std::pair<std::string, std::string>> queries;  // panel title, query
    for (const nlohmann::json& panel : dashboard.at("panels")) {
        ASSERT_FALSE(panel.contains("panels")) << "a row holds panels: they belong at the top";
        ASSERT_FALSE(panel.value("targets", nlohmann::json::array()).empty())
            << panel.value("title", "") << " has no query";
        for (const nlohmann::json& target : panel.at("targets")) {
            queries.emplace_back(panel.at("title"), filled(target.at("expr")));
        }
    }
    ASSERT_GE(queries.size(), 6u);
    // Rates need two scrapes in their window, and a failed players question the batch after the
    // first: each query gets until the deadline to have its series.
    const auto deadline = TClock::now() + std::chrono::seconds(30);
    for (const auto& [title, query] : queries) {
        std::vector<nlohmann::json> series;
        while ((series = QueryResult(scraped_->PrometheusPort, query)).empty() &&
               TClock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        EXPECT_FALSE(series.empty()) << title << ": " << query;
        std::cout << "[ query    ] " << title << ": " << query << " -> " << series.size()
                  << " series\n";
    }

    // label_values(a2s_up, target): the game servers, each once.
    std::set<std::string> listed;
    for (const nlohmann::json& variable : dashboard.at("templating").at("list")) {
        if (variable.at("name") == "target") {
            EXPECT_EQ(variable.at("definition"), "label_values(a2s_up, target)");
            for (const nlohmann::json& series :
                 QueryResult(scraped_->PrometheusPort, "count by (target) (a2s_up)")) {
                listed.insert(series["metric"]["target"].get<std::string>());
                EXPECT_EQ(series["value"][1], "2") << series.dump() << ": one a job";
            }
        }
    }
    std::set<std::string> servers;
    for (const auto& [kind, address] : scraped_->Servers) {
        servers.insert(address);
    }
    EXPECT_EQ(listed, servers);
}

// An exporter program on a port the system picks: its address once it listens, empty if it did
// not start.
std::string StartExporter(std::unique_ptr<TChild>& child, const fs::path& log) {
    child = std::make_unique<TChild>(
        std::vector<std::string>{OSTREVAN_EXPORTER_EXE, "--listen", "127.0.0.1:0", "--allow",
                                 "127.0.0.0/8", "--timeout", "0.5"},
        log);
    const std::string started = child->FirstLine(10000);
    const std::size_t colon = started.rfind(':', started.find(','));
    if (colon == std::string::npos) {
        return "";
    }
    return At(static_cast<std::uint16_t>(std::stoi(started.substr(colon + 1))));
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
}

// The monitoring page's recipe for spreading servers over two Prometheus servers, run as written:
// both read one list of 40 servers, each keeps its half by the hash and sends it to its own two
// exporters. Together they must scrape every server exactly once, none routed to no exporter
// (a scrape of the game server's own address, which fails), and every exporter must get some.
TEST(PrometheusSharding, TwoServersScrapeEveryTargetOnce) {
    const fs::path work =
        fs::temp_directory_path() / ("ostrevan-sharding-test-" + std::to_string(::getpid()));
    fs::create_directories(work);
    struct TCleanup {
        fs::path Path;
        ~TCleanup() { fs::remove_all(Path); }
    } cleanup{work};

    // The recipe: the yaml block after "Prometheus server 0 of 2".
    std::ifstream page(OSTREVAN_MONITORING_PAGE);
    std::stringstream text;
    text << page.rdbuf();
    const std::string whole = text.str();
    const std::size_t named = whole.find("Prometheus server 0 of 2");
    ASSERT_NE(named, std::string::npos) << "no sharding recipe in " << OSTREVAN_MONITORING_PAGE;
    const std::size_t open = whole.find("```yaml\n", named);
    ASSERT_NE(open, std::string::npos);
    const std::size_t close = whole.find("```", open + 8);
    const std::string recipe = whole.substr(open + 8, close - open - 8);
    for (const char* expected : {"/etc/prometheus/game-servers.yml", "exporter-a.example:9917",
                                 "exporter-b.example:9917", "regex: '0|1'"}) {
        ASSERT_NE(recipe.find(expected), std::string::npos) << expected << " in\n" << recipe;
    }

    constexpr std::size_t kServers = 40;  // no shard of four is then empty, but by 1 in 2000
    std::vector<std::unique_ptr<TFixtureServer>> servers;
    std::set<std::string> addresses;
    {
        std::ofstream list(work / "game-servers.yml");
        list << "- targets:\n";
        for (std::size_t i = 0; i < kServers; ++i) {
            servers.push_back(std::make_unique<TFixtureServer>(Fixture::Answer(MakeOldReply({}))));
            addresses.insert(At(servers.back()->Port()));
            list << "    - '" << At(servers.back()->Port()) << "'\n";
        }
    }

    std::unique_ptr<TChild> exporters[2][2];
    std::string exporterAddresses[2][2];
    std::uint16_t prometheusPorts[2];
    std::unique_ptr<TChild> prometheus[2];
    for (int p = 0; p < 2; ++p) {
        for (int e = 0; e < 2; ++e) {
            exporterAddresses[p][e] = StartExporter(
                exporters[p][e], work / ("exporter-" + std::to_string(p) + std::to_string(e)));
            ASSERT_FALSE(exporterAddresses[p][e].empty()) << "exporter did not start";
        }
        std::string config = recipe;
        ReplaceAll(config, "/etc/prometheus/game-servers.yml",
                   (work / "game-servers.yml").string());
        ReplaceAll(config, "exporter-a.example:9917", exporterAddresses[p][0]);
        ReplaceAll(config, "exporter-b.example:9917", exporterAddresses[p][1]);
        if (p == 1) {
            ReplaceAll(config, "regex: '0|1'", "regex: '2|3'");  // as its comment says
        }
        const fs::path file = work / ("prometheus-" + std::to_string(p) + ".yml");
        std::ofstream(file) << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                            << "scrape_configs:\n"
                            << config;
        prometheusPorts[p] = FreeTcpPort();
        prometheus[p] = std::make_unique<TChild>(
            std::vector<std::string>{
                "/usr/bin/prometheus", "--config.file=" + file.string(),
                "--storage.tsdb.path=" + (work / ("data-" + std::to_string(p))).string(),
                "--web.listen-address=" + At(prometheusPorts[p]), "--log.level=warn"},
            work / ("prometheus-" + std::to_string(p) + ".log"));
    }

    // Each one's targets: the scrapes that were kept (up), and their game servers (a2s_up).
    std::vector<nlohmann::json> up[2], answered[2];
    const auto deadline = TClock::now() + std::chrono::seconds(60);
    while (TClock::now() < deadline) {
        for (int p = 0; p < 2; ++p) {
            up[p] = QueryResult(prometheusPorts[p], "up{job=\"a2s_probe\"}");
            answered[p] = QueryResult(prometheusPorts[p], "a2s_up{job=\"a2s_probe\"}");
        }
        if (up[0].size() + up[1].size() >= kServers &&
            answered[0].size() + answered[1].size() >= kServers) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    std::map<std::string, int> scrapedBy;
    for (int p = 0; p < 2; ++p) {
        for (const nlohmann::json& series : up[p]) {
            EXPECT_EQ(series["value"][1], "1") << "Prometheus " << p << ": " << series.dump();
        }
        for (const nlohmann::json& series : answered[p]) {
            const std::string target = series["metric"].value("target", "");
            EXPECT_TRUE(addresses.count(target)) << series.dump();
            EXPECT_EQ(scrapedBy.count(target), 0u) << target << " scraped by both";
            scrapedBy[target] = p;
            EXPECT_EQ(series["value"][1], "1") << series.dump();
        }
    }
    EXPECT_EQ(scrapedBy.size(), kServers) << "see " << work;
    EXPECT_EQ(up[0].size() + up[1].size(), kServers) << "a target scraped twice, or not at all";

    // Every exporter asked some of the servers, and only through /probe.
    for (int p = 0; p < 2; ++p) {
        for (int e = 0; e < 2; ++e) {
            const std::string& address = exporterAddresses[p][e];
            const THttpAnswer metrics = HttpGet(
                static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))),
                "/metrics", 5000);
            EXPECT_GT(SampleOf(metrics.Body, "ostrevan_exporter_servers_asked_total").value_or(0),
                      0.0)
                << "exporter " << e << " of Prometheus " << p << " asked nothing";
        }
    }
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

// The exporter behind TLS (a certificate made now with openssl) and a user, scraped by the real
// Prometheus with tls_config and basic_auth: with the right password it has every series, with a
// wrong one it is down with 401.
TEST(Prometheus, ScrapesOverTlsWithAUser) {
    const TWorkFolder work("ostrevan-prometheus-tls");
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        (work.Path / "exporter.key").string() + "' -out '" + (work.Path / "exporter.crt").string() +
        "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ofstream(work.Path / "web.yml")
        << "tls_server_config:\n  cert_file: exporter.crt\n  key_file: exporter.key\n"
        << "basic_auth_users:\n  prometheus: " << TestBcrypt("right horse") << "\n";
    const TFixtureServer answering(Fixture::Answer(MakeOldReply({})));
    std::ofstream(work.Path / "targets.txt") << At(answering.Port()) << "\n";

    TChild exporter(
        {OSTREVAN_EXPORTER_EXE, "--web.listen-address", "127.0.0.1:0", "--web.config.file",
         (work.Path / "web.yml").string(), "-f", (work.Path / "targets.txt").string()},
        work.Path / "exporter.log");
    const std::uint16_t port = StartedPort(exporter);
    const std::string address = At(port);
    EXPECT_NE(HttpGet(port, "/metrics", 2000).Status, 200)
        << "plain HTTP gets no answer from a TLS listener";

    const std::uint16_t prometheusPort = FreeTcpPort();
    {
        std::ofstream config(work.Path / "prometheus.yml");
        config << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n";
        for (const auto& [job, password] : std::vector<std::pair<std::string, std::string>>{
                 {"right", "right horse"}, {"wrong", "wrong horse"}}) {
            config << "  - job_name: " << job << "\n    scheme: https\n"
                   << "    tls_config:\n      ca_file: " << (work.Path / "exporter.crt").string()
                   << "\n    basic_auth:\n      username: prometheus\n      password: '" << password
                   << "'\n    static_configs:\n      - targets: ['" << address << "']\n";
        }
    }
    TChild prometheus(
        {"/usr/bin/prometheus", "--config.file=" + (work.Path / "prometheus.yml").string(),
         "--storage.tsdb.path=" + (work.Path / "data").string(),
         "--web.listen-address=" + At(prometheusPort), "--log.level=warn"},
        work.Path / "prometheus.log");
    TSeries up, served;
    const auto deadline = TClock::now() + std::chrono::seconds(60);
    while (TClock::now() < deadline) {
        up = Query(prometheusPort, "up", "right", "job");
        const TSeries wrong = Query(prometheusPort, "up", "wrong", "job");
        served = Query(prometheusPort, "a2s_up", "right", "target");
        up.insert(wrong.begin(), wrong.end());
        if (up.size() == 2 && served.size() == 1) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(up["right"], "1") << FileText(work.Path / "prometheus.log");
    EXPECT_EQ(up["wrong"], "0");
    EXPECT_EQ(served[At(answering.Port())], "1");
    const THttpAnswer targets = HttpGet(prometheusPort, "/api/v1/targets", 5000);
    EXPECT_NE(targets.Body.find("401"), std::string::npos) << targets.Body;
    const TSeries build = Query(prometheusPort, "ostrevan_exporter_build_info", "right", "version");
    EXPECT_EQ(build.size(), 1u);
    EXPECT_EQ(Query(prometheusPort, "process_resident_memory_bytes", "right", "job").size(), 1u);
}

TEST(ExporterProgram, BadStartingFilesStopItWithAClearError) {
    const TWorkFolder work("ostrevan-exporter-bad-start");
    std::ofstream(work.Path / "web.yml") << "basic_auth_users:\n  prometheus: REPLACE-ME\n";
    // A certificate and a key that is not its own.
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
        "-days 2 -subj /CN=127.0.0.1 -keyout '";
    for (const char* name : {"one", "two"}) {
        const std::string command = make + (work.Path / name).string() + ".key' -out '" +
                                    (work.Path / name).string() + ".crt' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::ofstream(work.Path / "mismatched.yml")
        << "tls_server_config:\n  cert_file: one.crt\n  key_file: two.key\n";
    struct TCase {
        const char* Name;
        std::vector<std::string> Args;
        const char* Says;
    };
    for (const TCase& c : std::vector<TCase>{
             {"TargetsFolder", {"-f", work.Path.string()}, "is a directory"},
             {"BadWebConfig",
              {"--web.config.file", (work.Path / "web.yml").string()},
              "not a bcrypt hash"},
             {"KeyOfAnotherCertificate",
              {"--web.config.file", (work.Path / "mismatched.yml").string()},
              "is not the key of the certificate"},
             {"MissingWebConfig",
              {"--web.config.file", (work.Path / "none.yml").string()},
              "cannot read"},
         }) {
        std::vector<std::string> args = {OSTREVAN_EXPORTER_EXE, "--web.listen-address",
                                         "127.0.0.1:0"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        TChild exporter(args, work.Path / "exporter.log");
        EXPECT_EQ(exporter.WaitExit(10000), 2) << c.Name;
        const std::string log = FileText(work.Path / "exporter.log");
        EXPECT_NE(log.find("level=error"), std::string::npos) << c.Name << ": " << log;
        EXPECT_NE(log.find(c.Says), std::string::npos) << c.Name << ": " << log;
    }
}

// With descriptors for nothing but its own (ulimit -n 8: the standard three, the listening
// socket, the event loop's three (epoll, its wake-up, its timer), which the probes share, and
// this client's connection), a probe whose socket cannot be made is answered 500, and the program
// serves on and stops with status 0. Not in a sanitized build: its check of dynamic types makes a
// pipe for each object it looks at, and with no descriptor left it takes every object for a bad one
// and ends the program.
TEST(ExporterProgram, AProbeWithoutASocketIsAnAnswer) {
    if (OSTREVAN_SANITIZED) {
        GTEST_SKIP() << "the sanitizers need descriptors of their own";
    }
    const TWorkFolder work("ostrevan-exporter-no-socket");
    const TFixtureServer answering(Fixture::Answer(MakeOldReply({})));
    TChild exporter({"/bin/sh", "-c", "ulimit -n 8 && exec \"$0\" \"$@\"", OSTREVAN_EXPORTER_EXE,
                     "--web.listen-address", "127.0.0.1:0", "--allow", "127.0.0.0/8"},
                    work.Path / "exporter.log");
    const std::uint16_t port = StartedPort(exporter);
    const THttpAnswer probe = HttpGet(port, "/probe?target=" + At(answering.Port()), 5000);
    EXPECT_EQ(probe.Status, 500) << probe.Body;
    EXPECT_EQ(HttpGet(port, "/-/healthy", 5000).Status, 200);
    exporter.Signal(SIGTERM);
    EXPECT_EQ(exporter.WaitExit(10000), 0);
}

// With descriptors for a dozen connections (ulimit -n 20), thirty idle clients leave none for
// the next: the accept that fails is logged and counted, idle connections are shed, and accepting
// resumes, so an honest client is answered. At debug, each request is a line of the log.
TEST(ExporterProgram, RunningOutOfDescriptorsShedsIdleConnections) {
    if (OSTREVAN_SANITIZED) {
        GTEST_SKIP() << "the sanitizers need descriptors of their own";
    }
    const TWorkFolder work("ostrevan-exporter-descriptors");
    TChild exporter({"/bin/sh", "-c", "ulimit -n 20 && exec \"$0\" \"$@\"", OSTREVAN_EXPORTER_EXE,
                     "--web.listen-address", "127.0.0.1:0", "--log.level", "debug"},
                    work.Path / "exporter.log");
    const std::uint16_t port = StartedPort(exporter);
    std::vector<std::unique_ptr<THttpConnection>> idle;
    idle.reserve(30);
    for (int i = 0; i < 30; ++i) {
        idle.push_back(std::make_unique<THttpConnection>(port, "127.0.0.2"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const THttpAnswer answer = HttpGet(port, "/-/healthy", 5000);
    EXPECT_EQ(answer.Status, 200) << answer.Body;
    const std::string log = FileText(work.Path / "exporter.log");
    EXPECT_NE(log.find("reason=descriptors"), std::string::npos) << log;
    EXPECT_NE(log.find("err=\"accept: too many open files\""), std::string::npos) << log;
    EXPECT_NE(log.find("msg=request method=GET path=/-/healthy status=200"), std::string::npos)
        << log;
    exporter.Signal(SIGTERM);
    EXPECT_EQ(exporter.WaitExit(10000), 0);
}

// SIGHUP reads the targets file again (a bad one changes nothing), and SIGTERM during a scrape
// lets it finish whole before the program ends with status 0.
TEST(ExporterProgram, ReloadsOnSighupAndStopsCleanly) {
    const TWorkFolder work("ostrevan-exporter-lifecycle");
    const TFixtureServer first(Fixture::Answer(MakeOldReply({})));
    const TFixtureServer second(Fixture::Answer(MakeOldReply({})));
    const TFixtureServer silent(Fixture::Silent());
    const fs::path list = work.Path / "targets.txt";
    std::ofstream(list) << At(first.Port()) << "\n";
    TChild exporter({OSTREVAN_EXPORTER_EXE, "--web.listen-address", "127.0.0.1:0", "-f",
                     list.string(), "--min-interval", "0.001", "--timeout", "1.5"},
                    work.Path / "exporter.log");
    const std::uint16_t port = StartedPort(exporter);
    const auto upOf = [](const TFixtureServer& server) {
        return "a2s_up{target=\"" + At(server.Port()) + "\"} 1";
    };
    // Reloads only as SIGHUP comes: each is seen in the reload metric.
    const auto reloadedTo = [&](const char* successful) {
        const auto deadline = TClock::now() + std::chrono::seconds(10);
        THttpAnswer answer;
        while (TClock::now() < deadline) {
            answer = HttpGet(port, "/metrics", 5000);
            if (SampleOf(answer.Body, "ostrevan_exporter_config_last_reload_successful") ==
                    std::stod(successful) &&
                (answer.Body.find(upOf(second)) != std::string::npos) ==
                    (std::string(successful) == "1")) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return answer;
    };
    std::ofstream(list, std::ios::trunc) << At(second.Port()) << "\n127.0.0.1:70000\n";
    exporter.Signal(SIGHUP);
    const THttpAnswer bad = reloadedTo("0");
    EXPECT_EQ(SampleOf(bad.Body, "ostrevan_exporter_config_last_reload_successful"), 0.0);
    EXPECT_NE(bad.Body.find(upOf(first)), std::string::npos) << "the old list keeps serving";
    EXPECT_NE(FileText(work.Path / "exporter.log").find("reload failed"), std::string::npos);

    std::ofstream(list, std::ios::trunc) << At(first.Port()) << "\n"
                                         << At(second.Port()) << "\n"
                                         << At(silent.Port()) << "\n";
    exporter.Signal(SIGHUP);
    const THttpAnswer good = reloadedTo("1");
    EXPECT_EQ(SampleOf(good.Body, "ostrevan_exporter_config_last_reload_successful"), 1.0);
    EXPECT_NE(good.Body.find(upOf(second)), std::string::npos) << good.Body;

    // A scrape waits 1.5 s for the silent server; SIGTERM comes in the middle of it.
    THttpAnswer during;
    std::thread scrape([&] { during = HttpGet(port, "/metrics", 10000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    exporter.Signal(SIGTERM);
    scrape.join();
    EXPECT_EQ(exporter.WaitExit(10000), 0);
    EXPECT_EQ(during.Status, 200);
    EXPECT_NE(
        during.Body.find("a2s_error{target=\"" + At(silent.Port()) + "\",code=\"timeout\"} 1"),
        std::string::npos)
        << "a whole answer: " << during.Body;
    EXPECT_EQ(HttpGet(port, "/-/healthy", 1000).Status, 0) << "no longer listening";
}

}  // namespace
