// SPDX-License-Identifier: MIT
#include "library/LibraryReport.h"

#include <array>
#include <type_traits>
#include <utility>
#include <variant>

#include "games/RuleBytes.h"
#include "report/GameWords.h"
#include "report/OutcomeError.h"
#include "report/ReportFields.h"

namespace {

using ostrevan::Info;

// The Put overloads are chosen by the type of the report's member, and each one looks for the
// single alternative of the value that suits it. Any other alternative leaves `out` as it was, so
// a field with no value, or one of another type, ends as an empty optional and not as an error.
void Put(std::optional<std::string>& out, const TFieldValue& value) {
    if (const auto* text = std::get_if<std::string_view>(&value)) {
        // Copied, since a view owns nothing and the library's report must stand without the
        // TServerReport it came from.
        out = std::string(*text);
    }
}

// Needed beside the template below: bool is integral too, and there the value would be looked for
// as a std::uint64_t and missed. On an equal match the overload that is no template wins.
void Put(std::optional<bool>& out, const TFieldValue& value) {
    if (const auto* flag = std::get_if<bool>(&value)) {
        out = *flag;
    }
}

void Put(std::optional<double>& out, const TFieldValue& value) {
    if (const auto* real = std::get_if<double>(&value)) {
        out = *real;
    }
}

// A count of the table into the member's type, which holds every value its field can have.
template <class TNumber>
requires std::is_integral_v<TNumber>
void Put(std::optional<TNumber>& out, const TFieldValue& value) {
    // The cast does not check: 27015 fits a 16-bit member, but 65536 would become 0 there. A
    // member must stay as wide as its field's largest value.
    if (const auto* count = std::get_if<std::uint64_t>(&value)) {
        out = static_cast<TNumber>(*count);
    }
}

// A field of a group (the mod block, The Ship's bytes): the group is there only when one of its
// fields is.
template <auto Member, class TGroup>
void PutPart(std::optional<TGroup>& group, const TFieldValue& value) {
    // `.*` on an lvalue gives a reference, hence remove_reference. The value goes into this local
    // first, so that an absent field never creates the group.
    std::remove_reference_t<decltype(std::declval<TGroup&>().*Member)> part;
    Put(part, value);
    if (part) {
        // Only the first field present creates the group. A second emplace() would destroy it, and
        // with it what earlier slots had put there: mod.link would be lost as mod.version arrived.
        if (!group) {
            group.emplace();
        }
        (*group).*Member = std::move(part);
    }
}

// The member is a template argument, so each instantiation has the plain signature that
// TInfoSlot::Put points to.
template <auto Member>
void PutInfo(Info& info, const TFieldValue& value) {
    Put(info.*Member, value);
}

template <auto Member>
void PutMod(Info& info, const TFieldValue& value) {
    PutPart<Member>(info.mod, value);
}

template <auto Member>
void PutShip(Info& info, const TFieldValue& value) {
    PutPart<Member>(info.ship, value);
}

// A key of the field table and how its value reaches the Info. A plain function pointer, which a
// lambda without captures converts to, keeps the table a compile-time constant.
struct TInfoSlot {
    std::string_view Key;
    void (*Put)(Info& info, const TFieldValue& value);
};

// Every row of the field table that the Info holds, by its key.
constexpr std::array kInfoSlots = {
    TInfoSlot{"reply_type",
              [](Info& info, const TFieldValue& value) {
                  // By way of a local optional, as an absent type is given as empty text here.
                  std::optional<std::string> type;
                  Put(type, value);
                  info.reply_type = type.value_or("");
              }},
    TInfoSlot{"server_address", PutInfo<&Info::server_address>},
    TInfoSlot{"protocol", PutInfo<&Info::protocol>},
    TInfoSlot{"name", PutInfo<&Info::name>},
    TInfoSlot{"map", PutInfo<&Info::map>},
    TInfoSlot{"folder", PutInfo<&Info::folder>},
    TInfoSlot{"game", PutInfo<&Info::game>},
    TInfoSlot{"app_id", PutInfo<&Info::app_id>},
    TInfoSlot{"app_id_field", PutInfo<&Info::app_id_field>},
    TInfoSlot{"game_name", PutInfo<&Info::game_name>},
    TInfoSlot{"players", PutInfo<&Info::players>},
    TInfoSlot{"max_players", PutInfo<&Info::max_players>},
    TInfoSlot{"players_field", PutInfo<&Info::players_field>},
    TInfoSlot{"max_players_field", PutInfo<&Info::max_players_field>},
    TInfoSlot{"bots", PutInfo<&Info::bots>},
    TInfoSlot{"server_type", PutInfo<&Info::server_type>},
    TInfoSlot{"environment", PutInfo<&Info::environment>},
    TInfoSlot{"password", PutInfo<&Info::password>},
    TInfoSlot{"is_mod", PutInfo<&Info::is_mod>},
    TInfoSlot{"mod.link", PutMod<&ostrevan::Mod::link>},
    TInfoSlot{"mod.download_link", PutMod<&ostrevan::Mod::download_link>},
    TInfoSlot{"mod.version", PutMod<&ostrevan::Mod::version>},
    TInfoSlot{"mod.size", PutMod<&ostrevan::Mod::size>},
    TInfoSlot{"mod.type", PutMod<&ostrevan::Mod::type>},
    TInfoSlot{"mod.own_dll", PutMod<&ostrevan::Mod::own_dll>},
    TInfoSlot{"anti_cheat", PutInfo<&Info::anti_cheat>},
    TInfoSlot{"ship.mode", PutShip<&ostrevan::Ship::mode>},
    TInfoSlot{"ship.witnesses", PutShip<&ostrevan::Ship::witnesses>},
    TInfoSlot{"ship.duration", PutShip<&ostrevan::Ship::duration>},
    TInfoSlot{"version", PutInfo<&Info::version>},
    TInfoSlot{"extra_data_flag", PutInfo<&Info::extra_data_flag>},
    TInfoSlot{"game_port", PutInfo<&Info::game_port>},
    TInfoSlot{"steam_id", PutInfo<&Info::steam_id>},
    TInfoSlot{"relay_port", PutInfo<&Info::relay_port>},
    TInfoSlot{"relay_name", PutInfo<&Info::relay_name>},
    TInfoSlot{"keywords", PutInfo<&Info::keywords>},
    TInfoSlot{"game_id", PutInfo<&Info::game_id>},
    TInfoSlot{"mod_count", PutInfo<&Info::mod_count>},
    TInfoSlot{"ended_at", PutInfo<&Info::ended_at>},
};

// Derived from kInfoSlots at compile time, in the same order, so a slot added there is listed here
// with no second edit.
constexpr std::array<std::string_view, kInfoSlots.size()> kInfoKeys = [] {
    std::array<std::string_view, kInfoSlots.size()> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i] = kInfoSlots[i].Key;
    }
    return keys;
}();

// The Report's own members of the table; the information question's exchange among them.
constexpr std::array<std::string_view, 7> kReportKeys = {
    "target", "address", "error", "ping_ms", "ping_from", "sends", "answered_ms"};

// The values are matched to the members of Tags by position alone: two neighbours of one type,
// swapped, would still compile. The two std::nullopt leave their members empty; the two tags that
// need converting are set afterwards, when present.
ostrevan::Tags TagsOf(const TArmaTags& t) {
    ostrevan::Tags tags{t.BattlEye,
                        t.RequiredVersion,
                        t.RequiredBuild,
                        t.ServerState,
                        t.Difficulty,
                        t.EqualModRequired,
                        t.Locked,
                        t.VerifySignatures,
                        t.Dedicated,
                        t.GameType,
                        t.Language,
                        std::nullopt,
                        std::nullopt,
                        t.LoadedContentHash,
                        t.Country,
                        t.TimeLeft,
                        t.Param1,
                        t.Param2,
                        t.AllowedFilePatching,
                        t.Unread};
    if (t.LongLat) {
        tags.long_lat = ostrevan::LongLat{t.LongLat->Longitude, t.LongLat->Latitude};
    }
    if (t.Platform) {
        // One character as a text of length one: 'w' becomes "w".
        tags.platform = std::string(1, *t.Platform);
    }
    return tags;
}

Info InfoOf(const TServerReport& report) {
    Info info;
    for (const TInfoSlot& slot : kInfoSlots) {
        // Used without a check, so each key in kInfoSlots must be one that FindReportField knows.
        const TReportField* field = FindReportField(slot.Key);
        slot.Put(info, field->Value(report));
    }
    if (report.ArmaTags) {
        info.tags = TagsOf(*report.ArmaTags);
    }
    return info;
}

// Divided as a double to keep the fraction: 1234567 ns gives 1.234567, where a cast to whole
// milliseconds would give 1.
double Milliseconds(std::chrono::nanoseconds time) {
    return static_cast<double>(time.count()) / 1e6;
}

// A players or rules question's exchange, as its part of the JSON gives it.
void PutExchange(ostrevan::Exchange& exchange, const TQueryResult& result, bool decoded) {
    if (result.IsAnswered()) {
        // An answered question may still have no ping; the other three are set regardless.
        if (result.Ping()) {
            exchange.ping_ms = Milliseconds(*result.Ping());
        }
        exchange.ping_from = std::string(PingSourceName(result.PingFrom()));
        exchange.sends = result.Sends();
        exchange.answered_ms = Milliseconds(result.AnsweredAfter());
    }
    // Asked whether or not an answer came: `decoded` is passed along so that a reply that could
    // not be read can have its error beside its times.
    if (const auto error = ListError(result, decoded)) {
        exchange.error = std::string(ErrorCode(*error));
    }
}

// Call only when Batch->Players is set. An error ends the part early, before PlayerList is
// dereferenced, so ListError must name one whenever the list was not decoded.
ostrevan::PlayerList PlayerListOf(const TServerReport& report) {
    ostrevan::PlayerList part;
    PutExchange(part, *report.Batch->Players, report.PlayerList.has_value());
    if (!part.error.empty()) {
        return part;
    }
    part.declared_count = report.PlayerList->DeclaredCount;
    part.cut_short = report.PlayerList->CutShort;
    // Emplaced even for no players: an empty list means a server that answered with none, an
    // absent one means an error.
    auto& list = part.list.emplace();
    for (const TPlayer& p : report.PlayerList->Players) {
        list.push_back({p.Index, p.Name, p.Score, p.Duration, p.Deaths, p.Money});
    }
    return part;
}

// A rule's bytes as sent; a rule built from display text alone is that text.
std::string BytesOf(const std::string& raw, const std::string& shown) {
    return raw.empty() ? shown : raw;
}

// Either the blob's contents or the reason it could not be read, never both.
void PutBohemia(ostrevan::RuleList& part, const TBohemiaRules& rules) {
    if (!rules.Blob) {
        // With no failure recorded a default one stands in, so blob_error is set whenever the blob
        // is absent.
        const TBlobFailure failure = rules.Failure.value_or(TBlobFailure{});
        part.blob_error =
            ostrevan::BlobError{std::string(BlobErrorCode(failure.Error)),
                                std::string(BlobFieldKey(failure.Field)), failure.Offset};
        part.blob_hex = HexText(rules.Joined);
        return;
    }
    const TBohemiaBlob& blob = *rules.Blob;
    auto& mods = part.mods.emplace();
    for (const TBohemiaMod& mod : blob.Mods) {
        mods.push_back({mod.Name, mod.WorkshopId, mod.Hash, mod.IsDlc});
    }
    part.signatures = blob.Signatures;
    part.dlc = ostrevan::Dlc{blob.Dlc.Flags, blob.Dlc.Hashes};
    if (blob.Difficulty) {
        const TBohemiaDifficulty& d = *blob.Difficulty;
        part.difficulty = ostrevan::Difficulty{d.Level, d.AiLevel, d.AdvancedFlightModel,
                                               d.ThirdPersonView, d.WeaponCrosshair};
    }
}

ostrevan::RuleList RuleListOf(const TServerReport& report) {
    ostrevan::RuleList part;
    PutExchange(part, *report.Batch->Rules, report.RuleList.has_value());
    if (!part.error.empty()) {
        return part;
    }
    part.declared_count = report.RuleList->DeclaredCount;
    part.cut_short = report.RuleList->CutShort;
    const TBohemiaRules* bohemia = report.Bohemia ? &*report.Bohemia : nullptr;
    auto& list = part.list.emplace();
    // With a Bohemia reading only its PlainRules are listed, while declared_count still comes from
    // RuleList, so the two need not agree.
    for (const TRule& rule : bohemia ? bohemia->PlainRules : report.RuleList->Rules) {
        list.push_back({BytesOf(rule.RawName, rule.Name), BytesOf(rule.RawValue, rule.Value)});
    }
    if (bohemia) {
        PutBohemia(part, *bohemia);
    }
    return part;
}

}  // namespace

// Batch must not be null, whatever the error: it is dereferenced below on every path.
ostrevan::Report LibraryReportOf(const TServerReport& report) {
    ostrevan::Report out;
    out.target = report.Target;
    out.address = report.AddressText;
    if (report.Error) {
        out.error = std::string(ErrorCode(*report.Error));
        // The reason is worked out again from the target's text, as the error code alone does not
        // hold it.
        if (*report.Error == TOutcomeError::BadAddress) {
            out.error_reason = std::string(AddressReason(BadAddressFault(report.Target)));
        }
    }
    for (const TQueryPortHint& hint : report.PortHints) {
        out.hint.push_back({std::string(hint.Game->ShortName), std::string(hint.Game->DisplayName),
                            hint.QueryPort});
    }
    Put(out.ping_ms, FindReportField("ping_ms")->Value(report));
    std::optional<std::string> pingFrom;
    Put(pingFrom, FindReportField("ping_from")->Value(report));
    out.ping_from = pingFrom.value_or("");
    Put(out.sends, FindReportField("sends")->Value(report));
    Put(out.answered_ms, FindReportField("answered_ms")->Value(report));
    if (report.Info) {
        out.info = InfoOf(report);
    }
    // The question's result decides, not the decoded list: a question that failed still gets its
    // part, holding the error.
    if (report.Batch->Players) {
        out.player_list = PlayerListOf(report);
    }
    if (report.Batch->Rules) {
        out.rule_list = RuleListOf(report);
    }
    return out;
}

std::span<const std::string_view> ReportLevelKeys() {
    return kReportKeys;
}

std::span<const std::string_view> InfoKeys() {
    return kInfoKeys;
}
