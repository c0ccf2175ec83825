// SPDX-License-Identifier: MIT
#include "cli/CliJson.h"

#include <nlohmann/json.hpp>

#include "cli/CliReport.h"
#include "games/RuleBytes.h"
#include "report/GameWords.h"
#include "report/ReportFields.h"
#include "text/TextCodec.h"

// Keys in the order written: the field table's.
using json = nlohmann::ordered_json;

namespace {

double Milliseconds(std::chrono::nanoseconds ping) {
    return static_cast<double>(ping.count()) / 1e6;
}

json ErrorObject(const TServerReport& report, TOutcomeError error, const TCliOptions& options) {
    json object = {{"code", ErrorCode(error)}};
    if (error == TOutcomeError::BadAddress) {
        object["reason"] = AddressReason(BadAddressFault(report.Target));
    }
    object["message"] = ErrorText(report, error, QueryOptionsOf(options));
    return object;
}

json JsonOf(const TFieldValue& value) {
    if (std::holds_alternative<std::monostate>(value)) {
        return nullptr;
    }
    if (const auto* text = std::get_if<std::string_view>(&value)) {
        return std::string(*text);
    }
    if (const auto* count = std::get_if<std::uint64_t>(&value)) {
        return *count;
    }
    if (const auto* real = std::get_if<double>(&value)) {
        return *real;  // a NaN or infinity is written as null
    }
    return std::get<bool>(value);
}

// The players or rules part: the list, or why there is none.
template <class TList, class TPutList>
json ListPart(const TServerReport& report, const TQueryResult& result,
              const std::optional<TList>& list, const TCliOptions& options, TPutList putList) {
    json part = json::object();
    if (result.IsAnswered()) {
        if (result.Ping()) {
            part["ping_ms"] = Milliseconds(*result.Ping());
        }
        part["ping_from"] = PingSourceName(result.PingFrom());
        part["sends"] = result.Sends();
        part["answered_ms"] = Milliseconds(result.AnsweredAfter());
    } else {
        part["ping_from"] = nullptr;
        part["answered_ms"] = nullptr;
    }
    if (const auto error = ListError(result, list.has_value())) {
        part["error"] = ErrorObject(report, *error, options);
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
                      {"duration_s", player.Duration}};
        if (player.Deaths) {
            entry["deaths"] = *player.Deaths;
        }
        if (player.Money) {
            entry["money"] = *player.Money;
        }
        players.push_back(std::move(entry));
    }
    return players;
}

// A text of the server's bytes as sent, into `entry`: as text where the bytes are UTF-8 (a
// control character escaped by the JSON, none blanked), else as `shown` (the report's reading)
// with the bytes in hex beside it under `hexKey`, so that no byte is lost. Bytes left empty by a
// caller that had only the display text are that text.
void PutBytes(json& entry, const char* key, const char* hexKey, const std::string& bytes,
              const std::string& shown) {
    if (bytes.empty() || IsUtf8Text(bytes)) {
        entry[key] = bytes.empty() ? shown : bytes;
        return;
    }
    entry[key] = shown;
    entry[hexKey] = HexText(bytes);
}

json RuleArray(const std::vector<TRule>& list) {
    json rules = json::array();
    for (const TRule& rule : list) {
        json entry = json::object();
        PutBytes(entry, "name", "name_hex", rule.RawName, rule.Name);
        PutBytes(entry, "value", "value_hex", rule.RawValue, rule.Value);
        rules.push_back(std::move(entry));
    }
    return rules;
}

json ModArray(const std::vector<TBohemiaMod>& mods) {
    json list = json::array();
    for (const TBohemiaMod& mod : mods) {
        json entry = json::object();
        PutBytes(entry, "name", "name_hex", mod.Name, FieldToDisplay(mod.Name));
        entry["workshop_id"] = mod.WorkshopId;
        entry["hash"] = mod.Hash;
        entry["dlc"] = mod.IsDlc;
        list.push_back(std::move(entry));
    }
    return list;
}

// What Bohemia's binary rules hold, beside the plain rules of `part`'s list; or, where they
// could not be decoded, why and their bytes as sent, and never a fragment as a name.
void PutBohemia(json& part, const TBohemiaRules& rules) {
    if (!rules.Blob) {
        const TBlobFailure failure = rules.Failure.value_or(TBlobFailure{});
        part["blob_error"] = {{"error", BlobErrorCode(failure.Error)},
                              {"field", BlobFieldKey(failure.Field)},
                              {"offset", failure.Offset}};
        part["blob_hex"] = HexText(rules.Joined);
        return;
    }
    const TBohemiaBlob& blob = *rules.Blob;
    part["mods"] = ModArray(blob.Mods);
    json signatures = json::array();
    for (const std::string& signature : blob.Signatures) {
        signatures.push_back(FieldToDisplay(signature));
    }
    part["signatures"] = std::move(signatures);
    part["dlc"] = {{"flags", blob.Dlc.Flags}, {"hashes", blob.Dlc.Hashes}};
    if (blob.Difficulty) {
        const TBohemiaDifficulty& d = *blob.Difficulty;
        part["difficulty"] = {{"level", d.Level},
                              {"ai_level", d.AiLevel},
                              {"flags",
                               {{"advanced_flight_model", d.AdvancedFlightModel},
                                {"third_person_view", d.ThirdPersonView},
                                {"weapon_crosshair", d.WeaponCrosshair}}}};
    }
}

template <class T>
void PutTag(json& tags, const char* key, const std::optional<T>& value) {
    if (value) {
        tags[key] = *value;
    }
}

// Arma 3's game tags, each typed; the tags that did not read, as sent.
json TagsObject(const TArmaTags& t) {
    json tags = json::object();
    PutTag(tags, "battleye", t.BattlEye);
    PutTag(tags, "required_version", t.RequiredVersion);
    PutTag(tags, "required_build", t.RequiredBuild);
    PutTag(tags, "server_state", t.ServerState);
    PutTag(tags, "difficulty", t.Difficulty);
    PutTag(tags, "equal_mod_required", t.EqualModRequired);
    PutTag(tags, "locked", t.Locked);
    PutTag(tags, "verify_signatures", t.VerifySignatures);
    PutTag(tags, "dedicated", t.Dedicated);
    PutTag(tags, "game_type", t.GameType);
    PutTag(tags, "language", t.Language);
    if (t.LongLat) {
        tags["long_lat"] = {{"longitude", t.LongLat->Longitude}, {"latitude", t.LongLat->Latitude}};
    }
    if (t.Platform) {
        tags["platform"] = std::string(1, *t.Platform);
    }
    PutTag(tags, "loaded_content_hash", t.LoadedContentHash);
    PutTag(tags, "country", t.Country);
    PutTag(tags, "time_left", t.TimeLeft);
    PutTag(tags, "param1", t.Param1);
    PutTag(tags, "param2", t.Param2);
    PutTag(tags, "allowed_file_patching", t.AllowedFilePatching);
    tags["unread"] = t.Unread;
    return tags;
}

// The rules part; of Bohemia's games, the plain rules listed and the chunks read.
json RulePart(const TServerReport& report, const TQueryResult& result, const TCliOptions& options) {
    const TBohemiaRules* bohemia = report.Bohemia ? &*report.Bohemia : nullptr;
    json part = ListPart(report, result, report.RuleList, options, [&](const TRuleList& list) {
        return RuleArray(bohemia ? bohemia->PlainRules : list.Rules);
    });
    if (bohemia && part.contains("list")) {
        PutBohemia(part, *bohemia);
    }
    return part;
}

}  // namespace

// One object kept from line to line, its members set in place in the table's order (an
// object's own operator[] would search it for every key).
struct TJsonWriter::TState {
    json Line = json::object();
};

TJsonWriter::TJsonWriter(const TCliOptions& options)
    : options_(options), state_(std::make_unique<TState>()) {
    state_->Line.get_ref<json::object_t&>().reserve(ReportFields().size());
}

TJsonWriter::~TJsonWriter() = default;

namespace {

// The member at `index` (the object's own operator[] takes a key).
json::object_t::value_type& MemberAt(json::object_t& object, std::size_t index) {
    return *(object.begin() + static_cast<std::ptrdiff_t>(index));
}

// Sets the member at `used` of `object` to `key` and `value`, reusing what the line before left
// there when it had the same key (a text then keeps its storage), and counts it.
void Set(json::object_t& object, std::size_t& used, std::string_view key, json value) {
    if (used < object.size() && MemberAt(object, used).first == key) {
        MemberAt(object, used).second = std::move(value);
    } else {
        while (object.size() > used) {
            object.pop_back();
        }
        object.emplace_back(std::string(key), std::move(value));
    }
    ++used;
}

void Set(json::object_t& object, std::size_t& used, std::string_view key,
         const TFieldValue& value) {
    const auto* text = std::get_if<std::string_view>(&value);
    if (text && used < object.size() && MemberAt(object, used).first == key &&
        MemberAt(object, used).second.is_string()) {
        MemberAt(object, used).second.get_ref<std::string&>().assign(*text);
        ++used;
        return;
    }
    Set(object, used, key, JsonOf(value));
}

}  // namespace

void TJsonWriter::Append(std::string& out, const TServerReport& report) {
    // The object of the line before is kept, and its members are set in the table's order: ten
    // thousand servers of one kind make the same members, so a line costs little beyond its dump.
    auto& object = state_->Line.get_ref<json::object_t&>();
    std::size_t used = 0;
    json::object_t* group = nullptr;
    std::size_t groupUsed = 0;
    std::string_view groupName;
    for (const TReportField& field : ReportFields()) {
        const TFieldValue value = field.Value(report);
        if (std::holds_alternative<std::monostate>(value) && !field.AlwaysInJson) {
            continue;
        }
        std::string_view key = field.Key;
        if (const std::size_t dot = key.find('.'); dot != std::string_view::npos) {
            // "mod.link": the member "link" of the object "mod", whose rows come together.
            if (key.substr(0, dot) != groupName) {
                groupName = key.substr(0, dot);
                Set(object, used, groupName, json::object());
                group = &MemberAt(object, used - 1).second.get_ref<json::object_t&>();
                groupUsed = 0;
            }
            key.remove_prefix(dot + 1);
            Set(*group, groupUsed, key, value);
        } else if (field.Key == "error") {
            Set(object, used, key, ErrorObject(report, *report.Error, options_));
            if (!report.PortHints.empty()) {
                Set(object, used, "hint",
                    json(PortHintEnglish(report.Batch->Address->Port, report.PortHints)));
            }
        } else {
            Set(object, used, key, value);
            if (field.Key == "keywords" && report.ArmaTags) {
                Set(object, used, "tags", TagsObject(*report.ArmaTags));
            }
        }
    }
    const TBatchOutcome& batch = *report.Batch;
    if (batch.Players) {
        Set(object, used, "player_list",
            ListPart(report, *batch.Players, report.PlayerList, options_, PlayerArray));
    }
    if (batch.Rules) {
        Set(object, used, "rule_list", RulePart(report, *batch.Rules, options_));
    }
    while (object.size() > used) {
        object.pop_back();
    }
    // Text from outside (the address as given, a name from a file) may not be UTF-8: such bytes
    // are written as U+FFFD rather than ending the run.
    out += state_->Line.dump(-1, ' ', false, json::error_handler_t::replace);
    out.push_back('\n');
}
