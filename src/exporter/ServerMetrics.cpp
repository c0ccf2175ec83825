// SPDX-License-Identifier: MIT
#include "exporter/ServerMetrics.h"

#include <optional>
#include <string_view>
#include <utility>

#include "prometheus/MetricsText.h"

namespace {

// Writes the samples of one server, each with the server's own labels first.
class TSampleWriter {
public:
    // Keeps references only, so the text and the server must outlive the writer; WriteServer makes
    // one for each call.
    TSampleWriter(std::string& out, const TServerSample& server, bool targetLabel)
        : out_(out), server_(server), targetLabel_(targetLabel) {}

    const TServerSample& Server() const { return server_; }

    // A sample of `name`: its labels follow, then End(value).
    TSampleLine Begin(std::string_view name) {
        // The line is returned unfinished: the caller may add labels, and has to call End() to
        // complete the sample.
        TSampleLine line(out_, name);
        if (targetLabel_) {
            line.Label("target", server_.Target);
        }
        return line;
    }
    void Put(std::string_view name, double value) { Begin(name).End(value); }
    template <typename T>
    void Put(std::string_view name, const std::optional<T>& value) {
        // A missing value writes nothing at all, not a zero. That is how a family vanishes for a
        // server that did not give the value. The cast below picks the overload for double, so
        // this one does not call itself.
        if (value) {
            Put(name, static_cast<double>(*value));
        }
    }

private:
    std::string& out_;
    const TServerSample& server_;
    bool targetLabel_;
};

// One sample a player, told apart by its place in the list.
void PutPlayers(TSampleWriter& w, std::string_view name, double TPlayerSample::*value) {
    // `value` says which field to write, so the score and the duration share this loop. Without
    // players nothing is written.
    for (const TPlayerSample& player : w.Server().PlayerSeries) {
        w.Begin(name)
            .Label("player", player.Name)
            .Label("index", std::to_string(player.Index))
            .End(player.*value);
    }
}

// One row of the table below. Write is a plain function pointer, so its lambda can capture nothing
// and gets everything through the writer. The name it writes must equal Name, or its samples would
// stand under another family's header.
struct TFamily {
    std::string_view Name;
    std::string_view Type;
    std::string_view Help;
    bool WhenDown;  // shown for a server that is down too
    void (*Write)(TSampleWriter& writer);
};

// Every family, in the order written; a down server shows only a2s_up, a2s_error and the
// probe's duration.
const TFamily kFamilies[] = {
    {"a2s_up", "gauge", "Whether the server answered the information query with a whole reply.",
     true, [](TSampleWriter& w) { w.Put("a2s_up", w.Server().ErrorCode ? 0.0 : 1.0); }},
    {"a2s_error", "gauge", "Why the server is down: the error code, as ostrevan-query gives it.",
     true,
     [](TSampleWriter& w) {
         // A server that is up writes no sample here, so with every server up the family is left
         // out.
         if (w.Server().ErrorCode) {
             w.Begin("a2s_error").Label("code", *w.Server().ErrorCode).End(1);
         }
     }},
    {"a2s_probe_duration_seconds", "gauge", "How long asking the server took.", true,
     [](TSampleWriter& w) { w.Put("a2s_probe_duration_seconds", w.Server().DurationSeconds); }},
    {"a2s_question_error", "gauge",
     "A players or rules question that has no list although the server is up: its error code.",
     false,
     [](TSampleWriter& w) {
         // Both questions may have failed; the server then writes two samples, told apart by the
         // question label.
         for (const auto& [question, code] :
              {std::pair{"players", w.Server().PlayersError}, {"rules", w.Server().RulesError}}) {
             if (code) {
                 w.Begin("a2s_question_error")
                     .Label("question", question)
                     .Label("code", *code)
                     .End(1);
             }
         }
     }},
    {"a2s_ping_seconds", "gauge",
     "Round trip of the information query, from the send its answer came back to.", false,
     [](TSampleWriter& w) { w.Put("a2s_ping_seconds", w.Server().PingSeconds); }},
    {"a2s_answer_seconds", "gauge",
     "Time from the information query's first send to its answer, re-sends and challenge "
     "included.",
     false, [](TSampleWriter& w) { w.Put("a2s_answer_seconds", w.Server().AnswerSeconds); }},
    {"a2s_players", "gauge", "Players on the server, bots included.", false,
     [](TSampleWriter& w) { w.Put("a2s_players", w.Server().Players); }},
    {"a2s_max_players", "gauge", "The server's player slots.", false,
     [](TSampleWriter& w) { w.Put("a2s_max_players", w.Server().MaxPlayers); }},
    {"a2s_bots", "gauge", "Bots on the server.", false,
     [](TSampleWriter& w) { w.Put("a2s_bots", w.Server().Bots); }},
    {"a2s_password", "gauge", "Whether the server asks a password (1) or not (0).", false,
     [](TSampleWriter& w) { w.Put("a2s_password", w.Server().Password); }},
    {"a2s_vac", "gauge", "Whether the server is secured by Valve's anti-cheat (1) or not (0).",
     false, [](TSampleWriter& w) { w.Put("a2s_vac", w.Server().AntiCheat); }},
    {"a2s_info", "gauge", "The server's description in its labels; always 1.", false,
     [](TSampleWriter& w) {
         // One line is held open while its labels are gathered, and End() below completes it.
         TSampleLine line = w.Begin("a2s_info");
         // Info runs parallel to kInfoLabelKeys: entry i is the value for key i, so the two must
         // keep the same order. A field the server did not give gets no label.
         for (std::size_t i = 0; i < kInfoLabelKeys.size(); ++i) {
             if (const std::optional<std::string_view>& value = w.Server().Info[i]) {
                 line.Label(kInfoLabelKeys[i], *value);
             }
         }
         // The game table's name, with a module: the field table has no row for it yet.
         if (!w.Server().GameName.empty()) {
             line.Label("game_name", w.Server().GameName);
         }
         line.End(1);
     }},
    {"a2s_mods", "gauge",
     "Mods a Bohemia server runs, its DLC included (with a module that asks for the rules).", false,
     [](TSampleWriter& w) {
         // A list with a count of 0 writes 0, while a server without a list writes no sample.
         if (w.Server().Mods) {
             w.Put("a2s_mods", static_cast<double>(w.Server().Mods->Count));
         }
     }},
    {"a2s_mod_info", "gauge",
     "A mod a Bohemia server runs, by name and Steam workshop id, dlc=\"true\" for a DLC "
     "(at most --max-mod-series a server); always 1.",
     false,
     [](TSampleWriter& w) {
         if (!w.Server().Mods) {
             return;
         }
         // Series, not Count, decides how many samples are written, so there may be fewer than
         // a2s_mods says.
         for (const TModSample& mod : w.Server().Mods->Series) {
             w.Begin("a2s_mod_info")
                 .Label("name", mod.Name)
                 .Label("workshop_id", std::to_string(mod.WorkshopId))
                 .Label("dlc", mod.Dlc ? "true" : "false")
                 .End(1);
         }
     }},
    {"a2s_player_score", "gauge", "A player's score (with --players).", false,
     [](TSampleWriter& w) { PutPlayers(w, "a2s_player_score", &TPlayerSample::Score); }},
    {"a2s_player_duration_seconds", "gauge", "How long a player has been on the server.", false,
     [](TSampleWriter& w) {
         PutPlayers(w, "a2s_player_duration_seconds", &TPlayerSample::DurationSeconds);
     }},
};
// Taken from the table itself, so a new row is written without any change to Next().
constexpr std::size_t kFamilyCount = sizeof kFamilies / sizeof kFamilies[0];

void WriteServer(std::string& out, const TFamily& family, const TServerSample& server,
                 bool targetLabel) {
    // `out` stays as it was for a family that a down server does not show; the callers that
    // collect samples apart read an empty text as no sample.
    if (server.ErrorCode && !family.WhenDown) {
        return;
    }
    TSampleWriter writer(out, server, targetLabel);
    family.Write(writer);
}

}  // namespace

// Shares ownership of the samples, so they stay alive until the last Next() even if the caller
// lets go of them.
TServerMetrics::TServerMetrics(std::shared_ptr<const std::vector<TServerSample>> servers,
                               bool targetLabel)
    : servers_(std::move(servers)), targetLabel_(targetLabel) {}

// Appends one piece of the text a call, and false means the end. family_, server_ and headerDone_
// remember the place between calls. A later server without a sample appends nothing yet still
// returns true, so the caller must not take an unchanged text for the end.
bool TServerMetrics::Next(std::string& out) {
    // A family with no sample at all is left out, header and all: a header alone is valid, but
    // says nothing.
    while (family_ < kFamilyCount) {
        const TFamily& family = kFamilies[family_];
        if (!headerDone_) {
            headerDone_ = true;
            std::string samples;
            // Looks for the first server with a sample, as the header is written only once one is
            // found. For a2s_players with A down and B and C up, this call skips A, writes the
            // header and B, and leaves server_ at 2 for C.
            for (; server_ < servers_->size() && samples.empty(); ++server_) {
                WriteServer(samples, family, (*servers_)[server_], targetLabel_);
            }
            if (samples.empty()) {
                // All three fields move together: the next family starts at the first server with
                // its header still to come.
                ++family_;
                server_ = 0;
                headerDone_ = false;
                continue;
            }
            AppendFamilyHeader(out, family.Name, family.Type, family.Help);
            out += samples;
            return true;
        }
        if (server_ < servers_->size()) {
            // The header is out already, so the samples go straight to `out`.
            WriteServer(out, family, (*servers_)[server_++], targetLabel_);
            return true;
        }
        // The servers are used up; the loop goes on to the next family within the same call.
        ++family_;
        server_ = 0;
        headerDone_ = false;
    }
    return false;
}

// The whole text of one server at once, from the same table and so in the same order as Next(),
// but without the target label.
std::string ServerMetricsText(const TServerSample& server) {
    std::string out;
    std::string samples;
    for (const TFamily& family : kFamilies) {
        // The buffer is shared by all families, so the last one's samples must go first or they
        // would appear again under this header.
        samples.clear();
        WriteServer(samples, family, server, false);
        if (!samples.empty()) {
            AppendFamilyHeader(out, family.Name, family.Type, family.Help);
            out += samples;
        }
    }
    return out;
}
