// SPDX-License-Identifier: MIT
#include "cli/CliJson.h"

#include <nlohmann/json.hpp>

#include "cli/CliReport.h"
#include "report/ReportFields.h"

// Keys in the order written: the field table's.
using json = nlohmann::ordered_json;

namespace {

double Milliseconds(std::chrono::nanoseconds ping) {
    return static_cast<double>(ping.count()) / 1e6;
}

json ErrorObject(const TServerReport& report, TOutcomeError error, const TCliOptions& options) {
    return {{"code", ErrorCode(error)},
            {"message", ErrorText(report, error, QueryOptionsOf(options))}};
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

json RuleArray(const TRuleList& list) {
    json rules = json::array();
    for (const TRule& rule : list.Rules) {
        rules.push_back({{"name", rule.Name}, {"value", rule.Value}});
    }
    return rules;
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
        } else {
            Set(object, used, key, value);
        }
    }
    const TBatchOutcome& batch = *report.Batch;
    if (batch.Players) {
        Set(object, used, "player_list",
            ListPart(report, *batch.Players, report.PlayerList, options_, PlayerArray));
    }
    if (batch.Rules) {
        Set(object, used, "rule_list",
            ListPart(report, *batch.Rules, report.RuleList, options_, RuleArray));
    }
    while (object.size() > used) {
        object.pop_back();
    }
    // Text from outside (the address as given, a name from a file) may not be UTF-8: such bytes
    // are written as U+FFFD rather than ending the run.
    out += state_->Line.dump(-1, ' ', false, json::error_handler_t::replace);
    out.push_back('\n');
}
