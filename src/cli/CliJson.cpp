// SPDX-License-Identifier: MIT
#include "CliJson.h"

#include <nlohmann/json.hpp>

#include <chrono>

// Keys in the order written: the address first, then the fields in the reply's order.
using json = nlohmann::ordered_json;

// TJsonObjectWriter below uses nlohmann's own serializer, which its namespace `detail` marks as
// not promised between releases: a new major version has to be looked at before it is taken.
static_assert(NLOHMANN_JSON_VERSION_MAJOR == 3, "check TJsonObjectWriter against this nlohmann");

namespace {

double Milliseconds(std::chrono::nanoseconds ping) {
    return static_cast<double>(ping.count()) / 1e6;
}

json Error(std::string_view code, std::string message) {
    return {{"code", code}, {"message", std::move(message)}};
}

// A server's object, written key by key straight into its line. An ordered_json would keep the
// order as well, but it builds a map, searches it for every key and copies it as it grows, ten
// thousand times in a run. Each value is still nlohmann's to write (escapes, UTF-8, numbers),
// exactly as inside the object's own dump, by one serializer for the whole line: a dump() per
// value would set one up for every field.
class TJsonObjectWriter {
public:
    explicit TJsonObjectWriter(std::string& out)
        : out_(out),
          // Text from outside (the address as given, a name from a file) may not be UTF-8:
          // such bytes are written as U+FFFD rather than ending the run.
          values_(nlohmann::detail::output_adapter<char>(out), ' ',
                  json::error_handler_t::replace) {
        out_.push_back('{');
    }
    ~TJsonObjectWriter() { out_.push_back('}'); }
    TJsonObjectWriter(const TJsonObjectWriter&) = delete;
    TJsonObjectWriter& operator=(const TJsonObjectWriter&) = delete;

    // `key` is one of our own names: plain ASCII, nothing to escape.
    void Put(std::string_view key, const json& value) {
        out_.append(empty_ ? "\"" : ",\"").append(key).append("\":");
        values_.dump(value, false, false, 0);
        empty_ = false;
    }

private:
    std::string& out_;
    nlohmann::detail::serializer<json> values_;
    bool empty_ = true;
};

std::string_view ServerTypeName(char type) {
    switch (type) {
        case 'd':
        case 'D':
            return "dedicated";
        case 'l':
        case 'L':
            return "listen";
        case 'p':
        case 'P':
            return "relay";
        default:
            return "unknown";
    }
}

std::string_view EnvironmentName(char environment) {
    switch (environment) {
        case 'l':
        case 'L':
            return "linux";
        case 'w':
        case 'W':
            return "windows";
        case 'm':
        case 'o':
            return "macos";
        default:
            return "unknown";
    }
}

std::string_view FieldName(TInfoField field) {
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

template <class T>
void Put(json& object, const char* key, const std::optional<T>& value) {
    if (value) {
        object[key] = *value;
    }
}

template <class T>
void Put(TJsonObjectWriter& object, std::string_view key, const std::optional<T>& value) {
    if (value) {
        object.Put(key, *value);
    }
}

void PutInfo(TJsonObjectWriter& object, const TServerInfo& info) {
    object.Put("reply_type", std::string(1, static_cast<char>(info.Type)));
    Put(object, "server_address", info.Address);
    Put(object, "protocol", info.Protocol);
    Put(object, "name", info.Name);
    Put(object, "map", info.Map);
    Put(object, "folder", info.Folder);
    Put(object, "game", info.Game);
    Put(object, "app_id", info.AppId);
    if (info.AppIdField && info.AppId != info.AppIdField) {
        object.Put("app_id_field", *info.AppIdField);
    }
    Put(object, "players", PlayerCount(info));
    Put(object, "max_players", MaxPlayerCount(info));
    // The reply's own bytes, where the keyword tags told other counts.
    if (info.Players && PlayerCount(info) != info.Players) {
        object.Put("players_field", *info.Players);
    }
    if (info.MaxPlayers && MaxPlayerCount(info) != info.MaxPlayers) {
        object.Put("max_players_field", *info.MaxPlayers);
    }
    Put(object, "bots", info.Bots);
    if (info.ServerType) {
        object.Put("server_type", ServerTypeName(*info.ServerType));
    }
    if (info.Environment) {
        object.Put("environment", EnvironmentName(*info.Environment));
    }
    if (info.Visibility) {
        object.Put("password", *info.Visibility != 0);
    }
    if (info.Mod) {
        object.Put("is_mod", *info.Mod != 0);
    }
    if (info.ModInfo) {
        const TModInfo& mod = *info.ModInfo;
        object.Put("mod", {{"link", mod.Link},
                           {"download_link", mod.DownloadLink},
                           {"version", mod.Version},
                           {"size", mod.Size},
                           {"type", mod.Type},
                           {"own_dll", mod.OwnDll != 0}});
    }
    if (info.AntiCheat) {
        object.Put("anti_cheat", *info.AntiCheat != 0);
    }
    if (info.Ship) {
        object.Put("ship", {{"mode", info.Ship->Mode},
                            {"witnesses", info.Ship->Witnesses},
                            {"duration", info.Ship->Duration}});
    }
    Put(object, "version", info.Version);
    Put(object, "extra_data_flag", info.ExtraDataFlag);
    Put(object, "game_port", info.GamePort);
    Put(object, "steam_id", info.SteamId);
    Put(object, "relay_port", info.RelayPort);
    Put(object, "relay_name", info.RelayName);
    Put(object, "keywords", info.Keywords);
    Put(object, "game_id", info.GameId);
    if (info.EndedAt) {
        object.Put("ended_at", FieldName(*info.EndedAt));
    }
}

// The players or rules part: the list, or why there is none.
template <class TList, class TPutList>
json ListPart(const TQueryResult& result, const std::optional<TList>& list,
              const TCliOptions& options, TPutList putList) {
    json part = json::object();
    if (!result.IsAnswered()) {
        part["error"] =
            Error(FailureCode(result.Failure()), FailureText(result.Failure(), options));
        return part;
    }
    if (result.Ping()) {
        part["ping_ms"] = Milliseconds(*result.Ping());
    }
    part["sends"] = result.Sends();
    if (!list) {
        part["error"] = Error(kBadReplyCode, std::string(kUnreadableReplyText));
        return part;
    }
    part["declared_count"] = list->DeclaredCount;
    part["cut_short"] = list->CutShort;
    part["list"] = putList(*list);
    return part;
}

json PlayerArray(const TPlayerList& list) {
    json players = json::array();
    for (const TPlayer& player : list.Players) {
        json entry = {{"index", player.Index},
                      {"name", player.Name},
                      {"score", player.Score},
                      {"duration_s", player.Duration}};  // a NaN or infinity is written as null
        Put(entry, "deaths", player.Deaths);
        Put(entry, "money", player.Money);
        players.push_back(std::move(entry));
    }
    return players;
}

json RuleArray(const TRuleList& list) {
    json rules = json::array();
    for (const TRule& rule : list.Rules) {
        rules.push_back({{"name", rule.Name}, {"value", rule.Value}});
    }
    return rules;
}

}  // namespace

std::string_view FailureCode(TQueryFailure failure) {
    switch (failure) {
        case TQueryFailure::Timeout:
            return "timeout";
        case TQueryFailure::Refused:
            return "refused";
        case TQueryFailure::HostNotFound:
            return "host_not_found";
        case TQueryFailure::BadAddress:
            return "bad_address";
        case TQueryFailure::NoAnswer:
            return "no_answer";
        case TQueryFailure::TooManyChallenges:
            return "too_many_challenges";
        case TQueryFailure::SplitIncomplete:
            return "split_incomplete";
        case TQueryFailure::Interrupted:
            return "interrupted";
    }
    return "unknown";
}

void AppendJsonReport(std::string& out, const TServerOutcome& outcome, const TCliOptions& options) {
    {
        TJsonObjectWriter object(out);
        object.Put("target", outcome.Given);
        if (!outcome.Batch.AddressText.empty()) {
            object.Put("address", outcome.Batch.AddressText);
        }
        if (outcome.Batch.InputError) {
            object.Put("error", Error(kBadPortCode, BadPortText(*outcome.Batch.InputError)));
        } else if (!outcome.Info) {
            const TQueryFailure failure =
                outcome.Batch.Info ? outcome.Batch.Info->Failure() : TQueryFailure::BadAddress;
            object.Put("error", Error(FailureCode(failure), FailureText(failure, options)));
        } else {
            if (outcome.Batch.Info->Ping()) {
                object.Put("ping_ms", Milliseconds(*outcome.Batch.Info->Ping()));
            }
            object.Put("sends", outcome.Batch.Info->Sends());
            PutInfo(object, *outcome.Info);
        }
        if (outcome.Batch.Players) {
            object.Put("player_list",
                       ListPart(*outcome.Batch.Players, outcome.PlayerList, options, PlayerArray));
        }
        if (outcome.Batch.Rules) {
            object.Put("rule_list",
                       ListPart(*outcome.Batch.Rules, outcome.RuleList, options, RuleArray));
        }
    }
    out.push_back('\n');
}

std::string JsonReport(const TServerOutcome& outcome, const TCliOptions& options) {
    std::string line;
    AppendJsonReport(line, outcome, options);
    return line;
}
