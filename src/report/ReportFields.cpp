// SPDX-License-Identifier: MIT
#include "report/ReportFields.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "text/TextCodec.h"

namespace {

// The pointer leads into the report and must not outlive it; null means that no information reply
// was decoded.
const TServerInfo* InfoOf(const TServerReport& report) {
    return report.Info ? &*report.Info : nullptr;
}

// Makes a view and not a copy, so `text` must be a string that lives on, such as a member of the
// report; a temporary would leave the value dangling. For strings this overload wins over the
// template below.
TFieldValue ValueOf(const std::string& text) {
    return std::string_view(text);
}
// All integer widths end up in the one unsigned 64-bit alternative, so AppendPlainValue needs a
// single branch for counts. T should not hold negative values, which would wrap to huge ones.
template <class T>
TFieldValue ValueOf(T number) {
    return static_cast<std::uint64_t>(number);
}

// A field of the decoded information reply, as it was read.
template <auto Member>
TFieldValue Info(const TServerReport& report) {
    // Member points to an optional field. An absent field gives the empty value, while a present 0
    // or empty string is still a value, so the outputs can tell "not sent" from "sent as zero".
    const TServerInfo* info = InfoOf(report);
    if (!info || !(info->*Member)) {
        return {};
    }
    return ValueOf(*(info->*Member));
}

// Turns a byte into a bool, with each nonzero value counting as true; an absent byte stays empty
// and does not become false.
template <auto Member>
TFieldValue InfoFlag(const TServerReport& report) {
    const TServerInfo* info = InfoOf(report);
    if (!info || !(info->*Member)) {
        return {};
    }
    return *(info->*Member) != 0;
}

// The fields inside ModInfo are not optional one by one: the presence of the whole block decides,
// and then each of them has a value.
template <auto Member>
TFieldValue Mod(const TServerReport& report) {
    const TServerInfo* info = InfoOf(report);
    if (!info || !info->ModInfo) {
        return {};
    }
    return ValueOf((*info->ModInfo).*Member);
}

// Works as Mod does, with the Ship block as the one thing that may be absent.
template <auto Member>
TFieldValue Ship(const TServerReport& report) {
    const TServerInfo* info = InfoOf(report);
    if (!info || !info->Ship) {
        return {};
    }
    return ValueOf((*info->Ship).*Member);
}

// Without this step an unknown count would have to be written as 0; here it stays the empty value.
TFieldValue Count(std::optional<unsigned> count) {
    return count ? TFieldValue(std::uint64_t{*count}) : TFieldValue();
}

// The reply's own count byte, only where the keyword tags told another count.
TFieldValue CountByte(const std::optional<std::uint8_t>& byte, std::optional<unsigned> count) {
    // An optional that is empty differs from any number, so the byte is also given when no count
    // is known. With byte 255 and count 300 the result is 255; with 12 and 12 it is empty, as the
    // field would only repeat the count.
    return byte && count != *byte ? TFieldValue(std::uint64_t{*byte}) : TFieldValue();
}

// The value must already hold a bool, since std::get throws on any other alternative. Callers
// therefore rule out the empty value first.
std::string YesNo(const TFieldValue& value, const char* yes) {
    return std::get<bool>(value) ? yes : "нет";
}

// For flags that read better with a word other than "да": the caller picks the positive word, and
// an absent flag gives no line at all instead of "нет".
std::optional<std::string> Present(const TFieldValue& value, const char* yes) {
    if (std::holds_alternative<std::monostate>(value)) {
        return std::nullopt;
    }
    return YesNo(value, yes);
}

// Two decimals are always printed, so 12.5 becomes "12.50 мс". snprintf is given the array's size
// and cuts a longer text instead of writing past it.
std::string Milliseconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f мс", ms);
    return text;
}

// Each kind's name in the JSON and its words in the text report, in the order of its enum.
struct TKindWords {
    std::string_view Name;
    std::string_view Text;
};

constexpr std::array<TKindWords, 4> kServerTypes = {{
    {"dedicated", "выделенный"},
    {"listen", "не выделенный (listen)"},
    {"relay", "ретранслятор (SourceTV/HLTV)"},
    {"unknown", "неизвестный"},
}};
// Unknown has to stay the last value of the enum: it sizes this check, and KindShown recognises an
// unknown kind by its being the last row.
static_assert(kServerTypes.size() == static_cast<std::size_t>(TServerType::Unknown) + 1);

constexpr std::array<TKindWords, 4> kEnvironments = {{
    {"linux", "Linux"},
    {"windows", "Windows"},
    {"macos", "macOS"},
    {"unknown", "неизвестная"},
}};
// The same rule holds here: Unknown is the last value, and a new system's row goes before it, at
// its enum position.
static_assert(kEnvironments.size() == static_cast<std::size_t>(TEnvironment::Unknown) + 1);

// A kind byte of the reply (the server type, the environment), named by its table of words.
template <auto Member, auto KindOf, const auto& Words>
TFieldValue KindName(const TServerReport& report) {
    // KindOf turns the raw byte into an enum value, and that value is the row number, so KindOf
    // must return nothing outside the table; there is no bounds check.
    const TServerInfo* info = InfoOf(report);
    if (!info || !(info->*Member)) {
        return {};
    }
    return Words[static_cast<std::size_t>(KindOf(*(info->*Member)))].Name;
}

// The same in the text report's words; an unknown kind (the last) names its byte, so that a new
// one can be looked up.
template <auto Member, auto KindOf, const auto& Words>
std::optional<std::string> KindShown(const TServerReport& report) {
    const TServerInfo* info = InfoOf(report);
    if (!info || !(info->*Member)) {
        return std::nullopt;
    }
    const char byte = *(info->*Member);
    const auto kind = static_cast<std::size_t>(KindOf(byte));
    std::string shown(Words[kind].Text);
    // With four rows, the last kind is 3 and 3 + 1 equals the size, so only that row gets the byte
    // added, as in "неизвестный (120)". The cast to unsigned char keeps a byte such as 0xC8 at 200
    // where plain char is signed and would give -56.
    if (kind + 1 == Words.size()) {
        shown += " (" + std::to_string(static_cast<unsigned char>(byte)) + ")";
    }
    return shown;
}

// The port the server was asked at, when it was asked.
std::optional<std::uint64_t> QueriedPort(const TBatchOutcome& outcome) {
    // Without an address the result is empty, and an empty optional equals no port number. The
    // game_port field relies on this: with no asked port to compare with, it shows the game port.
    if (!outcome.Address) {
        return std::nullopt;
    }
    return outcome.Address->Port;
}

// Batch is dereferenced unchecked, so a report must point to its batch outcome before any field
// built on this is read. Null covers both a query that has no result and one that failed, which
// lets callers use the result's timing without asking again.
const TQueryResult* AnsweredInfo(const TServerReport& report) {
    const TBatchOutcome& batch = *report.Batch;
    return batch.Info && batch.Info->IsAnswered() ? &*batch.Info : nullptr;
}

// The round trip of the exchange whose send is known; none where no exchange could be placed.
TFieldValue PingValue(const TServerReport& report) {
    const TQueryResult* info = AnsweredInfo(report);
    if (!info || !info->Ping()) {
        return {};
    }
    // The count is divided by a million to get milliseconds, so 12500000 gives 12.5. The cast
    // comes first so that the fraction survives.
    return static_cast<double>(info->Ping()->count()) / 1e6;
}

// Key goes to the machine-readable outputs and Label to the text shown to people; EndedAtKey and
// EndedAtLabel read the same row.
struct TEndedAtWords {
    std::string_view Key;
    std::string_view Label;
};

// In the order of TInfoField: the field's key, and its name as the window's label says it.
constexpr std::array<TEndedAtWords, 19> kEndedAt = {{
    {"header", "заголовок"},
    {"server_address", "IP адрес сервера"},
    {"protocol", "протокол"},
    {"name", "Название сервера"},
    {"map", "Текущая карта"},
    {"folder", "Директория игры"},
    {"game", "Описание"},
    {"app_id", "AppID"},
    {"players", "Кол-во игроков на сервере"},
    {"max_players", "Максимальное кол-во игроков"},
    {"bots", "Кол-во ботов"},
    {"server_type", "Тип сервера"},
    {"environment", "Система"},
    {"password", "Пароль"},
    {"mod", "Мод"},
    {"anti_cheat", "Античит"},
    {"ship", "The Ship"},
    {"version", "Версия"},
    {"extra_data", "дополнительные данные"},
}};
// Guards the number of rows only. A field put in the middle of TInfoField needs its row at the
// same place, or the later fields would all be named one off.
static_assert(kEndedAt.size() == static_cast<std::size_t>(TInfoField::ExtraData) + 1);

// The mods of a decoded blob of Bohemia's rules.
const std::vector<TBohemiaMod>* ModsOf(const TServerReport& report) {
    // Null means that no blob was decoded, which is not the same as a decoded blob with an empty
    // list. The fields built on this show nothing in the first case and 0 in the second.
    if (!report.Bohemia || !report.Bohemia->Blob) {
        return nullptr;
    }
    return &report.Bohemia->Blob->Mods;
}

// "2 (Namalsk Island, Livonia DLC)": the count, then every name as sent.
std::optional<std::string> ModsShown(const TServerReport& report) {
    const std::vector<TBohemiaMod>* mods = ModsOf(report);
    if (!mods) {
        return std::nullopt;
    }
    // The bracket opens with the first name and closes only if there was one, so an empty list
    // reads just "0".
    std::string shown = std::to_string(mods->size());
    for (std::size_t i = 0; i < mods->size(); ++i) {
        shown += i == 0 ? " (" : ", ";
        // The names come from the server, so control characters in them are escaped here; a line
        // break in a name would otherwise split the report's line.
        shown += VisibleText((*mods)[i].Name);
    }
    if (!mods->empty()) {
        shown += ")";
    }
    return shown;
}

// One table feeds the outputs, so the order here is the order ReportFields gives out, and the keys
// must be unique because FindReportField stops at the first match. Value gives the typed value, or
// the empty one. A Shown function, where present, replaces the general wording in ShownValue. Text
// values can be views into the report, so they must be used while it lives.
const std::array kFields = {
    TReportField{"target", "Задано", "", TFieldKind::Text, 21,
                 [](const TServerReport& r) -> TFieldValue { return std::string_view(r.Target); }},
    TReportField{"address", "Адрес", "", TFieldKind::Text, 21,
                 [](const TServerReport& r) -> TFieldValue {
                     // An address that was never set is an empty string here; it is turned into
                     // the empty value so that it does not pass for a text that was read.
                     return r.AddressText.empty() ? TFieldValue()
                                                  : TFieldValue(std::string_view(r.AddressText));
                 }},
    TReportField{"error", "Ошибка", "", TFieldKind::Name, 19,
                 [](const TServerReport& r) -> TFieldValue {
                     return r.Error ? TFieldValue(ErrorCode(*r.Error)) : TFieldValue();
                 }},
    TReportField{"ping_ms", "Пинг, мс", "Пинг", TFieldKind::Milliseconds, 8, PingValue,
                 [](const TServerReport& r) -> std::optional<std::string> {
                     // Three cases are kept apart: no answer gives no line, an answer with no
                     // known round trip gives a sentence saying so, and the rest give the time.
                     if (!AnsweredInfo(r)) {
                         return std::nullopt;
                     }
                     const TFieldValue ping = PingValue(r);
                     if (std::holds_alternative<std::monostate>(ping)) {
                         return "неизвестен: ответ не удалось отнести ни к одной отправке";
                     }
                     // PingValue returns either the empty value or a double, and the empty one has
                     // just been ruled out, so std::get cannot throw here.
                     return Milliseconds(std::get<double>(ping));
                 },
                 false,
                 // An answer whose exchange could not be placed.
                 [](const TServerReport& r) -> std::optional<std::string_view> {
                     const TQueryResult* info = AnsweredInfo(r);
                     // The reverse of the test in PingValue: this gives a word exactly where there
                     // is an answer but the ping's value is empty.
                     if (!info || info->Ping()) {
                         return std::nullopt;
                     }
                     return PingSourceName(info->PingFrom());
                 }},
    TReportField{"ping_from", "Пинг по", "Пинг измерен по", TFieldKind::Name, 9,
                 [](const TServerReport& r) -> TFieldValue {
                     const TQueryResult* info = AnsweredInfo(r);
                     return info ? TFieldValue(PingSourceName(info->PingFrom())) : TFieldValue();
                 },
                 // Worth a line only where the answer's own exchange could not be placed.
                 [](const TServerReport& r) -> std::optional<std::string> {
                     const TQueryResult* info = AnsweredInfo(r);
                     // Unplaced gets no line here because the ping's own line already says that
                     // the time is unknown.
                     if (!info || info->PingFrom() != TPingSource::Challenge) {
                         return std::nullopt;
                     }
                     return "обмену с вызовом (challenge)";
                 },
                 true},
    TReportField{"sends", "Отправок", "Запрос отправлен, раз", TFieldKind::Count, 8,
                 [](const TServerReport& r) -> TFieldValue {
                     const TQueryResult* info = AnsweredInfo(r);
                     return info ? TFieldValue(std::uint64_t{info->Sends()}) : TFieldValue();
                 },
                 // Worth a line only after a re-send.
                 [](const TServerReport& r) -> std::optional<std::string> {
                     const TQueryResult* info = AnsweredInfo(r);
                     // The value above still reports a single send as 1; only the text report
                     // leaves it out.
                     if (!info || info->Sends() < 2) {
                         return std::nullopt;
                     }
                     return std::to_string(info->Sends());
                 }},
    TReportField{"answered_ms", "Ответ, мс", "Ответ пришёл через", TFieldKind::Milliseconds, 9,
                 [](const TServerReport& r) -> TFieldValue {
                     const TQueryResult* info = AnsweredInfo(r);
                     if (!info) {
                         return {};
                     }
                     return static_cast<double>(info->AnsweredAfter().count()) / 1e6;
                 },
                 // From the first send: beside the ping only where a re-send made the wait
                 // longer than the round trip.
                 [](const TServerReport& r) -> std::optional<std::string> {
                     const TQueryResult* info = AnsweredInfo(r);
                     // After one send whose ping was taken from the answer, the wait would only
                     // repeat the ping. The line appears from the second send on, or when the ping
                     // was measured on another exchange or not at all.
                     if (!info || (info->Sends() < 2 && info->PingFrom() == TPingSource::Answer)) {
                         return std::nullopt;
                     }
                     return Milliseconds(static_cast<double>(info->AnsweredAfter().count()) / 1e6);
                 },
                 true},
    TReportField{"reply_type", "Ответ", "Тип ответа", TFieldKind::Text, 5,
                 [](const TServerReport& r) -> TFieldValue {
                     // One character of the reply: a view of a constant, not of a temporary.
                     static constexpr std::string_view kBytes{
                         "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                         "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f"
                         " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
                         "`abcdefghijklmnopqrstuvwxyz{|}~\x7f",
                         128};
                     // If the reply ended at its header there is no type byte to show. The table's
                     // length is given explicitly because its first byte is zero and would
                     // otherwise end the view at once; with it, the index equals the byte, so 0x49
                     // gives "I".
                     if (!r.Info || r.Info->EndedAt == TInfoField::Header) {
                         return {};
                     }
                     // A type byte outside ASCII would not be text: it shows as "?".
                     return r.Info->Type < 0x80 ? kBytes.substr(r.Info->Type, 1)
                                                : std::string_view("?");
                 }},
    TReportField{"server_address", "Адрес в ответе", "", TFieldKind::Text, 21,
                 Info<&TServerInfo::Address>},
    TReportField{"protocol", "Протокол", "Протокол", TFieldKind::Count, 8,
                 Info<&TServerInfo::Protocol>},
    TReportField{"name", "Название", "", TFieldKind::Text, 32, Info<&TServerInfo::Name>},
    TReportField{"map", "Карта", "", TFieldKind::Text, 16, Info<&TServerInfo::Map>},
    TReportField{"folder", "Директория", "", TFieldKind::Text, 12, Info<&TServerInfo::Folder>},
    TReportField{"game", "Игра", "", TFieldKind::Text, 20, Info<&TServerInfo::Game>},
    TReportField{"app_id", "AppID", "Приложение (AppID)", TFieldKind::Count, 8,
                 Info<&TServerInfo::AppId>},
    TReportField{"app_id_field", "Поле AppID", "Поле AppID в ответе", TFieldKind::Count, 10,
                 [](const TServerReport& r) -> TFieldValue {
                     const TServerInfo* info = InfoOf(r);
                     // Given only where the reply's own field disagrees with the AppID in use;
                     // when they match, the app_id field has already said it.
                     if (!info || !info->AppIdField || info->AppId == info->AppIdField) {
                         return {};
                     }
                     return std::uint64_t{*info->AppIdField};
                 }},
    TReportField{"game_name", "Игра по AppID", "Игра (по AppID)", TFieldKind::Text, 20,
                 [](const TServerReport& r) -> TFieldValue {
                     return r.Game ? TFieldValue(r.Game->DisplayName) : TFieldValue();
                 },
                 // Worth a line only where the reply's own description says something else.
                 [](const TServerReport& r) -> std::optional<std::string> {
                     // Without a decoded reply there is no description to compare with, so the
                     // name is shown; the test of r.Info also guards the access after it.
                     if (!r.Game || (r.Info && r.Info->Game == r.Game->DisplayName)) {
                         return std::nullopt;
                     }
                     return std::string(r.Game->DisplayName);
                 }},
    TReportField{"players", "Игроки", "", TFieldKind::Count, 6,
                 [](const TServerReport& r) -> TFieldValue {
                     // PlayerCount may find no count even in a decoded reply, and Count passes
                     // that on as the empty value.
                     return r.Info ? Count(PlayerCount(*r.Info)) : TFieldValue();
                 }},
    TReportField{"max_players", "Макс.", "", TFieldKind::Count, 6,
                 [](const TServerReport& r) -> TFieldValue {
                     return r.Info ? Count(MaxPlayerCount(*r.Info)) : TFieldValue();
                 }},
    TReportField{
        "players_field", "Байт игроков", "Кол-во игроков в байте ответа", TFieldKind::Count, 12,
        [](const TServerReport& r) -> TFieldValue {
            return r.Info ? CountByte(r.Info->Players, PlayerCount(*r.Info)) : TFieldValue();
        }},
    TReportField{
        "max_players_field", "Байт макс.", "Максимум игроков в байте ответа", TFieldKind::Count, 10,
        [](const TServerReport& r) -> TFieldValue {
            return r.Info ? CountByte(r.Info->MaxPlayers, MaxPlayerCount(*r.Info)) : TFieldValue();
        }},
    TReportField{"bots", "Боты", "Кол-во ботов", TFieldKind::Count, 5, Info<&TServerInfo::Bots>},
    TReportField{"server_type", "Тип", "Тип сервера", TFieldKind::Name, 10,
                 KindName<&TServerInfo::ServerType, ServerTypeOf, kServerTypes>,
                 KindShown<&TServerInfo::ServerType, ServerTypeOf, kServerTypes>},
    TReportField{"environment", "Система", "Система", TFieldKind::Name, 8,
                 KindName<&TServerInfo::Environment, EnvironmentOf, kEnvironments>,
                 KindShown<&TServerInfo::Environment, EnvironmentOf, kEnvironments>},
    TReportField{
        "password", "Пароль", "Пароль", TFieldKind::Flag, 6, InfoFlag<&TServerInfo::Visibility>,
        [](const TServerReport& r) {
            // Reuses the flag's own function, so the text line and the typed value can't disagree;
            // only the positive word differs from the general "да".
            return Present(InfoFlag<&TServerInfo::Visibility>(r), "есть");
        }},
    TReportField{"is_mod", "Мод", "Мод", TFieldKind::Flag, 5, InfoFlag<&TServerInfo::Mod>},
    TReportField{"mod.link", "Сайт мода", "Сайт мода", TFieldKind::Text, 24, Mod<&TModInfo::Link>},
    TReportField{"mod.download_link", "Загрузка мода", "Загрузка мода", TFieldKind::Text, 24,
                 Mod<&TModInfo::DownloadLink>},
    TReportField{"mod.version", "Версия мода", "Версия мода", TFieldKind::Count, 11,
                 Mod<&TModInfo::Version>},
    TReportField{"mod.size", "Размер мода", "Размер мода, байт", TFieldKind::Count, 11,
                 Mod<&TModInfo::Size>},
    TReportField{"mod.type", "Тип мода", "Тип мода (1: только сетевая игра)", TFieldKind::Count, 8,
                 Mod<&TModInfo::Type>},
    TReportField{"mod.own_dll", "Своя DLL", "Своя DLL мода", TFieldKind::Flag, 8,
                 [](const TServerReport& r) -> TFieldValue {
                     const TServerInfo* info = InfoOf(r);
                     if (!info || !info->ModInfo) {
                         // OwnDll is a byte inside the mod block, so neither Info nor InfoFlag
                         // fits: both expect an optional member of the reply itself.
                         return {};
                     }
                     return info->ModInfo->OwnDll != 0;
                 }},
    TReportField{
        "anti_cheat", "Античит", "Античит", TFieldKind::Flag, 7, InfoFlag<&TServerInfo::AntiCheat>,
        [](const TServerReport& r) {
            return Present(InfoFlag<&TServerInfo::AntiCheat>(r), "есть");
        }},
    TReportField{"ship.mode", "Режим", "The Ship: режим", TFieldKind::Count, 5,
                 Ship<&TShipData::Mode>},
    TReportField{"ship.witnesses", "Свидетели", "The Ship: свидетелей", TFieldKind::Count, 9,
                 Ship<&TShipData::Witnesses>},
    TReportField{"ship.duration", "Время", "The Ship: время, с", TFieldKind::Count, 5,
                 Ship<&TShipData::Duration>},
    TReportField{"version", "Версия", "Версия", TFieldKind::Text, 12, Info<&TServerInfo::Version>},
    TReportField{"extra_data_flag", "Доп. данные", "Флаг дополнительных данных", TFieldKind::Count,
                 11, Info<&TServerInfo::ExtraDataFlag>},
    TReportField{"game_port", "Игровой порт", "Игровой порт", TFieldKind::Count, 12,
                 Info<&TServerInfo::GamePort>,
                 // Only where it differs from the port that was asked.
                 [](const TServerReport& r) -> std::optional<std::string> {
                     const TServerInfo* info = InfoOf(r);
                     // The game port is shown when it differs from the asked one, as with 2456
                     // against 2457, and also when the asked port is unknown.
                     if (!info || !info->GamePort || QueriedPort(*r.Batch) == *info->GamePort) {
                         return std::nullopt;
                     }
                     return std::to_string(*info->GamePort);
                 }},
    TReportField{"steam_id", "Steam ID", "Steam ID", TFieldKind::Count, 17,
                 Info<&TServerInfo::SteamId>},
    TReportField{"relay_port", "Порт SourceTV", "Порт SourceTV", TFieldKind::Count, 13,
                 Info<&TServerInfo::RelayPort>},
    TReportField{"relay_name", "SourceTV", "Имя SourceTV", TFieldKind::Text, 20,
                 Info<&TServerInfo::RelayName>},
    TReportField{"keywords", "Ключевые слова", "Ключевые слова", TFieldKind::Text, 24,
                 Info<&TServerInfo::Keywords>},
    TReportField{"game_id", "GameID", "ID игры (GameID)", TFieldKind::Count, 20,
                 Info<&TServerInfo::GameId>},
    TReportField{"mod_count", "Моды", "Моды", TFieldKind::Count, 5,
                 [](const TServerReport& r) -> TFieldValue {
                     const std::vector<TBohemiaMod>* mods = ModsOf(r);
                     // The null test keeps "no mod list" apart from a list of size 0, which is
                     // reported as 0.
                     return mods ? TFieldValue(std::uint64_t{mods->size()}) : TFieldValue();
                 },
                 ModsShown},
    TReportField{"ended_at", "Оборван на", "Ответ оборван перед полем", TFieldKind::Name, 12,
                 [](const TServerReport& r) -> TFieldValue {
                     // EndedAt is empty for a reply that was read to its end, so neither the value
                     // nor the line below appears for a whole answer.
                     if (!r.Info || !r.Info->EndedAt) {
                         return {};
                     }
                     return EndedAtKey(*r.Info->EndedAt);
                 },
                 [](const TServerReport& r) -> std::optional<std::string> {
                     if (!r.Info || !r.Info->EndedAt) {
                         return std::nullopt;
                     }
                     return "«" + std::string(EndedAtLabel(*r.Info->EndedAt)) + "»";
                 }},
};

}  // namespace

// The span refers to the static table, so it and pointers to its entries stay valid while the
// program runs.
std::span<const TReportField> ReportFields() {
    return kFields;
}

// The match is exact and case-sensitive. Null tells the caller that the key names no field, so it
// must be checked before use.
const TReportField* FindReportField(std::string_view key) {
    for (const TReportField& field : kFields) {
        if (field.Key == key) {
            return &field;
        }
    }
    return nullptr;
}

// The field is used as an index without a check, so it must be a named value of TInfoField and not
// a number cast from input.
std::string_view EndedAtKey(TInfoField field) {
    return kEndedAt[static_cast<std::size_t>(field)].Key;
}

std::string_view EndedAtLabel(TInfoField field) {
    return kEndedAt[static_cast<std::size_t>(field)].Label;
}

std::string_view ServerTypeName(TServerType type) {
    return kServerTypes[static_cast<std::size_t>(type)].Name;
}

std::string_view PingSourceName(TPingSource source) {
    // There is no default label, so a compiler can warn about a source that has no case. Unplaced
    // leaves the switch and shares the final return with any value outside the enum.
    switch (source) {
        case TPingSource::Answer:
            return "answer";
        case TPingSource::Challenge:
            return "challenge";
        case TPingSource::Unplaced:
            break;
    }
    return "unplaced";
}

std::string_view EnvironmentName(TEnvironment environment) {
    return kEnvironments[static_cast<std::size_t>(environment)].Name;
}

// Appends to what `out` already holds, and adds nothing for the empty value. Text goes in byte for
// byte, so quoting or escaping for a given format is up to the caller.
void AppendPlainValue(std::string& out, const TFieldValue& value) {
    // Room enough for both number branches: an unsigned 64-bit value has at most 20 digits, and
    // the shortest form of a double stays within 24 characters. to_chars writes no terminating
    // zero, so the text is appended as a pointer range.
    char number[32];
    if (const auto* text = std::get_if<std::string_view>(&value)) {
        out.append(*text);
    } else if (const auto* count = std::get_if<std::uint64_t>(&value)) {
        out.append(number, std::to_chars(number, number + sizeof number, *count).ptr);
    } else if (const auto* real = std::get_if<double>(&value)) {
        // Gives the shortest digits that read back as the same double, with a point whatever the
        // locale: 12.5 stays "12.5", without the padding of Milliseconds.
        out.append(number, std::to_chars(number, number + sizeof number, *real).ptr);
    } else if (const auto* flag = std::get_if<bool>(&value)) {
        out.append(*flag ? "true" : "false");
    }
}

std::optional<std::string> ShownValue(const TReportField& field, const TServerReport& report) {
    // A field's own function has the last word: when it returns nothing the line is left out, with
    // no fall-back to the general wording, even though Value may hold something.
    if (field.Shown) {
        return field.Shown(report);
    }
    const TFieldValue value = field.Value(report);
    if (std::holds_alternative<std::monostate>(value)) {
        return std::nullopt;
    }
    // Flags must be caught before AppendPlainValue, which would write "true" or "false". A field
    // of this kind has to yield a bool, as YesNo throws on anything else.
    if (field.Kind == TFieldKind::Flag) {
        return YesNo(value, "да");
    }
    std::string text;
    AppendPlainValue(text, value);
    return text;
}

namespace {

void AppendEscape(std::string& out, unsigned code) {
    switch (code) {
        case '\n':
            out.append("\\n");
            return;
        case '\r':
            out.append("\\r");
            return;
        case '\t':
            out.append("\\t");
            return;
        default:
            break;
    }
    char text[16];
    if (code < 0x80) {
        std::snprintf(text, sizeof text, "\\x%02x", code);
    } else {
        std::snprintf(text, sizeof text, "\\u%04x", code);
    }
    out.append(text);
}

}  // namespace

// Makes server text fit for one line of output. Bytes that are not valid UTF-8 are first converted
// as eight-bit text, so the loop can rely on whole sequences. The result is for reading and can't
// be turned back: a backslash in the input is copied as it is.
std::string VisibleText(std::string_view bytes) {
    const std::string text = IsValidUtf8(bytes) ? std::string(bytes) : EightBitToUtf8(bytes);
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Zero stands in for the byte after the last one; it falls in none of the ranges tested
        // below, so a lead byte at the end is never paired with anything.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0U;
        if (byte < 0x20 || byte == 0x7F) {
            AppendEscape(shown, byte);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // In UTF-8 the second byte of these pairs equals the code itself: C2 85 is U+0085. C2
            // A0 is outside the range and is copied. The extra ++i skips the second byte, which
            // would otherwise be copied after its escape.
            AppendEscape(shown, next);  // C1: U+0080..U+009F
            ++i;
        } else if (byte == 0xE2 && next == 0x80 && i + 2 < text.size() &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            // E2 80 A8 and E2 80 A9 are the line and paragraph separators, which some viewers
            // treat as line breaks. All three bytes are consumed: two here and one by the loop.
            AppendEscape(shown, text[i + 2] == '\xA8' ? 0x2028U : 0x2029U);
            i += 2;
        } else {
            // Copying byte by byte keeps other characters whole, because the continuation bytes
            // 0x80..0xBF match none of the tests above.
            shown.push_back(text[i]);
        }
    }
    return shown;
}
