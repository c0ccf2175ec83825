// SPDX-License-Identifier: MIT
// ostrevan-query run in-process against fixture servers on 127.0.0.1: one table of command lines,
// each with the output, the exit status and what reached the servers.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "CliTestSupport.h"
#include "cli/CliOptions.h"

namespace {

using nlohmann::json;
using namespace std::string_literals;

// The ping differs from run to run: "Пинг: " digits "." two digits " мс".
std::string SteadyPing(const std::string& line) {
    // Sizes below are in bytes of UTF-8, as is the line, so the literals need no count of letters:
    // the prefix is 10 bytes, the suffix 5.
    const std::string_view prefix = "Пинг: ";
    const std::string_view suffix = " мс";
    if (!line.starts_with(prefix) || !line.ends_with(suffix)) {
        return line;
    }
    // Prefix and suffix may share the blank, as in "Пинг: мс": 14 bytes less 15 wraps round to the
    // greatest size, and substr() cuts that to the rest of the line, "мс". It has no dot, so the
    // line comes back as it was.
    const std::string_view number =
        std::string_view(line).substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    const std::size_t dot = number.find('.');
    // An empty text is no number, so ".50" is not taken for a ping.
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // For "12.34" the dot is at 2 and 5 - 2 - 1 leaves two digits: masked. "12.3" or "12.345"
    // stays as printed and then differs from the expected "*", so a change of format fails the
    // row. The test for npos comes first, since the later parts count from the dot.
    const bool steady = dot != std::string_view::npos && digits(number.substr(0, dot)) &&
                        number.size() - dot - 1 == 2 && digits(number.substr(dot + 1));
    return steady ? "Пинг: * мс" : line;
}

// In the delimited forms the ping is the only field that differs from run to run: it is masked
// by its column (given by its header).
std::vector<std::string> SteadyColumns(const std::vector<std::string>& lines, char separator) {
    // The header is taken from lines[0] below, so an empty output has to leave here.
    if (lines.empty()) {
        return lines;
    }
    // Empty cells are kept, the last one too: "a,,b," gives four cells, "a", "", "b" and "".
    // Column numbers hold only because of that. Quotes have no meaning here, so a value in these
    // rows must hold no separator.
    const auto split = [separator](const std::string& line) {
        std::vector<std::string> cells;
        std::size_t start = 0;
        for (std::size_t end; (end = line.find(separator, start)) != std::string::npos;
             start = end + 1) {
            cells.push_back(line.substr(start, end - start));
        }
        cells.push_back(line.substr(start));
        return cells;
    };
    const std::vector<std::string> header = split(lines[0]);
    // Without a ping_ms column this is header.end(), and the rows pass through unmasked.
    const auto ping = std::find(header.begin(), header.end(), "ping_ms");
    // The header goes in as printed, so its names are still compared letter by letter.
    std::vector<std::string> steady = {lines[0]};
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> cells = split(lines[i]);
        const auto at = static_cast<std::size_t>(ping - header.begin());
        // An empty ping stays empty: a refused server has to show none, while a truncated one
        // shows "*". The test against header.end() is needed beside the one for the size, as a row
        // with more cells than the header would otherwise get a "*" past its last titled column.
        if (ping != header.end() && at < cells.size() && !cells[at].empty()) {
            cells[at] = "*";
        }
        // The reverse of split: with no empty cell lost, every other byte of the row comes back as
        // it was.
        std::string line;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            line += (c > 0 ? std::string(1, separator) : std::string()) + cells[c];
        }
        steady.push_back(line);
    }
    return steady;
}

using TJsonCheck = std::function<void(const std::vector<json>& objects)>;

// A table cell of two decimals (the ping, right-aligned in its column) as "  *".
std::string SteadyTableLine(const std::string& line) {
    // Only the last cell of the line is looked at, so in the compared table the ping must be the
    // last thing printed on an answered server's line. A line ending in "refused" has no dot in
    // that cell and is left alone.
    const std::size_t end = line.find_last_not_of(' ');
    const std::size_t start = line.rfind(' ', end);
    // For a line that is empty or all blanks, end is npos, which rfind() takes as "from the end of
    // the line"; the result is thrown away here. A line of one word has no blank before it and
    // also stays.
    if (end == std::string::npos || start == std::string::npos) {
        return line;
    }
    const std::string cell = line.substr(start + 1, end - start);
    const std::size_t dot = cell.find('.');
    // Size less dot is 3 for the dot and two digits: "12.34" gives 5 - 2. A cell that begins with
    // the dot is refused.
    if (dot == std::string::npos || dot == 0 || cell.size() - dot != 3 ||
        cell.find_first_not_of("0123456789.") != std::string::npos) {
        return line;
    }
    // The blanks before the cell go as well, because their number depends on the digits of the
    // ping: both "16     7.21" and "16    12.34" become "16  *".
    const std::size_t before = line.find_last_not_of(' ', start);
    return line.substr(0, before + 1) + "  *" + line.substr(end + 1);
}

// Says which of the Steady functions the test puts the printed lines through before comparing
// them. None is for output without a ping, compared as it is.
enum class TMask { Ping, Table, Csv, Tsv, None };

// One run of the program and what must come of it. Rows are filled by position, so the order of
// the fields matters, and a row that sets Mask has to write out the fields before it. Args, Input
// and Out may name a fixture server as "{A}" or its port as "{A.port}"; the test expands them when
// it runs. ErrContains is compared as written, and a JSON check sees the real addresses.
struct TCliCase {
    // Becomes part of the test's name, so it must be unique in the table and hold letters and
    // digits only.
    const char* Name;
    std::vector<std::string> Args;
    // In this table 0 goes with runs where no server failed and 1 with runs where at least one
    // did, even if --only leaves it out of the output.
    int ExitCode;
    // Standard output line by line (with the pings masked); unchecked when empty and a JSON
    // check is given.
    std::vector<std::string> Out;
    // Gets one parsed object for each line of standard output, in the order printed.
    TJsonCheck Json = nullptr;
    std::string ErrContains = {};  // empty: the error stream must be empty
    // What the program reads as standard input, for the rows with "-f -".
    std::string Input = {};
    TMask Mask = TMask::Ping;
};

// GoogleTest finds this by the type's namespace and prints the row's name in a failure, in place
// of the bytes of the struct.
void PrintTo(const TCliCase& c, std::ostream* os) {
    *os << c.Name;
}

// Used by the rows of kCases, which copy it while the program starts. Objects in one source file
// are set up in the order they are written, so this and the other constants the rows use must stay
// above the table.
const std::vector<std::string> kOldReport = {
    "IP адрес сервера: 127.0.0.1:27015",  // as the 'm' reply says
    "Название сервера: Остреван: пробный сервер",
    "Текущая карта: de_dust2",
    "Директория игры: cstrike",
    "Описание: Counter-Strike",
    "Кол-во игроков на сервере: 3",
    "Максимальное кол-во игроков: 16",
    "Пинг: * мс",
    "Тип ответа: m",
    "Протокол: 47",
    "Кол-во ботов: 0",
    "Тип сервера: выделенный",
    "Система: Linux",
    "Пароль: нет",
    "Мод: нет",
    "Античит: есть",
};

// The address is usually a placeholder such as "{C}", put into the text here and expanded with the
// rest of the line when the row runs. The game port in the last line is the reply's own, so it
// does not follow the port that was asked.
std::vector<std::string> CurrentReport(const std::string& address) {
    return {
        "IP адрес сервера: " + address,  // the 'I' reply has none: the queried one
        "Название сервера: Сервер «Север»",
        "Текущая карта: de_dust2",
        "Директория игры: cstrike",
        "Описание: Counter-Strike",
        "Кол-во игроков на сервере: 3",
        "Максимальное кол-во игроков: 16",
        "Пинг: * мс",
        "Тип ответа: I",
        "Протокол: 17",
        "Приложение (AppID): 10",
        "Кол-во ботов: 0",
        "Тип сервера: выделенный",
        "Система: Linux",
        "Пароль: нет",
        "Античит: есть",
        "Версия: 1.0 build 7",
        "Флаг дополнительных данных: 128",
        "Игровой порт: 27099",
    };
}

// Times are hours, minutes and seconds: 0:12:34 is 754 seconds. The JSON row looks for the same
// entries at the same places, "Игрок" at index 0 of the players and sv_gravity at index 2 of the
// rules.
const std::vector<std::string> kPlayersAndRules = {
    "Игроки: 3",
    "  Игрок | счёт: 12 | в игре: 0:12:34",
    "  sniper | счёт: 30 | в игре: 0:30:20",
    "  newcomer | счёт: 0 | в игре: 0:00:41",
    "Правила: 4",
    "  mp_friendlyfire = 0",
    "  mp_timelimit = 30",
    "  sv_gravity = 800",
    "  sv_password = 0",
};

// Puts the expected lines of several reports one after another and adds nothing between them; a
// row that expects a separator line passes {kBlank} as a part of its own.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The whole text report of a server that gave no usable reply. A truncated reply is not shown like
// this: its row expects the fields read so far and then the name of the field where it broke off.
std::vector<std::string> Unavailable(const std::string& address, const std::string& cause) {
    return {"Сервер недоступен!!!", "Адрес: " + address, "Причина: " + cause};
}

// The line between two servers' reports in the text form. None is expected after the last report.
const std::string kBlank;

// Counts the padding in the table row. The titles there take 8 + 26, 6 + 3, 5 + 2 and 8 + 2
// columns, 60 in all, which is why the refused server's line is 60 blanks and then its error.
// Widths are in letters, not bytes: "Остреван: пробный сервер" is 24 wide, and 10 blanks bring it
// to the same column 34 as the title.
std::string Spaces(std::size_t count) {
    return std::string(count, ' ');
}
// Far longer than any host name. Its row expects the first 96 letters and "..." in the report.
const std::string kHugeAddress(100 * 1024, 'a');

// Each JSON object's error code, in order ("" for an answered server). A truncated reply keeps
// what was read beside its error; any other failure has no fields.
TJsonCheck ErrorCodes(std::vector<std::string> codes) {
    // The codes are moved into the returned function, which outlives this call because the table
    // keeps it.
    return [codes = std::move(codes)](const std::vector<json>& objects) {
        // Guards the indexing below. A failed ASSERT leaves only this function, not the test that
        // called it, but the failure is still recorded.
        ASSERT_EQ(objects.size(), codes.size());
        for (std::size_t i = 0; i < codes.size(); ++i) {
            const json& object = objects[i];
            EXPECT_TRUE(object.at("target").is_string());
            if (codes[i].empty()) {
                EXPECT_FALSE(object.contains("error")) << object.dump();
                // The parser gives a float only for a number written with a fraction or an
                // exponent, so a ping printed as "12" would fail.
                EXPECT_TRUE(object.at("ping_ms").is_number_float()) << object.dump();
                continue;
            }
            EXPECT_EQ(object.at("error").at("code"), codes[i]) << object.dump();
            EXPECT_TRUE(object.at("error").at("message").is_string());
            // Comparing contains() with this flag checks both ways: a truncated reply must have
            // the ping and the name, and a timeout or a refusal must have neither.
            const bool truncated = codes[i] == "truncated";
            EXPECT_EQ(object.contains("ping_ms"), truncated) << object.dump();
            EXPECT_EQ(object.contains("name"), truncated) << object.dump();
        }
    };
}

TJsonCheck ErrorMessages(std::vector<std::string> messages) {
    return [messages = std::move(messages)](const std::vector<json>& objects) {
        ASSERT_EQ(objects.size(), messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            // The whole message is compared, with the source and line number it starts with. An
            // answered server has no "error", so at() throws and the row fails.
            EXPECT_EQ(objects[i].at("error").at("message"), messages[i]) << objects[i].dump();
        }
    };
}

// The table is built before any server is started, hence the placeholders in place of ports. A
// cause of "3 раза" is the first send and two re-sends: the row with --retries 2 and the one
// without the option expect the same count, so 2 is also the default. Rows with {Q} give a short
// -t because that server stays silent and the run lasts until its time is out.
const TCliCase kCases[] = {
    {"OldReplyShowsTheWindowsLinesThenEveryOtherField", {"{A}"}, 0, kOldReport},
    {"ChallengedCurrentReplyWithAnotherGamePort", {"{C}"}, 0, CurrentReport("{C}")},
    {"PlayersAndRulesAfterTheReport", {"-p", "-r", "{A}"}, 0, Join({kOldReport, kPlayersAndRules})},
    {"SplitAnswersAreJoined",
     {"--players", "--rules", "{S}"},
     0,
     Join({CurrentReport("{S}"), kPlayersAndRules})},
    {"LocalhostIsLookedUp", {"localhost:{A.port}"}, 0, kOldReport},
    {"ServersInTheOrderGivenEachWithItsCause",
     {"-t", "300", "{Q}", "{A}", "{R}", "{C}"},
     1,
     Join({Unavailable("{Q}", "сервер не ответил за 300 мс (запрос отправлен 3 раза)"),
           {kBlank},
           kOldReport,
           {kBlank},
           Unavailable("{R}", "порт сервера закрыт"),
           {kBlank},
           CurrentReport("{C}")})},
    {"RetriesAreCountedInTheCause",
     {"-t", "100", "--retries", "2", "{Q}"},
     1,
     Unavailable("{Q}", "сервер не ответил за 100 мс (запрос отправлен 3 раза)")},
    {"TruncatedReplyKeepsWhatWasReadAndFails",
     {"{T}"},
     1,
     {"IP адрес сервера: 127.0.0.1:27015", "Название сервера: Остреван: пробный сервер",
      "Пинг: * мс", "Тип ответа: m", "Ответ оборван перед полем: «Текущая карта»"}},
    {"JsonLinesWithEveryKindOfServer",
     {"-j", "-t", "300", "-p", "{A}", "{C}", "{S}", "{Q}", "{R}", "{T}"},
     1,
     {},
     ErrorCodes({"", "", "", "timeout", "refused", "truncated"})},
    {"JsonFieldsAndTypes",
     {"--format", "json", "-p", "-r", "{C}"},
     0,
     {},
     [](const std::vector<json>& objects) {
         // The checks below index the only object, so a wrong count must stop here.
         ASSERT_EQ(objects.size(), 1u);
         const json& o = objects[0];
         for (const char* key : {"target", "address", "reply_type", "name", "map", "folder", "game",
                                 "version", "server_type", "environment"}) {
             EXPECT_TRUE(o.at(key).is_string()) << key;
         }
         for (const char* key : {"protocol", "app_id", "players", "max_players", "bots",
                                 "extra_data_flag", "game_port"}) {
             // The parser calls an integer unsigned when it has no minus sign; a number in quotes
             // or with a fraction fails.
             EXPECT_TRUE(o.at(key).is_number_unsigned()) << key;
         }
         for (const char* key : {"password", "anti_cheat"}) {
             EXPECT_TRUE(o.at(key).is_boolean()) << key;
         }
         EXPECT_EQ(o.at("name"), "Сервер «Север»");
         EXPECT_EQ(o.at("game_port"), 27099);
         EXPECT_EQ(o.at("reply_type"), "I");
         EXPECT_EQ(o.at("server_type"), "dedicated");
         EXPECT_FALSE(o.contains("server_address"));  // the 'I' reply has none
         EXPECT_FALSE(o.contains("steam_id"));        // its flag bit is not set
         EXPECT_GT(o.at("ping_ms").get<double>(), 0.0);
         // The count the server declared stands apart from the list that was read. Here they
         // agree, 3 and 3, and cut_short is false.
         const json& players = o.at("player_list");
         EXPECT_EQ(players.at("declared_count"), 3);
         EXPECT_EQ(players.at("cut_short"), false);
         ASSERT_EQ(players.at("list").size(), 3u);
         EXPECT_EQ(players.at("list")[0].at("name"), "Игрок");
         // True for signed and unsigned integers alike, so a negative score would be accepted too.
         EXPECT_TRUE(players.at("list")[0].at("score").is_number_integer());
         // Needs a fraction in the text, unlike the whole seconds of the text report.
         EXPECT_TRUE(players.at("list")[0].at("duration_s").is_number_float());
         const json& rules = o.at("rule_list");
         ASSERT_EQ(rules.at("list").size(), 4u);
         // A rule's value is a string even when it looks like a number: "800", not 800. The extra
         // parentheses keep the macro from splitting its arguments at the commas within the
         // braces.
         EXPECT_EQ(rules.at("list")[2], (json{{"name", "sv_gravity"}, {"value", "800"}}));
     }},
    {"TableHasTitlesAndOneLinePerServer",
     {"--format", "table", "--fields", "name,players,max_players,ping_ms,error", "{A}", "{R}"},
     1,
     {"Название" + Spaces(26) + "Игроки" + Spaces(3) + "Макс." + Spaces(2) + "Пинг, мс" +
          Spaces(2) + "Ошибка",
      "Остреван: пробный сервер" + Spaces(10) + Spaces(5) + "3" + Spaces(6) + "16  *",
      Spaces(60) + "refused"},
     nullptr,
     "",
     "",
     TMask::Table},
    {"CsvHasJsonKeysAndOneRowPerServer",
     {"--format", "csv", "{A}", "{R}", "{T}", "127.0.0.1:abc", " :27015 "},
     1,
     {"address,name,map,players,max_players,ping_ms,error",
      "{A},Остреван: пробный сервер,de_dust2,3,16,*,", "{R},,,,,,refused",
      "{T},Остреван: пробный сервер,,,,*,truncated",
      // A text that gave no address is its row's address.
      "127.0.0.1:abc,,,,,,bad_port", ":27015,,,,,,bad_address"},
     nullptr,
     "",
     "",
     TMask::Csv},
    {"TsvWithChosenFields",
     {"--format", "tsv", "--fields", "name,bots,password,server_type,environment,error", "{A}",
      "{R}"},
     1,
     {"name\tbots\tpassword\tserver_type\tenvironment\terror",
      "Остреван: пробный сервер\t0\tfalse\tdedicated\tlinux\t", "\t\t\t\t\trefused"},
     nullptr,
     "",
     "",
     TMask::Tsv},
    // A server named on several lines answers on each, in list order, whichever finished first.
    {"RepeatedLinesInListOrder",
     {"--format", "csv", "--fields", "address,error", "-t", "200", "{A}", "{Q}", "{A}", "{R}",
      "{Q}"},
     1,
     {"address,error", "{A},", "{Q},timeout", "{A},", "{R},refused", "{Q},timeout"},
     nullptr,
     "",
     "",
     TMask::None},
    {"SortByErrorAnsweredLast",
     {"--format", "csv", "--fields", "address,error", "--sort", "error", "-t", "200", "{A}", "{Q}",
      "{R}"},
     1,
     {"address,error", "{R},refused", "{Q},timeout", "{A},"},
     nullptr,
     "",
     "",
     TMask::None},
    {"SortDescendingAnsweredStillLast",
     {"--format", "csv", "--fields", "address,error", "--sort", "error:desc", "-t", "200", "{A}",
      "{Q}", "{R}"},
     1,
     {"address,error", "{Q},timeout", "{R},refused", "{A},"},
     nullptr,
     "",
     "",
     TMask::None},
    {"OnlyAnsweredStillCountsTheFailed",
     {"--format", "csv", "--fields", "address", "--only", "answered", "{R}", "{A}"},
     1,
     {"address", "{A}"},
     nullptr,
     "",
     "",
     TMask::None},
    {"OnlyFailed",
     {"--format", "csv", "--fields", "address", "--only", "failed", "{R}", "{A}", "{T}"},
     1,
     {"address", "{R}", "{T}"},
     nullptr,
     "",
     "",
     TMask::None},
    {"UnorderedPrintsAsServersFinish",
     {"--format", "csv", "--fields", "address,error", "--unordered", "-t", "300", "{Q}", "{A}"},
     1,
     {"address,error", "{A},", "{Q},timeout"},
     nullptr,
     "",
     "",
     TMask::None},
    {"AddressesFromStandardInputWithCommentsAndBlanks",
     {"-f", "-"},
     1,
     Join({kOldReport, {kBlank}, Unavailable("{R}", "порт сервера закрыт")}),
     nullptr,
     "",
     "# the servers to watch\n\n   \n  {A}  # main\r\n\t# {Q}\n{R}#backup\n"},
    {"TargetIsTheLineWithoutBlanksOrComment",
     {"-j", "-f", "-"},
     0,
     {},
     [](const std::vector<json>& objects) {
         // One line of input must give one server; the comment after "#" must not become a second.
         ASSERT_EQ(objects.size(), 1u);
         EXPECT_EQ(objects[0].at("target").get<std::string>().find(' '), std::string::npos);
         EXPECT_FALSE(objects[0].contains("error")) << objects[0].dump();
     },
     "",
     " \t{A}   # main\n"},
    {"BadLineSaysWhichLineOfWhichFile",
     {"-j", "-f", "-"},
     1,
     {},
     ErrorMessages({"стандартный ввод, строка 3: неверный порт: «abc» не число и не имя службы",
                    "стандартный ввод, строка 4: по этому адресу запрос не послать: адрес пуст "
                    "или перед портом ничего нет"}),
     "",
     "# list\n\n127.0.0.1:abc\n:27015\n"},
    {"BadPortTextIsThatServersFailure",
     {"127.0.0.1:abc", "{A}", "127.0.0.1:70000"},
     1,
     Join({Unavailable("127.0.0.1:abc", "неверный порт: «abc» не число и не имя службы"),
           {kBlank},
           kOldReport,
           {kBlank},
           Unavailable("127.0.0.1:70000", "неверный порт: номер 70000 вне 1..65535")})},
    {"EmptyAddressAndPortZeroAreBadAddresses",
     {"-j", ":{A.port}", "127.0.0.1:0", "  "},
     1,
     {},
     ErrorCodes({"bad_address", "bad_address", "bad_address"})},
    // No host name holds a blank, in any form: a bad address, asked of no resolver.
    {"BlankInTheHostIsABadAddress",
     {"-j", "foo bar:27015", "{A}"},
     1,
     {},
     ErrorCodes({"bad_address", ""})},
    {"CyrillicHostIsNotFound",
     {"-j", "сервер.рф:27015", "{A}"},
     1,
     {},
     ErrorCodes({"host_not_found", ""})},
    {"HugeAddressIsNotFoundAndShownCut",
     {kHugeAddress},
     1,
     Unavailable(std::string(96, 'a') + "...", "имя сервера не найдено")},
    {"ByteOrderMarkIsNoPartOfTheFirstHost",
     {"--format", "csv", "--fields", "target,error", "-f", "-"},
     0,
     {"target,error", "{A},"},
     nullptr,
     "",
     "\xEF\xBB\xBF{A}\n",
     TMask::None},
    {"Version", {"--version"}, 0, {"ostrevan-query " OSTREVAN_VERSION}},
};

// The table's servers, started once for all its rows.
TServers& SharedServers() {
    // Built at the first call, not when the program starts, and kept until it ends. The other
    // tests use the same servers, so their request counts grow through the whole run and only a
    // difference between two readings means anything.
    static TServers servers;
    return servers;
}

class QueryProgram : public ::testing::TestWithParam<TCliCase> {};

// Expands the placeholders, runs the program once and then checks the exit status, the error
// stream, the lines and the JSON in turn. The checks are EXPECTs, so one run shows everything that
// is wrong with a row.
TEST_P(QueryProgram, Runs) {
    const TCliCase& c = GetParam();
    TServers& servers = SharedServers();
    std::vector<std::string> args;
    for (const std::string& arg : c.Args) {
        // Text without a placeholder, such as "--rate", goes through the same call, so a row may
        // mix both freely.
        args.push_back(servers.Expand(arg));
    }
    const TInProcessRun run = RunInProcess(args, servers.Expand(c.Input));

    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out << run.Err;
    if (c.ErrContains.empty()) {
        EXPECT_EQ(run.Err, "");
    } else {
        EXPECT_NE(run.Err.find(c.ErrContains), std::string::npos) << run.Err;
    }
    // A row with neither lines nor a JSON check expects no output at all; it is not left
    // unchecked.
    if (!c.Out.empty() || !c.Json) {
        std::vector<std::string> expected;
        for (const std::string& line : c.Out) {
            // The servers have their ports by now, so "{A}" in an expected line turns into the
            // very address the program was given.
            expected.push_back(servers.Expand(line));
        }
        std::vector<std::string> actual = Lines(run.Out);
        // Only the printed lines are masked, as the expected ones are written with "*" already. A
        // ping in a wrong form is not masked and shows up as a difference below.
        switch (c.Mask) {
            case TMask::Ping:
                for (std::string& line : actual) {
                    line = SteadyPing(line);
                }
                break;
            case TMask::Table:
                for (std::string& line : actual) {
                    line = SteadyTableLine(line);
                }
                break;
            case TMask::Csv:
                actual = SteadyColumns(actual, ',');
                break;
            case TMask::Tsv:
                actual = SteadyColumns(actual, '\t');
                break;
            case TMask::None:
                break;
        }
        EXPECT_EQ(actual, expected);
    }
    if (c.Json) {
        std::vector<json> objects;
        for (const std::string& line : Lines(run.Out)) {
            // Throws, and so fails the test, on anything but one whole JSON object a line.
            objects.push_back(json::parse(line));
            EXPECT_TRUE(objects.back().is_object());
        }
        // Called once all lines are parsed, so a check may compare objects with each other and
        // count them.
        c.Json(objects);
    }
}

// The row's name ends the test's name, as in Table/QueryProgram.Runs/Version, so a filter can run
// one row alone.
INSTANTIATE_TEST_SUITE_P(Table, QueryProgram, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCliCase>& row) {
                             return std::string(row.param.Name);
                         });

// A usage error says what is wrong, in Russian, and sends nothing.
struct TUsageCase {
    const char* Name;
    std::vector<std::string> Args;
    // A part of the message that is enough to tell this error from the others. It must not be
    // empty, as an empty text is found in any message.
    std::string ErrContains;
    // Handed over byte by byte with no placeholder expanded, so a "{Q}" here would be read as it
    // stands.
    std::string Input = {};
};

void PrintTo(const TUsageCase& c, std::ostream* os) {
    *os << c.Name;
}

class QueryProgramUsage : public ::testing::TestWithParam<TUsageCase> {};

// Inputs with a NUL byte need the s suffix, since a plain literal would end at the first NUL. Some
// literals are cut in two because an escape takes in the digits after it: "\x7Fb" would be one
// escape and "\01" one byte. The limits are tried one step outside: 60001 for 60000, 101 for 100,
// and a line of 1048577 bytes for 1 MiB.
const TUsageCase kUsageCases[] = {
    {"UnknownOption", {"--bogus", "{A}"}, "неизвестный параметр «--bogus»"},
    {"NoServer", {"-p"}, "не указан ни один сервер"},
    {"OptionWithoutValue", {"{A}", "-t"}, "у параметра --timeout нет значения"},
    {"TimeoutNotANumber", {"-t", "soon", "{A}"}, "а не «soon»"},
    {"TimeoutZero", {"-t", "0", "{A}"}, "от 1 до 60000"},
    {"TimeoutHexadecimal", {"-t", "0x10", "{A}"}, "а не «0x10»"},
    {"TimeoutWithABlank", {"-t", " 5", "{A}"}, "а не « 5»"},
    {"TimeoutWithASign", {"-t", "+5", "{A}"}, "а не «+5»"},
    {"TimeoutTooLong", {"-t", "60001", "{A}"}, "от 1 до 60000"},
    {"RetriesNegative", {"--retries", "-1", "{A}"}, "--retries"},
    {"RetriesTooMany", {"--retries", "101", "{A}"}, "от 0 до 100"},
    {"RateZero", {"--rate", "0", "{A}"}, "--rate"},
    {"RateNotAWholeNumber", {"--rate", "1.5", "{A}"}, "а не «1.5»"},
    {"UnknownFormat", {"--format", "xml", "{A}"}, "неизвестный формат «xml»"},
    {"JsonAndAnotherFormat", {"-j", "--format", "csv", "{A}"}, "противоречат"},
    {"UnknownField", {"--format", "csv", "--fields", "name,bogus", "{A}"}, "«bogus»"},
    {"FieldsOfTheTextReport", {"--fields", "name", "{A}"}, "--fields"},
    {"PlayersInATable", {"-p", "--format", "table", "{A}"}, "-p, -r"},
    {"RulesInTsv", {"-r", "--format", "tsv", "{A}"}, "-p, -r"},
    {"UnknownSortKey", {"--sort", "bogus", "{A}"}, "«bogus» в --sort"},
    {"SortUnordered", {"--sort", "name", "--unordered", "{A}"}, "--sort и --unordered"},
    {"OnlyWhat", {"--only", "some", "{A}"}, "answered или failed"},
    {"UnknownGame",
     {"--game", "nosuch", "{A}"},
     "неизвестная игра «nosuch» в --game (список игр: "
     "ostrevan-query --game list)"},
    {"MissingFile",
     {"{A}", "-f", "/nonexistent/servers.txt"},
     "/nonexistent/servers.txt не открыт"},
    {"FolderAsFile", {"-f", "/", "{A}"}, "не прочитан"},
    {"EmptyList", {"-f", "-"}, "в списке нет ни одного сервера", "# only a comment\n\n  \n"},
    {"NoHeaderOfTheTextReport", {"--no-header", "{A}"}, "--no-header"},
    // A list that is no UTF-8 text, or an address with a control character in it, is refused
    // whole: no such byte may reach the resolver or any output.
    {"NulInAListLine",
     {"-f", "-"},
     "стандартный ввод, строка 2: нулевой байт (NUL)",
     "127.0.0.1\n127.0.0.1\0:1\n"s},
    {"NulInAComment", {"-f", "-"}, "строка 1: нулевой байт", "127.0.0.1 # \0\n"s},
    {"Utf16LittleEndianWithItsMark",
     {"-f", "-"},
     "стандартный ввод, строка 1: файл в кодировке UTF-16LE",
     "\xFF\xFE"
     "1\0"
     "2\0"
     "7\0"
     "\n\0"s},
    {"Utf16BigEndianWithoutAMark",
     {"-f", "-"},
     "строка 1: файл в кодировке UTF-16BE",
     "\0"
     "1\0"
     "2\0"
     "7\0\n"s},
    {"ControlByteInAnAddress",
     {"-f", "-"},
     "стандартный ввод, строка 2: управляющий символ 0x01 в адресе",
     "# list\n127.0.0.1:\x01\n"},
    {"EscapeInAnAddress", {"-f", "-"}, "управляющий символ 0x1B", "127.0.0.1\x1B[2J\n"},
    {"DeleteInAnAddress",
     {"-f", "-"},
     "управляющий символ 0x7F",
     "a\x7F"
     "b\n"},
    {"TabInsideAnAddress", {"-f", "-"}, "управляющий символ 0x09", "a\tb\n"},
    {"C1ControlInAnAddress",
     {"-f", "-"},
     "управляющий символ U+0085",
     "a\xC2\x85"
     "b\n"},
    // A list in Windows-1251 is refused by its line, not asked as names no look-up finds.
    {"Cp1251Line",
     {"-f", "-"},
     "стандартный ввод, строка 2: текст не в UTF-8",
     "127.0.0.1:1\n\xCF\xF0\xE8\xE2\xE5\xF2:27015\n"},
    // Once each line's server's failure (a bad port, a host not found); the manual calls it a
    // usage error.
    {"BrokenBytesInAFileLine",
     {"-j", "-f", "-"},
     "стандартный ввод, строка 1: текст не в UTF-8",
     "127.0.0.1:\x9F\n\xFF\xFE\xC0:27015\n"},
    {"Cp1251InAComment", {"-f", "-"}, "строка 1: текст не в UTF-8", "127.0.0.1 # \xEC\xEE\xE9\n"},
    {"CutUtf8Sequence", {"-f", "-"}, "строка 3: текст не в UTF-8", "a\nb\n\xD0\n"},
    {"LineOverOneMiB",
     {"-f", "-"},
     "стандартный ввод, строка 2: строка длиннее 1 МиБ",
     "127.0.0.1\n" + std::string((1 << 20) + 1, 'a') + "\n"},
    {"LineSeparatorInAnAddress",
     {"-f", "-"},
     "управляющий символ U+2028",
     "a\xE2\x80\xA8"
     "b\n"},
};

TEST_P(QueryProgramUsage, SaysWhatIsWrongAndSendsNothing) {
    const TUsageCase& c = GetParam();
    TServers& servers = SharedServers();
    std::vector<std::string> args;
    for (const std::string& arg : c.Args) {
        args.push_back(servers.Expand(arg));
    }
    // Taken as a difference, because earlier tests have sent requests to the same servers.
    const std::size_t requestsBefore = servers.Requests();
    const TInProcessRun run = RunInProcess(args, c.Input);
    EXPECT_EQ(run.ExitCode, 2) << run.Out << run.Err;
    // The error has to be found before anything is printed: not even a CSV header may come out.
    EXPECT_EQ(run.Out, "");
    EXPECT_TRUE(run.Err.starts_with("ostrevan-query: ")) << run.Err;
    EXPECT_NE(run.Err.find(c.ErrContains), std::string::npos) << run.Err;
    // Every usage error points to the help, whatever its own text.
    EXPECT_NE(run.Err.find("Справка: ostrevan-query --help"), std::string::npos) << run.Err;
    EXPECT_EQ(servers.Requests(), requestsBefore) << "a usage error sent a query";
}

INSTANTIATE_TEST_SUITE_P(Table, QueryProgramUsage, ::testing::ValuesIn(kUsageCases),
                         [](const ::testing::TestParamInfo<TUsageCase>& row) {
                             return std::string(row.param.Name);
                         });

// The longest line allowed is read as the address it is: a host that no look-up finds.
TEST(QueryProgramList, LineOfOneMiBIsStillAnAddress) {
    // 1 << 20 is 1048576 bytes, not counting the line feed. One byte more is a usage error with
    // status 2, as the row LineOverOneMiB has it; here the status is 1, a server that failed.
    const TInProcessRun run = RunInProcess({"-j", "-f", "-"}, std::string(1 << 20, 'a') + "\n");
    EXPECT_EQ(run.ExitCode, 1) << run.Err.substr(0, 300);
    EXPECT_EQ(run.Err, "");
    // Only the start of the output is shown on failure, since it may repeat much of the long line.
    EXPECT_NE(run.Out.find("\"error\":{\"code\":"), std::string::npos) << run.Out.substr(0, 300);
}

// The help is in Russian and names every option as it is typed.
TEST(QueryProgramHelp, NamesEveryOptionInRussian) {
    for (const char* flag : {"--help", "-h"}) {
        const TInProcessRun run = RunInProcess({flag});
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_TRUE(run.Out.starts_with("Использование: ostrevan-query")) << run.Out;
        for (const char* option :
             {"АДРЕС[:ПОРТ]", "-f, --file", "-p, --players", "-r, --rules", "--format",
              "-j, --json", "--fields", "--no-header", "--sort", "--only", "--unordered",
              "-t, --timeout", "--retries", "-h, --help", "--version", "table", "csv", "tsv"}) {
            // Both spellings are looked for in one piece, so a short form listed apart from its
            // long one fails.
            EXPECT_NE(run.Out.find(option), std::string::npos) << option << " in\n" << run.Out;
        }
        // The search minds the case of letters, hence both "Options" and "OPTIONS".
        for (const char* english : {"Usage", "Options", "OPTIONS", "Print"}) {
            EXPECT_EQ(run.Out.find(english), std::string::npos) << english;
        }
    }
}

// --trace writes each server's log to standard error, each line led by the server's text, in
// the log's fixed vocabulary: the challenge round of {C} on one local port, the re-sends of the
// silent {Q} from a port each, the refusal of {R}; the report itself is as without it.
TEST(QueryProgramTrace, EachServersLogGoesToStandardError) {
    TServers& servers = SharedServers();
    // Kept without --trace for the last check of this test, which runs the same command again.
    const std::vector<std::string> args = {
        "-j", "-t", "300", servers.Expand("{C}"), servers.Expand("{Q}"), servers.Expand("{R}")};
    std::vector<std::string> traced = args;
    traced.emplace_back("--trace");
    const TInProcessRun run = RunInProcess(traced);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(Lines(run.Out).size(), 3u) << run.Out;
    // Each line: SERVER SECONDS QUESTION EVENT [port=N bytes=N ...], each server's in order.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> events;  // event, port
    for (const std::string& text : Lines(run.Err)) {
        std::istringstream words(text);
        std::string server, seconds, question, event, port;
        words >> server >> seconds >> question >> event >> port;
        // A dot and six digits make 7 characters: in "0.300123" the dot is at 1 and the size is 8.
        EXPECT_EQ(seconds.size(), seconds.find('.') + 7) << "seconds to the microsecond: " << text;
        // Neither -p nor -r is given, so no other question may be logged.
        EXPECT_EQ(question, "info") << text;
        // The fifth word is not a port in every line: a failure may have "code=timeout" there, and
        // an empty port is stored for it.
        events[server].emplace_back(event, port.starts_with("port=") ? port.substr(5) : "");
    }
    using TEvents = std::vector<std::string>;
    // A server that logged nothing gets an empty list from events[], so the comparisons below fail
    // with a readable difference.
    const auto kinds = [&](const std::string& server) {
        TEvents names;
        for (const auto& [event, port] : events[servers.Expand(server)]) {
            names.push_back(event);
        }
        return names;
    };
    // The first send is met with a challenge, the second draws the info reply, and only then is
    // the server counted as answered.
    EXPECT_EQ(kinds("{C}"), (TEvents{"send", "challenge", "send", "info", "answered"}));
    EXPECT_EQ(kinds("{Q}"), (TEvents{"send", "resend", "resend", "failed"}));
    EXPECT_EQ(kinds("{R}"), (TEvents{"send", "failed"}));
    const auto& silent = events[servers.Expand("{Q}")];
    // The next line reads three entries, and the fourth is the failure, which is no send.
    ASSERT_EQ(silent.size(), 4u);
    // A set drops duplicates, so three sends from fewer than three ports would leave fewer than 3
    // entries.
    const std::set<std::string> ports = {silent[0].second, silent[1].second, silent[2].second};
    EXPECT_EQ(ports.size(), 3u) << "a local port for each send";
    // Matches any time from 0.300000 to 0.300999, so something must be logged for {Q} within a
    // millisecond after the 300 ms of -t.
    EXPECT_NE(run.Err.find(servers.Expand("{Q}") + " 0.300"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("info failed code=timeout"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("info failed code=refused"), std::string::npos) << run.Err;
    // Two of the three servers fail in this run too, yet the error stream stays empty: their
    // failures belong to the report.
    EXPECT_EQ(RunInProcess(args).Err, "");
}

// --no-header leaves out the first line of the table, CSV and TSV, and nothing else.
TEST(QueryProgramHeader, NoHeaderDropsTheFirstLineOnly) {
    TServers& servers = SharedServers();
    for (const char* format : {"table", "csv", "tsv"}) {
        // No ping among the fields: two separate runs are compared byte for byte, and the ping
        // would differ.
        const std::vector<std::string> args = {
            "--format",           format, "--fields", "address,name,error", servers.Expand("{A}"),
            servers.Expand("{R}")};
        const TInProcessRun whole = RunInProcess(args);
        std::vector<std::string> headless = args;
        headless.emplace_back("--no-header");
        const TInProcessRun run = RunInProcess(headless);
        EXPECT_EQ(run.ExitCode, whole.ExitCode) << format;
        // The header and two servers. It also makes sure there is a line feed for the cut below.
        ASSERT_EQ(Lines(whole.Out).size(), 3u) << whole.Out;
        EXPECT_EQ(run.Out, whole.Out.substr(whole.Out.find('\n') + 1)) << format;
    }
}

// A reader that takes its time holds up no server: the network loop only hands the reports over.
// The answers are dated by their arrival, so a loop held up by the reader would still count them;
// what it could not do is send on time, and at 20 requests a second the late servers are asked
// while the reader sleeps.
TEST(QueryProgramWriter, ASlowReaderDelaysNoAnswer) {
    // Servers of its own, not the shared ones, so that the request times read at the end come from
    // this run alone.
    TFixtureServer first(Fixture::Answer(MakeOldReply({})));
    std::vector<std::unique_ptr<TFixtureServer>> late;
    // At 20 requests a second they are 50 ms apart on average, so the five servers here are due to
    // be asked within about a quarter of a second, well inside the reader's sleep of 1000 ms.
    std::vector<std::string> args = {
        "--format",      "csv", "--fields",
        "address,error", "-t",  "500",
        "--rate",        "20",  "127.0.0.1:" + std::to_string(first.Port())};
    for (int i = 0; i < 4; ++i) {
        late.push_back(
            std::make_unique<TFixtureServer>(Fixture::AnswerLate(100, MakeOldReply({}))));
        args.push_back("127.0.0.1:" + std::to_string(late.back()->Port()));
    }
    TStringOutput out;
    std::optional<std::chrono::steady_clock::time_point> woke;
    out.OnWrite = [&woke] {
        // Only the first write sleeps; later ones find the time set and return at once.
        if (!woke) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            // Set after the sleep, so it marks its end. A loop that waited for this write could
            // ask the remaining servers only later than this.
            woke = std::chrono::steady_clock::now();
        }
    };
    const TInProcessRun run = RunInProcess(args, {}, &out);
    EXPECT_EQ(run.ExitCode, 0) << run.Out;
    // The header and five servers.
    EXPECT_EQ(Lines(run.Out).size(), 6u) << run.Out;
    // Fails if nothing was ever written, and the time is read below.
    ASSERT_TRUE(woke);
    for (const auto& server : late) {
        const auto asked = server->RequestTimes();
        ASSERT_FALSE(asked.empty());
        // The first request to each late server must have come while the reader was still asleep.
        EXPECT_LT(asked.front(), *woke);
    }
}

// Output that cannot be written ends the run with status 3 and says why; the batch stops. A
// closed pipe says nothing: main() ends the program by the pipe's signal on that status.
TEST(QueryProgramWriter, AFailedWriteIsStatusThreeWithItsReason) {
    TServers& servers = SharedServers();
    // The error number of the failed write, the exit status and the whole error stream. 12345
    // stands for an error with no text of its own, which is reported by its number.
    const std::tuple<int, int, const char*> causes[] = {
        {ENOSPC, 3, "ostrevan-query: вывод не записан: на устройстве нет места\n"},
        {EPIPE, kExitBrokenPipe, ""},
        {EBADF, 3, "ostrevan-query: вывод не записан: стандартный вывод закрыт\n"},
        {EIO, 3, "ostrevan-query: вывод не записан: ошибка ввода-вывода\n"},
        {EROFS, 3, "ostrevan-query: вывод не записан: файловая система только для чтения\n"},
        {12345, 3, "ostrevan-query: вывод не записан: системная ошибка 12345\n"},
    };
    for (const auto& [error, status, message] : causes) {
        // The help is tried as well as a server's report, so a failed write must end both in the
        // same way.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{servers.Expand("{A}")},
              std::vector<std::string>{"--help"}}) {
            TStringOutput out(10, error);
            const TInProcessRun run = RunInProcess(args, {}, &out);
            EXPECT_EQ(run.ExitCode, status) << args[0];
            // Compared whole, so a second message, or any message for the closed pipe, fails.
            EXPECT_EQ(run.Err, message) << args[0];
        }
    }
}

// Each reply is written as soon as it and those before it are done, not held for a chunk.
TEST(QueryProgramWriter, EachServerLeavesWhenItIsDone) {
    TServers& servers = SharedServers();
    TStringOutput out;
    const TInProcessRun run = RunInProcess(
        {"-j", servers.Expand("{A}"), servers.Expand("{C}"), servers.Expand("{R}")}, {}, &out);
    EXPECT_EQ(Lines(run.Out).size(), 3u);
    // Three servers make at most three writes. Fewer are allowed, because servers that finish
    // together may leave in one write; how many do depends on timing.
    EXPECT_GE(out.Writes, 1u);
    EXPECT_LE(out.Writes, 3u);
}

// A report leaves in the round its server finished, not when the batch ends: the first server's
// line is written long before the silent one's time is out.
TEST(QueryProgramWriter, AnAnswerIsNotHeldForTheRest) {
    TServers& servers = SharedServers();
    TStringOutput out;
    // Taken before the run, so the measured time includes the program's own start.
    const auto began = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::duration> firstWrite;
    out.OnWrite = [&] {
        // Later writes must not replace the first time, as the silent server's line comes only
        // after 3000 ms.
        if (!firstWrite) {
            firstWrite = std::chrono::steady_clock::now() - began;
        }
    };
    const TInProcessRun run =
        RunInProcess({"-j", "-t", "3000", servers.Expand("{A}"), servers.Expand("{Q}")}, {}, &out);
    EXPECT_EQ(Lines(run.Out).size(), 2u) << run.Out;
    ASSERT_TRUE(firstWrite);
    // Half of the silent server's time: a line held until the batch ended would come after about
    // 3000 ms, and one written at once comes far earlier even on a slow machine.
    EXPECT_LT(*firstWrite, std::chrono::milliseconds(1500));
}

// An IPv6 address: bracketed with a port of its own, or bare with the default port.
TEST(QueryProgramAddresses, IPv6WithAndWithoutBrackets) {
    std::unique_ptr<TFixtureServer> server;
    // The fixture throws when it cannot listen on ::1. A machine without IPv6 skips the test and
    // does not fail it.
    try {
        server = std::make_unique<TFixtureServer>(Fixture::Answer(MakeOldReply({})), 0,
                                                  TFixtureBind::LoopbackIPv6);
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no ::1 on this machine";
    }
    const std::string port = std::to_string(server->Port());
    // The bare "::1" must not be split at its last colon into a host and the port 1. Its exit
    // status is not checked, since that depends on what is at port 27015 of the machine.
    const TInProcessRun run = RunInProcess(
        {"--format", "csv", "--fields", "target,address,error", "[::1]:" + port, "::1"});
    const std::vector<std::string> lines = Lines(run.Out);
    ASSERT_EQ(lines.size(), 3u) << run.Out;
    // The address is printed in brackets as it was given, and the comma at the end leaves the
    // error empty: the server answered.
    EXPECT_EQ(lines[1], "[::1]:" + port + ",[::1]:" + port + ",");
    // The target stays as typed while the address gains brackets and the default port. The error
    // after the last comma is left open, for whatever port 27015 gives.
    EXPECT_TRUE(lines[2].starts_with("::1,[::1]:27015,")) << lines[2];

    const TInProcessRun asJson = RunInProcess({"-j", "[::1]:" + port});
    EXPECT_EQ(asJson.ExitCode, 0) << asJson.Out;
    const json answer = json::parse(asJson.Out);
    // value() gives "" for a missing key where at() would throw, so the checks after it still run.
    EXPECT_EQ(answer.value("address", ""), "[::1]:" + port);
    EXPECT_FALSE(answer.contains("error")) << asJson.Out;
    EXPECT_EQ(answer.value("name", ""), "Остреван: пробный сервер");
}

}  // namespace
