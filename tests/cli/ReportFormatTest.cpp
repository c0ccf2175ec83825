// SPDX-License-Identifier: MIT
// Each output form of one report, from decoded replies: no network.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CliTestSupport.h"
#include "cli/CliTable.h"
#include "cli/ReportFormat.h"
#include "cli/ReportWriter.h"

namespace {

using nlohmann::json;

// The program name goes in front and one address at the end, so a caller passes only the options
// under test. A failed parse marks the test failed and prints the parser's text, then default
// options are returned, since EXPECT_TRUE does not stop the test.
TCliOptions OptionsOf(std::vector<std::string> args) {
    args.insert(args.begin(), "ostrevan-query");
    args.emplace_back("127.0.0.1");
    TCliParse parse = ParseCliOptions(args);
    EXPECT_TRUE(parse.Options) << parse.Text;
    return parse.Options.value_or(TCliOptions{});
}

std::shared_ptr<const TBatchOutcome> AnsweredWith(std::string_view reply,
                                                  std::optional<std::chrono::nanoseconds> ping,
                                                  unsigned sends = 1) {
    auto outcome = std::make_shared<TBatchOutcome>();
    outcome->Address = TSocketAddr{TIpAddress(0x7F000001), 27015};
    outcome->Info = TQueryResult::Answered(reply, ping, sends);
    return outcome;
}

// Port 27016 keeps this server's address apart from the answered one's, and above it when sorted
// by address.
std::shared_ptr<const TBatchOutcome> Refused() {
    auto outcome = std::make_shared<TBatchOutcome>();
    outcome->Address = TSocketAddr{TIpAddress(0x7F000001), 27016};
    outcome->Info = TQueryResult::Failed(TQueryFailure::Refused);
    return outcome;
}

// Takes the steps of a whole print in one string: the header once, then each report in the given
// order. The header call is made for JSON too, where the expected lines show that it adds nothing.
std::string Formatted(const TCliOptions& options, const std::vector<TServerReport>& reports) {
    const std::unique_ptr<TReportFormat> format = MakeReportFormat(options);
    std::string out;
    format->AppendHeader(out);
    for (const TServerReport& report : reports) {
        format->Append(out, report);
    }
    return out;
}

// The default ping is zero microseconds, which still arrives as a ping that is present, not as a
// missing one.
TServerReport Named(const std::string& name, std::chrono::microseconds ping = {}) {
    TFixtureInfo info;
    info.Name = name;
    return DecodeOutcome("127.0.0.1", AnsweredWith(MakeOldReply(info), ping));
}

// One answered server and one refused, in each form with the same fields.
struct TFormatCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::string> Lines;
};

// GoogleTest finds this by argument lookup and prints the case's name in messages, where it would
// otherwise dump the struct's raw bytes.
void PrintTo(const TFormatCase& c, std::ostream* os) {
    *os << c.Name;
}

class FormatTable : public ::testing::TestWithParam<TFormatCase> {};

TEST_P(FormatTable, Prints) {
    const TFormatCase& c = GetParam();
    // The name holds a comma and quotes on purpose: CSV must wrap it and double the quotes, while
    // TSV leaves it as it is. 1250 microseconds must print as 1.25 ms.
    const std::vector<TServerReport> reports = {Named("A, \"B\"", std::chrono::microseconds(1250)),
                                                DecodeOutcome("127.0.0.1:27016", Refused())};
    EXPECT_EQ(Lines(Formatted(OptionsOf(c.Args), reports)), c.Lines);
}

// The CSV header repeats this text exactly, so a change here must be made in the expected CSV and
// TSV lines as well.
const char* kFields = "target,name,bots,password,server_type,ping_ms,error";

// In CSV the refused row has its target, five empty cells and the error. In the table the columns
// before the error are 33, 4, 6 and 8 characters wide with two spaces after each, and 51 + 8 gives
// the 59 blanks. JSON drops absent keys, ping_ms included, but keeps ping_from and answered_ms as
// null.
INSTANTIATE_TEST_SUITE_P(
    Forms, FormatTable,
    ::testing::Values(
        TFormatCase{
            "Csv",
            {"--format", "csv", "--fields", kFields},
            {"target,name,bots,password,server_type,ping_ms,error",
             "127.0.0.1,\"A, \"\"B\"\"\",0,false,dedicated,1.25,", "127.0.0.1:27016,,,,,,refused"}},
        TFormatCase{"Tsv",
                    {"--format", "tsv", "--fields", kFields},
                    {"target\tname\tbots\tpassword\tserver_type\tping_ms\terror",
                     "127.0.0.1\tA, \"B\"\t0\tfalse\tdedicated\t1.25\t",
                     "127.0.0.1:27016\t\t\t\t\t\trefused"}},
        TFormatCase{"Table",
                    {"--format", "table", "--fields", "name,bots,password,ping_ms,error"},
                    {"Название                           Боты  Пароль  Пинг, мс  Ошибка",
                     "A, \"B\"                                0  нет         1.25",
                     std::string(59, ' ') + "refused"}},
        TFormatCase{"JsonLeavesOutWhatIsAbsentButTheTimings",
                    {"-j"},
                    {"{\"target\":\"127.0.0.1\",\"address\":\"127.0.0.1:27015\",\"ping_ms\":1.25,"
                     "\"ping_from\":\"answer\",\"sends\":1,\"answered_ms\":1.25,"
                     "\"reply_type\":\"m\",\"server_address\":\"127.0.0.1:27015\","
                     "\"protocol\":47,"
                     "\"name\":\"A, \\\"B\\\"\",\"map\":\"de_dust2\",\"folder\":\"cstrike\","
                     "\"game\":\"Counter-Strike\",\"players\":3,\"max_players\":16,\"bots\":0,"
                     "\"server_type\":\"dedicated\",\"environment\":\"linux\",\"password\":false,"
                     "\"is_mod\":false,\"anti_cheat\":true}",
                     "{\"target\":\"127.0.0.1:27016\",\"address\":\"127.0.0.1:27016\",\"error\":{"
                     "\"code\":\"refused\",\"message\":\"порт сервера закрыт\"},"
                     "\"ping_from\":null,\"answered_ms\":null}"}}),
    [](const ::testing::TestParamInfo<TFormatCase>& row) { return std::string(row.param.Name); });

// The ellipsis counts towards the width: "abcdef" at 5 keeps four letters and adds one sign.
// "Остр" is 4 characters in 8 bytes, so a count of bytes would cut it although it fits exactly.
TEST(TableCell, CutsByCharactersWithAnEllipsis) {
    const std::tuple<const char*, std::size_t, bool, const char*> cases[] = {
        {"abc", 5, false, "abc  "},    {"abc", 5, true, "  abc"},
        {"abcdef", 5, false, "abcd…"}, {"Остреван", 5, false, "Остр…"},  // characters, not bytes
        {"Остр", 4, false, "Остр"},
    };
    for (const auto& [text, width, right, expected] : cases) {
        // A fresh string for each case, because AppendCell adds to what is already there.
        std::string out;
        AppendCell(out, text, width, right);
        EXPECT_EQ(out, expected) << text;
    }
}

// Text from outside cannot break a line of the delimited forms.
TEST(DelimitedForms, ValuesCannotSplitALine) {
    // The tab would start a new TSV column and the newline a new row in either form. Both come out
    // as spaces, and the CSV cell then needs no quotes.
    const TServerReport report = DecodeOutcome("a\tb\nc", Refused());
    EXPECT_EQ(Lines(Formatted(OptionsOf({"--format", "tsv", "--fields", "target"}), {report})),
              (std::vector<std::string>{"target", "a b c"}));
    EXPECT_EQ(Lines(Formatted(OptionsOf({"--format", "csv", "--fields", "target"}), {report})),
              (std::vector<std::string>{"target", "a b c"}));
}

// Every decoded field reaches the text report and the JSON: a reply with all of them set, its
// request sent twice (so with no ping).
TEST(ReportForms, EveryFieldShowsInTextAndJson) {
    TServerReport report =
        DecodeOutcome("127.0.0.1", AnsweredWith(MakeOldReply({}), std::nullopt, 2));
    // A reference into the report, so the values set below change the report that is printed. It
    // relies on the answered reply having decoded, as Info is dereferenced unchecked.
    TServerInfo& info = *report.Info;
    info.AppId = 2400;
    info.AppIdField = 2400;
    info.Version = "1.0";
    info.ModInfo = TModInfo{"http://mod", "http://mod/get", 2, 1000, 1, 1};
    info.Mod = 1;
    info.Ship = TShipData{1, 2, 3};
    info.ExtraDataFlag = 0xF1;
    info.GamePort = 27099;
    // Odd and above 2^53, so a double cannot hold it: a detour through floating point would turn
    // the final 1 into 0 and fail the checks below.
    info.SteamId = 90000000000000001ULL;
    info.RelayPort = 27020;
    info.RelayName = "tv";
    info.Keywords = "secure";
    info.GameId = 2400;
    // The game's own fields, as a DayZ server's rules leave them.
    report.Game = GameByShortName("dayz");
    TBohemiaBlob blob;
    blob.Mods = {{"Namalsk Island", 2289456201, 0x5F7C8B9A, false, 4, 0x00}};
    report.Bohemia.emplace();
    report.Bohemia->Form = TBohemiaForm::DayZ;
    report.Bohemia->Blob = blob;
    const std::string text = Formatted(OptionsOf({}), {report});
    // Walks the program's own field list, so a newly added field with a label fails here until
    // this test sets it or names it as an exception.
    for (const TReportField& field : ReportFields()) {
        // Fields with an empty label have no text line to look for; the keys named here are left
        // out of the check too.
        if (!field.Label.empty() && field.Key != "ended_at" && field.Key != "app_id_field" &&
            field.Key != "players_field" && field.Key != "max_players_field" &&
            field.Key != "ping_from") {  // a line only for a challenge's ping
            EXPECT_NE(text.find(std::string(field.Label) + ": "), std::string::npos)
                << field.Key << " in\n"
                << text;
        }
    }
    // The parser throws on anything after the first value, so this works only because a single
    // report is printed.
    const json object = json::parse(Formatted(OptionsOf({"-j"}), {report}));
    EXPECT_EQ(object.at("mod").at("download_link"), "http://mod/get");
    // Set as 1 above, yet it must come out as a JSON boolean and not as a number.
    EXPECT_EQ(object.at("mod").at("own_dll"), true);
    // The three ship values differ, so a mix-up of their order would show; witnesses is the
    // second.
    EXPECT_EQ(object.at("ship").at("witnesses"), 2);
    EXPECT_EQ(object.at("steam_id").get<std::uint64_t>(), 90000000000000001ULL);
    EXPECT_EQ(object.at("relay_name"), "tv");
    EXPECT_EQ(object.at("keywords"), "secure");
    EXPECT_EQ(object.at("game_id"), 2400);
    EXPECT_NE(text.find("Steam ID: 90000000000000001\n"), std::string::npos) << text;
    // Both lines are sought as one string, so they must also stand next to each other in this
    // order.
    EXPECT_NE(text.find("Пинг: неизвестен: ответ не удалось отнести ни к одной отправке\n"
                        "Запрос отправлен, раз: 2\n"),
              std::string::npos)
        << text;
    // With no ping the number is left out altogether, and ping_from carries the reason instead.
    EXPECT_FALSE(object.contains("ping_ms"));
    EXPECT_EQ(object.at("ping_from"), "unplaced");
    // The table has no separate place for the reason here, so the ping cell itself must show it.
    EXPECT_NE(Formatted(OptionsOf({"--format", "table", "--fields", "ping_ms"}), {report})
                  .find("unplaced"),
              std::string::npos);
    EXPECT_EQ(object.at("sends"), 2);
    EXPECT_NE(text.find("Имя SourceTV: tv\n"), std::string::npos) << text;
}

// The sort keys: ascending and descending, ties in list order, servers without the field last.
struct TSortCase {
    const char* Name;
    const char* Key;
    // The expected targets from top to bottom, without the header line.
    std::vector<std::string> Order;
};

void PrintTo(const TSortCase& c, std::ostream* os) {
    *os << c.Name;
}

class SortTable : public ::testing::TestWithParam<TSortCase> {};

// The servers are s0 (b, 3 players, 300 µs), s1 (refused), s2 (a, 10, 100 µs) and s3 (c, 3, 200
// µs). s0 and s3 tie on players, which tests the order of equals.
TEST_P(SortTable, Orders) {
    const TSortCase& c = GetParam();
    const auto withPlayers = [](const char* name, std::uint8_t players, int pingUs) {
        TFixtureInfo info;
        info.Name = name;
        info.Players = players;
        return AnsweredWith(MakeOldReply(info), std::chrono::microseconds(pingUs));
    };
    // The position here is the target's index in the list: outcome 0 belongs to s0, outcome 1 to
    // s1.
    const std::vector<std::shared_ptr<const TBatchOutcome>> outcomes = {
        withPlayers("b", 3, 300), Refused(), withPlayers("a", 10, 100), withPlayers("c", 3, 200)};
    TAddressList list;
    for (const char* text : {"s0", "s1", "s2", "s3"}) {
        list.Add(text);
    }
    list.Group();
    const TCliOptions options =
        OptionsOf({"--format", "csv", "--fields", "target", "--sort", c.Key});
    TStringOutput out;
    {
        TReportWriter writer(out, options, list, nullptr);
        // Matches none of the expected orders. s3 arrives before s0, so their tie on players shows
        // that equals follow the list and not the arrival.
        for (std::size_t i : {3u, 1u, 0u, 2u}) {
            writer.Deliver(i, outcomes[i]);
        }
        writer.Finish();
        // One refused server is enough to make this false.
        EXPECT_FALSE(writer.AllAnswered());
    }
    std::vector<std::string> expected = {"target"};
    expected.insert(expected.end(), c.Order.begin(), c.Order.end());
    EXPECT_EQ(Lines(out.Text), expected);
}

// Descending order does not reverse ties: s0 still precedes s3 under players:desc. s1 stays last
// both ways, as it has no players or name. Under "error" it alone has the field and comes first.
// By address the three answered servers are equal at port 27015, and s1 follows with 27016.
INSTANTIATE_TEST_SUITE_P(
    Keys, SortTable,
    ::testing::Values(TSortCase{"Players", "players", {"s0", "s3", "s2", "s1"}},
                      TSortCase{"PlayersDescending", "players:desc", {"s2", "s0", "s3", "s1"}},
                      TSortCase{
                          "PlayersAscendingSpelledOut", "players:asc", {"s0", "s3", "s2", "s1"}},
                      TSortCase{"Name", "name", {"s2", "s0", "s3", "s1"}},
                      TSortCase{"NameDescending", "name:desc", {"s3", "s0", "s2", "s1"}},
                      TSortCase{"Ping", "ping_ms", {"s2", "s3", "s0", "s1"}},
                      TSortCase{"ErrorFailedFirst", "error", {"s1", "s0", "s2", "s3"}},
                      TSortCase{"Address", "address", {"s0", "s2", "s3", "s1"}}),
    [](const ::testing::TestParamInfo<TSortCase>& row) { return std::string(row.param.Name); });

// A sorted run prints each form exactly as a run in list order prints the same servers in the
// sorted order: the text's blank lines only between servers, the header once, --only applied.
TEST(SortedReports, PrintAsTheListInThatOrderWould) {
    const auto withPlayers = [](const char* name, std::uint8_t players) {
        TFixtureInfo info;
        info.Name = name;
        info.Players = players;
        return AnsweredWith(MakeOldReply(info), std::chrono::microseconds(100));
    };
    // The player counts 3, 10 and 1 all differ, so the sorted order does not depend on ties.
    const std::vector<std::shared_ptr<const TBatchOutcome>> outcomes = {
        withPlayers("b", 3), Refused(), withPlayers("a", 10), withPlayers("c", 1)};
    const std::vector<std::size_t> byPlayers = {3, 0, 2, 1};  // the refused server last
    // order says which server stands at each list position, and delivery gives the positions in
    // the order their outcomes arrive.
    const auto run = [&](const std::vector<std::string>& args,
                         const std::vector<std::size_t>& order,
                         const std::vector<std::size_t>& delivery) {
        TAddressList list;
        for (const std::size_t i : order) {
            list.Add("s" + std::to_string(i));
        }
        list.Group();
        const TCliOptions options = OptionsOf(args);
        TStringOutput out;
        TReportWriter writer(out, options, list, nullptr);
        for (const std::size_t target : delivery) {
            // Goes through order so that a server keeps its name and outcome wherever it is
            // listed: with byPlayers, position 0 is s3 with 1 player.
            writer.Deliver(target, outcomes[order[target]]);
        }
        writer.Finish();
        return out.Text;
    };
    // The empty form is the default text output. The two with --only also check that left-out
    // servers leave no trace, such as a stray blank line.
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{}, std::vector<std::string>{"-j"},
          std::vector<std::string>{"--format", "table"},
          std::vector<std::string>{"--format", "csv", "--only", "answered"},
          std::vector<std::string>{"--only", "failed"}}) {
        std::vector<std::string> sorted = form;
        sorted.insert(sorted.end(), {"--sort", "players"});
        // Listed as s0 to s3 but delivered out of order, so the sorting has to come from the
        // writer. The run below gets the sorted list and delivers it in order, with no sort
        // option.
        const std::string printed = run(sorted, {0, 1, 2, 3}, {2, 1, 3, 0});
        const std::string expected = run(form, byPlayers, {0, 1, 2, 3});
        // The check for an empty form comes first because form[0] does not exist there.
        EXPECT_EQ(printed, expected) << (form.empty() ? "text" : form[0] + " " + form.back());
        // Two empty outputs would also be equal, so this keeps the comparison from passing on
        // nothing.
        EXPECT_FALSE(printed.empty());
    }
}

}  // namespace
