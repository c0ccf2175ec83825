// SPDX-License-Identifier: MIT
#include "cli/CliOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>

#include "cli/CliTable.h"
#include "games/GameTable.h"
#include "options/NumberText.h"
#include "options/OptionTable.h"
#include "text/ShownText.h"

namespace {

// Goes into usage errors, the --version answer, CLI11's app name and the argv[0] put in when there
// are no arguments. The usage lines of the help spell the name out themselves, so a rename has to
// reach them too.
constexpr const char* kProgramName = "ostrevan-query";

// Every option, once: CLI11 is set up from this table and the help's list printed from it, in
// our own words (tests/options holds the manual page's list against it).
constexpr TOptionSpec kOptions[] = {
    {"--file", "-f", "ФАЙЛ", "", "",
     "адреса из ФАЙЛА, по одному в строке (пустые строки и всё после # пропускаются); - читает "
     "стандартный ввод; можно несколько раз",
     TOptionKind::Repeatable},
    {"--players", "-p", "", "", "", "спросить и списки игроков", TOptionKind::Flag},
    {"--rules", "-r", "", "", "", "спросить и правила (переменные сервера)", TOptionKind::Flag},
    {"--format", "", "ФОРМАТ", "text", "",
     "text (отчёт), table (таблица для терминала), csv, tsv (строка на сервер) или json (JSON "
     "Lines)"},
    {"--json", "-j", "", "", "", "то же, что --format json", TOptionKind::Flag},
    {"--fields", "", "КЛЮЧ,...", "address,name,map,players,max_players,ping_ms,error", "",
     "столбцы table, csv и tsv (ключи JSON)"},
    {"--no-header", "", "", "", "", "table, csv и tsv без строки заголовка", TOptionKind::Flag},
    {"--sort", "", "КЛЮЧ[:asc|:desc]", "", "",
     "упорядочить по полю (по возрастанию, :asc или без суффикса; :desc по убыванию); печать "
     "начнётся, когда ответят все серверы"},
    {"--only", "", "answered|failed", "", "",
     "печатать только ответившие или только не ответившие"},
    {"--unordered", "", "", "", "", "печатать в порядке ответов, а не в порядке списка",
     TOptionKind::Flag},
    {"--game", "", "ИГРА", "", "",
     "игра серверов: порт запросов по умолчанию для адресов без порта (вместо 27015) и разбор её "
     "данных (двоичные правила Arma 3 и DayZ, теги Arma 3), даже когда AppID в ответе не её; "
     "--game list печатает список игр"},
    {"--trace", "", "", "", "",
     "журнал обмена с каждым сервером в стандартный поток ошибок: отправки с их локальными "
     "портами, пришедшие датаграммы, вызовы, повторы и итог (слова журнала одни во всех "
     "программах)",
     TOptionKind::Flag},
    // A minute and a hundred retries: beyond these a typing slip is far likelier than a wish.
    {"--timeout", "-t", "МС", "1000", "1..60000",
     "сколько ждать ответа на каждый вопрос, от первой отправки: миллисекунды, или с ms и s "
     "(500ms, 1.5s)"},
    {"--retries", "", "N", "2", "0..100",
     "сколько раз повторить запрос за это время, через равные доли его (при 2: на 1/3 и 2/3 "
     "времени)"},
    {"--rate", "", "ПАКЕТОВ_В_СЕКУНДУ", "", "1..10000000",
     "отправлять не больше стольких запросов в секунду, повторы включены, ровным потоком; без "
     "него: так быстро, как успевают ответы"},
    {"--help", "-h", "", "", "", "эта справка", TOptionKind::Flag},
    {"--version", "", "", "", "", "версия программы", TOptionKind::Flag},
};

std::string HelpText() {
    return "Использование: ostrevan-query [ПАРАМЕТРЫ] АДРЕС[:ПОРТ]...\n"
           "               ostrevan-query [ПАРАМЕТРЫ] -f ФАЙЛ\n"
           "\n"
           "Спрашивает игровые серверы об их состоянии по протоколу запросов Valve (A2S) и "
           "печатает,\n"
           "что ответил каждый. АДРЕС: имя узла, адрес IPv4 или IPv6 (с портом: [::1]:27016); "
           "ПОРТ\n"
           "после двоеточия (число или имя службы), 27015 (или порт запросов игры --game), если\n"
           "не указан.\n"
           "\n"
           "Параметры:\n" +
           OptionsHelp(kOptions, {"по умолчанию", ""}) +
           "\n"
           "Код возврата: 0 ответили все серверы, 1 ответили не все, 2 ошибка в командной "
           "строке\n"
           "(ничего не отправлено), 3 вывод не записан или внутренняя ошибка, 130 и 143 "
           "прервано\n"
           "сигналом.\n"
           "Подробно: man -L ru ostrevan-query (по-английски: man ostrevan-query).\n";
}

// The marks keep an empty value visible: a message about an empty key shows «» rather than a gap.
std::string Quoted(const std::string& text) {
    return "«" + text + "»";
}

// The numbers (-t, --retries, --rate), each within its row's range; what is wrong, in the user's
// words, or empty.
std::string ReadNumbers(const TOptionValues& raw, TCliOptions& options) {
    // One message for a bad number, whichever way it is bad; the range is the table's.
    if (const auto timeout = DurationOption(raw, "--timeout", TBareUnit::Milliseconds);
        timeout.Bad) {
        const auto [low, high] = RangeEnds(raw.Spec("--timeout"));
        return "время ожидания (-t, --timeout) должно быть от " + std::string(low) + " до " +
               std::string(high) + " мс (число миллисекунд, или 500ms, 1.5s), а не " +
               Quoted(*raw.Last("--timeout"));
    } else if (timeout.Value) {
        options.TimeoutMs = static_cast<int>(timeout.Value->count());
    }
    if (const auto retries = WholeNumberOption(raw, "--retries"); retries.Bad) {
        const auto [low, high] = RangeEnds(raw.Spec("--retries"));
        return "число повторов (--retries) должно быть целым от " + std::string(low) + " до " +
               std::string(high) + ", а не " + Quoted(*raw.Last("--retries"));
    } else if (retries.Value) {
        options.Retries = static_cast<int>(*retries.Value);
    }
    if (const auto rate = WholeNumberOption(raw, "--rate"); rate.Bad) {
        const auto [low, high] = RangeEnds(raw.Spec("--rate"));
        return "темп отправки (--rate) должен быть целым числом пакетов в секунду от " +
               std::string(low) + " до " + std::string(high) + ", а не " +
               Quoted(*raw.Last("--rate"));
    } else if (rate.Value) {
        options.SendsPerSecond = static_cast<double>(*rate.Value);
    }
    return {};
}

// --fields' keys, in order, into the columns.
std::string ReadColumns(std::string_view columns, TCliOptions& options) {
    while (true) {
        const std::size_t comma = columns.find(',');
        const std::string key(columns.substr(0, comma));
        const TReportField* field = FindReportField(key);
        if (!field) {
            return "неизвестное поле " + Quoted(key) +
                   " в --fields (ключи перечислены в man -L ru ostrevan-query)";
        }
        options.Columns.push_back(field);
        if (comma == std::string_view::npos) {
            return {};
        }
        columns.remove_prefix(comma + 1);
    }
}

// The output form (--format, -j) and what only some forms take (-p, -r, --fields, --no-header).
std::string ReadFormat(const TOptionValues& raw, TCliOptions& options) {
    const std::optional<std::string> format = raw.Last("--format");
    const bool json = raw.Flag("--json");
    if (format) {
        static constexpr std::pair<std::string_view, TOutputFormat> kFormats[] = {
            {"text", TOutputFormat::Text}, {"table", TOutputFormat::Table},
            {"csv", TOutputFormat::Csv},   {"tsv", TOutputFormat::Tsv},
            {"json", TOutputFormat::Json},
        };
        const auto found = std::find_if(std::begin(kFormats), std::end(kFormats),
                                        [&](const auto& f) { return f.first == *format; });
        if (found == std::end(kFormats)) {
            return "неизвестный формат " + Quoted(*format) +
                   ": допустимы text, table, csv, tsv и json";
        }
        options.Format = found->second;
        if (json && options.Format != TOutputFormat::Json) {
            return "-j (--json) и --format " + *format + " противоречат друг другу";
        }
    } else if (json) {
        options.Format = TOutputFormat::Json;
    }
    const bool delimited = options.Format == TOutputFormat::Table ||
                           options.Format == TOutputFormat::Csv ||
                           options.Format == TOutputFormat::Tsv;
    if (delimited && (options.Players || options.Rules)) {
        return "списки игроков и правил (-p, -r) печатаются только в форматах text и json";
    }
    const std::optional<std::string> fields = raw.Last("--fields");
    if (fields && !delimited) {
        return "--fields выбирает столбцы форматов table, csv и tsv";
    }
    if (raw.Flag("--no-header") && !delimited) {
        return "--no-header убирает заголовок форматов table, csv и tsv";
    }
    options.Header = !raw.Flag("--no-header");
    if (delimited) {
        return ReadColumns(fields ? std::string_view(*fields) : kDefaultColumns, options);
    }
    return {};
}

// --sort's key and order, which waits for every server (no --unordered).
std::string ReadSort(const TOptionValues& raw, TCliOptions& options) {
    if (const std::optional<std::string> sortText = raw.Last("--sort")) {
        std::string key = *sortText;
        TSortKey sort;
        for (const auto& [suffix, descending] :
             {std::pair<std::string_view, bool>{":desc", true}, {":asc", false}}) {
            if (std::string_view(key).ends_with(suffix)) {
                key.resize(key.size() - suffix.size());
                sort.Descending = descending;
                break;
            }
        }
        sort.Field = FindReportField(key);
        if (!sort.Field) {
            return "неизвестное поле " + Quoted(key) + " в --sort";
        }
        if (options.Unordered) {
            return "--sort и --unordered противоречат друг другу: сортировка ждёт все серверы";
        }
        options.Sort = sort;
    }
    return {};
}

// --game's name, from the game table.
std::string ReadGame(const TOptionValues& raw, TCliOptions& options) {
    if (const std::optional<std::string> name = raw.Last("--game")) {
        options.Game = GameByShortName(*name);
        if (!options.Game) {
            return "неизвестная игра " + Quoted(ShownText(*name, 64)) +
                   " в --game (список игр: ostrevan-query --game list)";
        }
    }
    return {};
}

// The games --game knows, as a table: the short name, the name, the default game and query
// ports.
std::string GameListText() {
    std::string text;
    const auto row = [&text](std::string_view shortName, std::string_view name,
                             std::string_view gamePort, std::string_view queryPort) {
        AppendCell(text, shortName, 15, false);
        text.append("  ");
        AppendCell(text, name, 32, false);
        text.append("  ");
        AppendCell(text, gamePort, 12, true);
        text.append("  ");
        AppendCell(text, queryPort, 13, true);
        text.push_back('\n');
    };
    row("Игра", "Название", "Игровой порт", "Порт запросов");
    for (const TGame& game : Games()) {
        row(game.ShortName, game.DisplayName, std::to_string(game.GamePort),
            std::to_string(game.QueryPort));
    }
    return text;
}

// What is wrong with the options, in the user's words; empty when nothing is.
std::string Interpret(const TOptionValues& raw, TCliOptions& options) {
    options.Files = raw.All("--file");
    options.Players = raw.Flag("--players");
    options.Rules = raw.Flag("--rules");
    options.Unordered = raw.Flag("--unordered");
    options.Trace = raw.Flag("--trace");
    for (const auto read : {ReadNumbers, ReadFormat, ReadSort, ReadGame}) {
        if (std::string error = read(raw, options); !error.empty()) {
            return error;
        }
    }
    if (const std::optional<std::string> only = raw.Last("--only")) {
        if (*only == "answered") {
            options.Shown = TShownServers::Answered;
        } else if (*only == "failed") {
            options.Shown = TShownServers::Failed;
        } else {
            return "--only принимает answered или failed, а не " + Quoted(*only);
        }
    }
    if (options.Addresses.empty() && options.Files.empty()) {
        return "не указан ни один сервер: назовите АДРЕС[:ПОРТ] или -f ФАЙЛ";
    }
    return {};
}

// A message of CLI11's in our words: the option it names is the text before its first ":".
std::string ParseErrorMessage(const CLI::ParseError& error) {
    // CLI11 throws this type when an option lacks its value. Its text starts with the option's
    // name, as in "--timeout: ...", which gives "--timeout"; if there were no colon, substr would
    // take the whole text. Other parse errors get the general message below.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
        const std::string what = error.what();
        return "у параметра " + what.substr(0, what.find(':')) + " нет значения";
    }
    return "командная строка не разобрана";
}

}  // namespace

// The span points into a constant array with static storage, so callers may keep it.
std::span<const TOptionSpec> CliOptionTable() {
    return kOptions;
}

// The result has two lines, each with its newline: the program's name and the message, then a
// pointer to --help.
std::string UsageErrorText(const std::string& message) {
    return std::string(kProgramName) + ": " + message + "\nСправка: " + kProgramName + " --help\n";
}

namespace {

// A line of addresses alone, the commonest of all, needs no option reader: no word of it can
// be an option, so it asks what any line without an option asks.
bool AddressesOnly(const std::vector<std::string>& args) {
    // args[0] is the program's name and is not examined. An empty argument or one that starts with
    // "-", a lone "-" included, sends the whole line to CLI11.
    return args.size() > 1 && std::all_of(args.begin() + 1, args.end(), [](const std::string& arg) {
               return !arg.empty() && arg.front() != '-';
           });
}

// Reads `args` with CLI11 into `raw` and `options`: none to go on, or the answer that ends the
// program (help, version, or a usage error).
std::optional<TCliParse> ReadOptions(const std::vector<std::string>& args, TOptionValues& raw,
                                     TCliOptions& options) {
    CLI::App app{"", kProgramName};
    app.set_help_flag();
    // Unknown options are ours to name, in our words.
    app.allow_extras(true);
    // "/path" style options would make an address that starts with "/" an option on Windows
    // only; the command line reads the same everywhere.
    app.allow_windows_style_options(false);
    // CLI11 reads a word in brackets given to a many-valued option as a list ("[a,b]" is a and
    // b), which would take "[::1]" for "::1": each address is one value, as many as the words.
    const int words = static_cast<int>(args.size());
    app.add_option("addresses", options.Addresses)
        ->expected(words, words)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    raw.AddTo(app);

    std::vector<const char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    if (argv.empty()) {
        argv.push_back(kProgramName);
    }

    TCliParse parse;
    parse.ExitCode = kExitUsage;
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
        parse.Text = UsageErrorText(ParseErrorMessage(error));
        return parse;
    } catch (const std::exception&) {
        parse.Text = UsageErrorText("командная строка не разобрана");
        return parse;
    }
    if (std::optional<THelpAnswer> answer = AnswerHelpOrVersion(raw, kProgramName, HelpText)) {
        parse.Text = std::move(answer->Text);
        parse.ExitCode = answer->ExitCode;
        return parse;
    }
    for (const std::string& extra : app.remaining()) {
        if (extra != "--") {
            parse.Text = UsageErrorText("неизвестный параметр " + Quoted(extra));
            return parse;
        }
    }
    return std::nullopt;
}

}  // namespace

TCliParse ParseCliOptions(const std::vector<std::string>& args) {
    TOptionValues raw(kOptions);
    TCliOptions options;
    if (AddressesOnly(args)) {
        options.Addresses.assign(args.begin() + 1, args.end());
    } else if (std::optional<TCliParse> ended = ReadOptions(args, raw, options)) {
        return std::move(*ended);
    }
    TCliParse parse;
    if (raw.Last("--game") == "list") {
        parse.Text = GameListText();  // and nothing asked
        return parse;
    }
    parse.ExitCode = kExitUsage;
    if (const std::string error = Interpret(raw, options); !error.empty()) {
        parse.Text = UsageErrorText(error);
        return parse;
    }
    parse.Options = std::move(options);
    return parse;
}
