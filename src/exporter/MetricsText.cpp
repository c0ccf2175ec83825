// SPDX-License-Identifier: MIT
#include "exporter/MetricsText.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "text/TextCodec.h"

namespace {

// Writes the samples of one server, each with the server's own labels first.
class TSampleWriter {
public:
    TSampleWriter(std::string& out, const TServerSample& server, bool targetLabel)
        : out_(out), server_(server), targetLabel_(targetLabel) {}

    const TServerSample& Server() const { return server_; }

    // Starts a sample of `name`; labels follow through Label(), then End(value).
    TSampleWriter& Begin(std::string_view name) {
        out_.append(name);
        // The count restarts with each sample, so one writer can write several in a row, as
        // PutPlayers does, and each opens its own brace.
        labels_ = 0;
        if (targetLabel_) {
            Label("target", server_.Target);
        }
        return *this;
    }
    // Labels written and escaped already ("a=\"1\",b=\"2\"").
    TSampleWriter& Labels(std::string_view escaped) {
        if (!escaped.empty()) {
            // The whole escaped run counts as one label, which is enough: the count only tells the
            // first label from later ones. After target="h:1" the run is joined with a comma;
            // without a target label it opens the brace itself. An empty run must write nothing,
            // or a stray brace or comma would be left.
            out_.push_back(labels_++ == 0 ? '{' : ',');
            out_.append(escaped);
        }
        return *this;
    }
    TSampleWriter& Label(std::string_view key, std::string_view value) {
        out_.push_back(labels_++ == 0 ? '{' : ',');
        out_.append(key).append("=\"");
        AppendLabelValue(out_, value);
        out_.push_back('"');
        return *this;
    }
    // The closing brace is written only if a label opened one: with no labels the line is "a2s_up
    // 1", with a target it is a2s_up{target="h:1"} 1. The line feed ends the sample, so nothing
    // may be added to it afterwards.
    void End(double value) {
        if (labels_ > 0) {
            out_.push_back('}');
        }
        out_.push_back(' ');
        AppendSampleValue(out_, value);
        out_.push_back('\n');
    }
    void Put(std::string_view name, double value) { Begin(name).End(value); }
    template <typename T>
    void Put(std::string_view name, const std::optional<T>& value) {
        // An empty optional writes no sample at all rather than a 0, so an unknown value can't be
        // mistaken for a real one. If no server has the value, TServerMetrics::Next() drops the
        // family.
        if (value) {
            Put(name, static_cast<double>(*value));
        }
    }

private:
    // Both are borrowed: the writer must not outlive the text or the server it was given.
    // WriteServer makes one for a single call.
    std::string& out_;
    const TServerSample& server_;
    bool targetLabel_;
    int labels_ = 0;
};

// One sample a player, told apart by its place in the list.
void PutPlayers(TSampleWriter& w, std::string_view name, double TPlayerSample::*value) {
    // Two players may share a name; without the index label their samples would have the same
    // labels and be duplicates of one series.
    for (const TPlayerSample& player : w.Server().PlayerSeries) {
        w.Begin(name)
            .Label("player", player.Name)
            .Label("index", std::to_string(player.Index))
            .End(player.*value);
    }
}

// A row of the table below. Write repeats the family's name in its samples, so that name and Name
// must be changed together, or the samples would no longer belong to their header. It is a plain
// function pointer, so its lambda can't capture: all it needs comes through the writer.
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
         // The first pair fixes the element type, and the second braces are read as the same type.
         // Each question with an error gives its own sample, so one server can have two here.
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
     [](TSampleWriter& w) { w.Begin("a2s_info").Labels(w.Server().InfoLabels).End(1); }},
    {"a2s_player_score", "gauge", "A player's score (with --players).", false,
     [](TSampleWriter& w) { PutPlayers(w, "a2s_player_score", &TPlayerSample::Score); }},
    {"a2s_player_duration_seconds", "gauge", "How long a player has been on the server.", false,
     [](TSampleWriter& w) {
         PutPlayers(w, "a2s_player_duration_seconds", &TPlayerSample::DurationSeconds);
     }},
};
constexpr std::size_t kFamilyCount = sizeof kFamilies / sizeof kFamilies[0];

void WriteServer(std::string& out, const TFamily& family, const TServerSample& server,
                 bool targetLabel) {
    if (server.ErrorCode && !family.WhenDown) {
        return;
    }
    TSampleWriter writer(out, server, targetLabel);
    family.Write(writer);
}

}  // namespace

void AppendLabelValue(std::string& out, std::string_view value) {
    // Declared outside the branch because value is pointed at it and read until the end of the
    // loop.
    std::string valid;
    if (!IsValidUtf8(value)) {
        valid = FieldToDisplay(value);
        value = valid;
    }
    // Going byte by byte can't split a character: in UTF-8 every byte of a multi-byte character is
    // 0x80 or above, so none equals the three escaped here. For example, a"b becomes a\"b.
    for (const char c : value) {
        switch (c) {
            case '\\':
                out.append("\\\\");
                break;
            case '"':
                out.append("\\\"");
                break;
            case '\n':
                out.append("\\n");
                break;
            default:
                out.push_back(c);
        }
    }
}

void AppendSampleValue(std::string& out, double value) {
    // NaN and the infinities are handled first because std::to_chars would spell them "nan" and
    // "inf".
    if (std::isnan(value)) {
        out.append("NaN");
        return;
    }
    if (std::isinf(value)) {
        out.append(value > 0 ? "+Inf" : "-Inf");
        return;
    }
    // The shortest form of a double takes at most 24 characters, as in -1.7976931348623157e+308,
    // so 32 are enough. Whole numbers come without a point: 1.0 is written as 1.
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, ec == std::errc() ? end : text);
}

void AppendFamilyHeader(std::string& out, std::string_view name, std::string_view type,
                        std::string_view help, bool openMetrics) {
    constexpr std::string_view kTotal = "_total";
    // Only the local view is shortened, so a counter x_total gets the header name x while its
    // samples keep x_total. A name that is nothing but the suffix stays as it is, since the family
    // name would be empty.
    if (openMetrics && type == "counter" && name.size() > kTotal.size() &&
        name.substr(name.size() - kTotal.size()) == kTotal) {
        name.remove_suffix(kTotal.size());
    }
    out.append("# HELP ").append(name).push_back(' ');
    out.append(help).append("\n# TYPE ").append(name).push_back(' ');
    out.append(type).push_back('\n');
}

TServerMetrics::TServerMetrics(std::shared_ptr<const std::vector<TServerSample>> servers,
                               bool targetLabel)
    : servers_(std::move(servers)), targetLabel_(targetLabel) {}

// Resumes where the last call stopped: family_ and server_ are the position, and headerDone_ tells
// whether the family has begun. A true return may have appended nothing, when the server has no
// sample in this family, so callers must go by the result and not by the text's growth. With no
// servers the first call returns false.
bool TServerMetrics::Next(std::string& out) {
    // A family with no sample at all is left out, header and all: a header alone is valid, but
    // says nothing.
    while (family_ < kFamilyCount) {
        const TFamily& family = kFamilies[family_];
        if (!headerDone_) {
            headerDone_ = true;
            // Samples are gathered apart so that the header goes out only once one exists. The
            // search stops after the first server that has any, with server_ already past it. If
            // of three servers only the third is down, a2s_error's first piece is the header with
            // the third's sample, and the next call goes on to the following family.
            std::string samples;
            for (; server_ < servers_->size() && samples.empty(); ++server_) {
                WriteServer(samples, family, (*servers_)[server_], targetLabel_);
            }
            if (samples.empty()) {
                ++family_;
                server_ = 0;
                headerDone_ = false;
                continue;
            }
            // The default header form serves OpenMetrics too: every family in the table is a
            // gauge, and only counters' names differ.
            AppendFamilyHeader(out, family.Name, family.Type, family.Help);
            out += samples;
            return true;
        }
        if (server_ < servers_->size()) {
            WriteServer(out, family, (*servers_)[server_++], targetLabel_);
            return true;
        }
        // The loop goes round again, so the same call begins the next family instead of returning
        // an empty piece.
        ++family_;
        server_ = 0;
        headerDone_ = false;
    }
    return false;
}

std::string ServerMetricsText(const TServerSample& server) {
    // The server is copied into a list of one, so that /probe's text goes through the same family
    // order and rules as the text of many servers.
    TServerMetrics metrics(
        std::make_shared<const std::vector<TServerSample>>(std::vector<TServerSample>{server}),
        false);
    std::string out;
    while (metrics.Next(out)) {
    }
    return out;
}
