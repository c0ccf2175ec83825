// SPDX-License-Identifier: MIT
#include "CliOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>

#ifndef OSTREVAN_VERSION
#define OSTREVAN_VERSION "unknown"
#endif

namespace {

constexpr const char* kProgramName = "ostrevan-query";
// A minute and a hundred retries: beyond these a typing slip is far likelier than a wish.
constexpr int kMaxTimeoutMs = 60 * 1000;
constexpr int kMaxRetries = 100;

// Our own words: CLI11 reads the arguments, but its help and messages are in English.
constexpr std::string_view kHelp =
    "Использование: ostrevan-query [ПАРАМЕТРЫ] АДРЕС[:ПОРТ]...\n"
    "               ostrevan-query [ПАРАМЕТРЫ] -f ФАЙЛ\n"
    "\n"
    "Спрашивает игровые серверы об их состоянии по протоколу запросов Valve (A2S) и печатает,\n"
    "что ответил каждый. АДРЕС: имя узла, адрес IPv4 или IPv6 (с портом: [::1]:27016); ПОРТ\n"
    "после двоеточия (число или имя службы), 27015, если не указан.\n"
    "\n"
    "Параметры:\n"
    "  -f, --file ФАЙЛ        адреса из ФАЙЛА, по одному в строке (пустые строки и всё после #\n"
    "                         пропускаются); - читает стандартный ввод; можно несколько раз\n"
    "  -p, --players          спросить и списки игроков\n"
    "  -r, --rules            спросить и правила (переменные сервера)\n"
    "      --format ФОРМАТ    text (отчёт, по умолчанию), table (таблица для терминала),\n"
    "                         csv, tsv (строка на сервер) или json (JSON Lines)\n"
    "  -j, --json             то же, что --format json\n"
    "      --fields КЛЮЧ,...  столбцы table, csv и tsv (ключи JSON; по умолчанию\n"
    "                         address,name,map,players,max_players,ping_ms,error)\n"
    "      --no-header        table, csv и tsv без строки заголовка\n"
    "      --sort КЛЮЧ[:desc] упорядочить по полю (по возрастанию, :desc по убыванию);\n"
    "                         печать начнётся, когда ответят все серверы\n"
    "      --only answered|failed\n"
    "                         печатать только ответившие или только не ответившие\n"
    "      --unordered        печатать в порядке ответов, а не в порядке списка\n"
    "      --trace            журнал обмена с каждым сервером в стандартный поток ошибок:\n"
    "                         отправки с их локальными портами, пришедшие датаграммы,\n"
    "                         вызовы, повторы и итог (слова журнала одни во всех программах)\n"
    "  -t, --timeout МС       сколько ждать ответа на каждый вопрос, мс, от первой отправки\n"
    "                         (1..60000, по умолчанию 1000)\n"
    "      --retries N        сколько раз повторить запрос за это время, через равные доли\n"
    "                         его (0..100, по умолчанию 2: на 1/3 и 2/3 времени)\n"
    "  -h, --help             эта справка\n"
    "      --version          версия программы\n"
    "\n"
    "Код возврата: 0 ответили все серверы, 1 ответили не все, 2 ошибка в командной строке\n"
    "(ничего не отправлено), 3 вывод не записан или внутренняя ошибка, 130 и 143 прервано\n"
    "сигналом. Подробно: man ostrevan-query.\n";

// A plain decimal number in [low, high]: no sign, no blanks, no hexadecimal.
std::optional<int> DecimalIn(const std::string& text, int low, int high) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::string Quoted(const std::string& text) {
    return "«" + text + "»";
}

struct TRawOptions {
    std::vector<std::string> Addresses;
    std::vector<std::string> Files;
    bool Players = false;
    bool Rules = false;
    bool Json = false;
    bool Unordered = false;
    bool NoHeader = false;
    bool Trace = false;
    bool Help = false;
    bool Version = false;
    std::optional<std::string> Format;
    std::optional<std::string> Fields;
    std::optional<std::string> Sort;
    std::optional<std::string> Only;
    std::optional<std::string> Timeout;
    std::optional<std::string> Retries;
};

// What is wrong with the options, in the user's words; empty when nothing is.
std::string Interpret(const TRawOptions& raw, TCliOptions& options) {
    options.Addresses = raw.Addresses;
    options.Files = raw.Files;
    options.Players = raw.Players;
    options.Rules = raw.Rules;
    options.Unordered = raw.Unordered;
    options.Trace = raw.Trace;
    const struct {
        const std::optional<std::string>& Text;
        int& Value;
        int Low;
        int High;
        const char* What;
    } numbers[] = {
        {raw.Timeout, options.TimeoutMs, 1, kMaxTimeoutMs,
         "время ожидания (-t, --timeout) должно быть целым числом миллисекунд"},
        {raw.Retries, options.Retries, 0, kMaxRetries,
         "число повторов (--retries) должно быть целым"},
    };
    for (const auto& number : numbers) {
        if (!number.Text) {
            continue;
        }
        const auto value = DecimalIn(*number.Text, number.Low, number.High);
        if (!value) {
            return std::string(number.What) + " от " + std::to_string(number.Low) + " до " +
                   std::to_string(number.High) + ", а не " + Quoted(*number.Text);
        }
        number.Value = *value;
    }
    if (raw.Format) {
        static constexpr std::pair<std::string_view, TOutputFormat> kFormats[] = {
            {"text", TOutputFormat::Text}, {"table", TOutputFormat::Table},
            {"csv", TOutputFormat::Csv},   {"tsv", TOutputFormat::Tsv},
            {"json", TOutputFormat::Json},
        };
        const auto found = std::find_if(std::begin(kFormats), std::end(kFormats),
                                        [&](const auto& f) { return f.first == *raw.Format; });
        if (found == std::end(kFormats)) {
            return "неизвестный формат " + Quoted(*raw.Format) +
                   ": допустимы text, table, csv, tsv и json";
        }
        options.Format = found->second;
        if (raw.Json && options.Format != TOutputFormat::Json) {
            return "-j (--json) и --format " + *raw.Format + " противоречат друг другу";
        }
    } else if (raw.Json) {
        options.Format = TOutputFormat::Json;
    }
    const bool delimited = options.Format == TOutputFormat::Table ||
                           options.Format == TOutputFormat::Csv ||
                           options.Format == TOutputFormat::Tsv;
    if (delimited && (options.Players || options.Rules)) {
        return "списки игроков и правил (-p, -r) печатаются только в форматах text и json";
    }
    if (raw.Fields && !delimited) {
        return "--fields выбирает столбцы форматов table, csv и tsv";
    }
    if (raw.NoHeader && !delimited) {
        return "--no-header убирает заголовок форматов table, csv и tsv";
    }
    options.Header = !raw.NoHeader;
    std::string_view columns = raw.Fields ? std::string_view(*raw.Fields) : kDefaultColumns;
    if (delimited) {
        while (true) {
            const std::size_t comma = columns.find(',');
            const std::string key(columns.substr(0, comma));
            const TReportField* field = FindReportField(key);
            if (!field) {
                return "неизвестное поле " + Quoted(key) +
                       " в --fields (ключи перечислены в man ostrevan-query)";
            }
            options.Columns.push_back(field);
            if (comma == std::string_view::npos) {
                break;
            }
            columns.remove_prefix(comma + 1);
        }
    }
    if (raw.Sort) {
        std::string key = *raw.Sort;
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
    if (raw.Only) {
        if (*raw.Only == "answered") {
            options.Shown = TShownServers::Answered;
        } else if (*raw.Only == "failed") {
            options.Shown = TShownServers::Failed;
        } else {
            return "--only принимает answered или failed, а не " + Quoted(*raw.Only);
        }
    }
    if (options.Addresses.empty() && options.Files.empty()) {
        return "не указан ни один сервер: назовите АДРЕС[:ПОРТ] или -f ФАЙЛ";
    }
    return {};
}

// A message of CLI11's in our words: the option it names is the text before its first ":".
std::string ParseErrorMessage(const CLI::ParseError& error) {
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
        const std::string what = error.what();
        return "у параметра " + what.substr(0, what.find(':')) + " нет значения";
    }
    return "командная строка не разобрана";
}

}  // namespace

std::string UsageErrorText(const std::string& message) {
    return std::string(kProgramName) + ": " + message + "\nСправка: " + kProgramName + " --help\n";
}

TCliParse ParseCliOptions(const std::vector<std::string>& args) {
    TRawOptions raw;
    CLI::App app{"", kProgramName};
    app.set_help_flag();
    // Unknown options are ours to name, in our words.
    app.allow_extras(true);
    // "/path" style options would make an address that starts with "/" an option on Windows
    // only; the command line reads the same everywhere.
    app.allow_windows_style_options(false);
    app.add_option("addresses", raw.Addresses);
    app.add_option("-f,--file", raw.Files)->allow_extra_args(false);
    app.add_flag("-p,--players", raw.Players);
    app.add_flag("-r,--rules", raw.Rules);
    app.add_flag("-j,--json", raw.Json);
    app.add_flag("--unordered", raw.Unordered);
    app.add_flag("--no-header", raw.NoHeader);
    app.add_flag("--trace", raw.Trace);
    app.add_flag("-h,--help", raw.Help);
    app.add_flag("--version", raw.Version);
    // Every value is read as text and checked here, so that each message is ours.
    const std::pair<const char*, std::optional<std::string>*> valued[] = {
        {"--format", &raw.Format}, {"--fields", &raw.Fields},      {"--sort", &raw.Sort},
        {"--only", &raw.Only},     {"-t,--timeout", &raw.Timeout}, {"--retries", &raw.Retries},
    };
    for (const auto& [name, target] : valued) {
        app.add_option_function<std::string>(
               name, [target = target](const std::string& value) { *target = value; })
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }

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
    if (raw.Help) {
        parse.Text = kHelp;
        parse.ExitCode = kExitAllAnswered;
        return parse;
    }
    if (raw.Version) {
        parse.Text = std::string(kProgramName) + " " + OSTREVAN_VERSION + "\n";
        parse.ExitCode = kExitAllAnswered;
        return parse;
    }
    for (const std::string& extra : app.remaining()) {
        if (extra != "--") {
            parse.Text = UsageErrorText("неизвестный параметр " + Quoted(extra));
            return parse;
        }
    }
    TCliOptions options;
    if (const std::string error = Interpret(raw, options); !error.empty()) {
        parse.Text = UsageErrorText(error);
        return parse;
    }
    parse.Options = std::move(options);
    return parse;
}
