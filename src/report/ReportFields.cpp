// SPDX-License-Identifier: MIT
#include "ReportFields.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace {

const TServerInfo* InfoOf(const TServerReport& report) {
    return report.Info ? &*report.Info : nullptr;
}

TFieldValue ValueOf(const std::string& text) {
    return std::string_view(text);
}
template <class T>
TFieldValue ValueOf(T number) {
    return static_cast<std::uint64_t>(number);
}

// A field of the decoded information reply, as it was read.
template <auto Member>
TFieldValue Info(const TServerReport& report) {
    const TServerInfo* info = InfoOf(report);
    if (!info || !(info->*Member)) {
        return {};
    }
    return ValueOf(*(info->*Member));
}

template <auto Member>
TFieldValue InfoFlag(const TServerReport& report) {
    const TServerInfo* info = InfoOf(report);
    if (!info || !(info->*Member)) {
        return {};
    }
    return *(info->*Member) != 0;
}

template <auto Member>
TFieldValue Mod(const TServerReport& report) {
    const TServerInfo* info = InfoOf(report);
    if (!info || !info->ModInfo) {
        return {};
    }
    return ValueOf((*info->ModInfo).*Member);
}

template <auto Member>
TFieldValue Ship(const TServerReport& report) {
    const TServerInfo* info = InfoOf(report);
    if (!info || !info->Ship) {
        return {};
    }
    return ValueOf((*info->Ship).*Member);
}

TFieldValue Count(std::optional<unsigned> count) {
    return count ? TFieldValue(std::uint64_t{*count}) : TFieldValue();
}

// The reply's own count byte, only where the keyword tags told another count.
TFieldValue CountByte(const std::optional<std::uint8_t>& byte, std::optional<unsigned> count) {
    return byte && count != *byte ? TFieldValue(std::uint64_t{*byte}) : TFieldValue();
}

std::string YesNo(const TFieldValue& value, const char* yes) {
    return std::get<bool>(value) ? yes : "нет";
}

std::optional<std::string> Present(const TFieldValue& value, const char* yes) {
    if (std::holds_alternative<std::monostate>(value)) {
        return std::nullopt;
    }
    return YesNo(value, yes);
}

std::string Milliseconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f мс", ms);
    return text;
}

std::string_view ServerTypeText(TServerType type) {
    switch (type) {
        case TServerType::Dedicated:
            return "выделенный";
        case TServerType::Listen:
            return "не выделенный (listen)";
        case TServerType::Relay:
            return "ретранслятор (SourceTV/HLTV)";
        case TServerType::Unknown:
            break;
    }
    return "неизвестный";
}

std::string_view EnvironmentText(TEnvironment environment) {
    switch (environment) {
        case TEnvironment::Linux:
            return "Linux";
        case TEnvironment::Windows:
            return "Windows";
        case TEnvironment::MacOs:
            return "macOS";
        case TEnvironment::Unknown:
            break;
    }
    return "неизвестная";
}

// An unknown kind names its byte, so that a new one can be looked up.
std::string WithByte(std::string_view text, bool unknown, char byte) {
    std::string shown(text);
    if (unknown) {
        shown += " (" + std::to_string(static_cast<unsigned char>(byte)) + ")";
    }
    return shown;
}

// The port the server was asked at, from "a.b.c.d:port".
std::optional<std::uint64_t> QueriedPort(const std::string& addressText) {
    const std::size_t colon = addressText.rfind(':');
    std::uint64_t port = 0;
    if (colon == std::string::npos || std::from_chars(addressText.data() + colon + 1,
                                                      addressText.data() + addressText.size(), port)
                                              .ec != std::errc()) {
        return std::nullopt;
    }
    return port;
}

const TQueryResult* AnsweredInfo(const TServerReport& report) {
    const TBatchOutcome& batch = *report.Batch;
    return batch.Info && batch.Info->IsAnswered() ? &*batch.Info : nullptr;
}

// None after a re-send: a reply cannot tell which send it answers.
TFieldValue PingValue(const TServerReport& report) {
    const TQueryResult* info = AnsweredInfo(report);
    if (!info || !info->Ping()) {
        return {};
    }
    return static_cast<double>(info->Ping()->count()) / 1e6;
}

const std::array kFields = {
    TReportField{"target", "Задано", "", TFieldKind::Text, 21,
                 [](const TServerReport& r) -> TFieldValue { return std::string_view(r.Target); }},
    TReportField{"address", "Адрес", "", TFieldKind::Text, 21,
                 [](const TServerReport& r) -> TFieldValue {
                     return r.Batch->AddressText.empty()
                                ? TFieldValue()
                                : TFieldValue(std::string_view(r.Batch->AddressText));
                 }},
    TReportField{"error", "Ошибка", "", TFieldKind::Name, 19,
                 [](const TServerReport& r) -> TFieldValue {
                     return r.Error ? TFieldValue(ErrorCode(*r.Error)) : TFieldValue();
                 }},
    TReportField{"ping_ms", "Пинг, мс", "Пинг", TFieldKind::Milliseconds, 8, PingValue,
                 [](const TServerReport& r) -> std::optional<std::string> {
                     if (!AnsweredInfo(r)) {
                         return std::nullopt;
                     }
                     const TFieldValue ping = PingValue(r);
                     if (std::holds_alternative<std::monostate>(ping)) {
                         return "неизвестен";
                     }
                     return Milliseconds(std::get<double>(ping));
                 }},
    TReportField{"sends", "Отправок", "Запрос отправлен, раз", TFieldKind::Count, 8,
                 [](const TServerReport& r) -> TFieldValue {
                     const TQueryResult* info = AnsweredInfo(r);
                     return info ? TFieldValue(std::uint64_t{info->Sends()}) : TFieldValue();
                 },
                 // Worth a line only where it is why the ping is unknown.
                 [](const TServerReport& r) -> std::optional<std::string> {
                     const TQueryResult* info = AnsweredInfo(r);
                     if (!info || info->Sends() < 2) {
                         return std::nullopt;
                     }
                     return std::to_string(info->Sends());
                 }},
    TReportField{"reply_type", "Ответ", "Тип ответа", TFieldKind::Text, 5,
                 [](const TServerReport& r) -> TFieldValue {
                     // One character of the reply: a view of a constant, not of a temporary.
                     static constexpr std::string_view kBytes{
                         "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                         "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f"
                         " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
                         "`abcdefghijklmnopqrstuvwxyz{|}~\x7f",
                         128};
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
                     if (!info || !info->AppIdField || info->AppId == info->AppIdField) {
                         return {};
                     }
                     return std::uint64_t{*info->AppIdField};
                 }},
    TReportField{"players", "Игроки", "", TFieldKind::Count, 6,
                 [](const TServerReport& r) -> TFieldValue {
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
                 [](const TServerReport& r) -> TFieldValue {
                     if (!r.Info || !r.Info->ServerType) {
                         return {};
                     }
                     return ServerTypeName(ServerTypeOf(*r.Info->ServerType));
                 },
                 [](const TServerReport& r) -> std::optional<std::string> {
                     if (!r.Info || !r.Info->ServerType) {
                         return std::nullopt;
                     }
                     const TServerType type = ServerTypeOf(*r.Info->ServerType);
                     return WithByte(ServerTypeText(type), type == TServerType::Unknown,
                                     *r.Info->ServerType);
                 }},
    TReportField{"environment", "Система", "Система", TFieldKind::Name, 8,
                 [](const TServerReport& r) -> TFieldValue {
                     if (!r.Info || !r.Info->Environment) {
                         return {};
                     }
                     return EnvironmentName(EnvironmentOf(*r.Info->Environment));
                 },
                 [](const TServerReport& r) -> std::optional<std::string> {
                     if (!r.Info || !r.Info->Environment) {
                         return std::nullopt;
                     }
                     const TEnvironment environment = EnvironmentOf(*r.Info->Environment);
                     return WithByte(EnvironmentText(environment),
                                     environment == TEnvironment::Unknown, *r.Info->Environment);
                 }},
    TReportField{
        "password", "Пароль", "Пароль", TFieldKind::Flag, 6, InfoFlag<&TServerInfo::Visibility>,
        [](const TServerReport& r) {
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
                     if (!info || !info->GamePort ||
                         QueriedPort(r.Batch->AddressText) == *info->GamePort) {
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
    TReportField{"ended_at", "Оборван на", "Ответ оборван перед полем", TFieldKind::Name, 12,
                 [](const TServerReport& r) -> TFieldValue {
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

std::span<const TReportField> ReportFields() {
    return kFields;
}

const TReportField* FindReportField(std::string_view key) {
    for (const TReportField& field : kFields) {
        if (field.Key == key) {
            return &field;
        }
    }
    return nullptr;
}

std::string_view EndedAtKey(TInfoField field) {
    switch (field) {
        case TInfoField::Header:
            return "header";
        case TInfoField::Address:
            return "server_address";
        case TInfoField::Protocol:
            return "protocol";
        case TInfoField::Name:
            return "name";
        case TInfoField::Map:
            return "map";
        case TInfoField::Folder:
            return "folder";
        case TInfoField::Game:
            return "game";
        case TInfoField::AppId:
            return "app_id";
        case TInfoField::Players:
            return "players";
        case TInfoField::MaxPlayers:
            return "max_players";
        case TInfoField::Bots:
            return "bots";
        case TInfoField::ServerType:
            return "server_type";
        case TInfoField::Environment:
            return "environment";
        case TInfoField::Visibility:
            return "password";
        case TInfoField::Mod:
            return "mod";
        case TInfoField::AntiCheat:
            return "anti_cheat";
        case TInfoField::ShipData:
            return "ship";
        case TInfoField::Version:
            return "version";
        case TInfoField::ExtraData:
            return "extra_data";
    }
    return "unknown";
}

std::string_view EndedAtLabel(TInfoField field) {
    switch (field) {
        case TInfoField::Header:
            return "заголовок";
        case TInfoField::Address:
            return "IP адрес сервера";
        case TInfoField::Protocol:
            return "протокол";
        case TInfoField::Name:
            return "Название сервера";
        case TInfoField::Map:
            return "Текущая карта";
        case TInfoField::Folder:
            return "Директория игры";
        case TInfoField::Game:
            return "Описание";
        case TInfoField::AppId:
            return "AppID";
        case TInfoField::Players:
            return "Кол-во игроков на сервере";
        case TInfoField::MaxPlayers:
            return "Максимальное кол-во игроков";
        case TInfoField::Bots:
            return "Кол-во ботов";
        case TInfoField::ServerType:
            return "Тип сервера";
        case TInfoField::Environment:
            return "Система";
        case TInfoField::Visibility:
            return "Пароль";
        case TInfoField::Mod:
            return "Мод";
        case TInfoField::AntiCheat:
            return "Античит";
        case TInfoField::ShipData:
            return "The Ship";
        case TInfoField::Version:
            return "Версия";
        case TInfoField::ExtraData:
            return "дополнительные данные";
    }
    return "?";
}

std::string_view ServerTypeName(TServerType type) {
    switch (type) {
        case TServerType::Dedicated:
            return "dedicated";
        case TServerType::Listen:
            return "listen";
        case TServerType::Relay:
            return "relay";
        case TServerType::Unknown:
            break;
    }
    return "unknown";
}

std::string_view EnvironmentName(TEnvironment environment) {
    switch (environment) {
        case TEnvironment::Linux:
            return "linux";
        case TEnvironment::Windows:
            return "windows";
        case TEnvironment::MacOs:
            return "macos";
        case TEnvironment::Unknown:
            break;
    }
    return "unknown";
}

void AppendPlainValue(std::string& out, const TFieldValue& value) {
    char number[32];
    if (const auto* text = std::get_if<std::string_view>(&value)) {
        out.append(*text);
    } else if (const auto* count = std::get_if<std::uint64_t>(&value)) {
        out.append(number, std::to_chars(number, number + sizeof number, *count).ptr);
    } else if (const auto* real = std::get_if<double>(&value)) {
        out.append(number, std::to_chars(number, number + sizeof number, *real).ptr);
    } else if (const auto* flag = std::get_if<bool>(&value)) {
        out.append(*flag ? "true" : "false");
    }
}

std::optional<std::string> ShownValue(const TReportField& field, const TServerReport& report) {
    if (field.Shown) {
        return field.Shown(report);
    }
    const TFieldValue value = field.Value(report);
    if (std::holds_alternative<std::monostate>(value)) {
        return std::nullopt;
    }
    if (field.Kind == TFieldKind::Flag) {
        return YesNo(value, "да");
    }
    std::string text;
    AppendPlainValue(text, value);
    return text;
}
