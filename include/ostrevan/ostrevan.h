// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrevan/version.h"

// libostrevan: game servers asked over Valve's server query protocol (A2S), many at once, each
// within its own bound; what every server answered comes back as plain values. Each member is
// named as `ostrevan-query --format json` names its key, and holds the same value. Nothing here
// is worded for people: an error is a code (docs/errors.md), a kind is a language-neutral name.
// A server's fault never throws; its report says it.

// Marks what the shared library exports; everything else in it is hidden.
#if defined(_WIN32) || !defined(__GNUC__)
#define OSTREVAN_API
#else
#define OSTREVAN_API __attribute__((visibility("default")))
#endif

namespace ostrevan {

// The version of the library that runs, which may be newer than OSTREVAN_VERSION.
OSTREVAN_API const char* version() noexcept;

// Looks a host name up: its addresses as texts ("192.0.2.1", "2001:db8::1"), none when it has
// none. Called from several threads at once; the batch stops waiting at the server's bound.
using Resolver = std::function<std::vector<std::string>(const std::string& name)>;

// How servers are asked; the defaults are ostrevan-query's.
struct Options {
    // Each question's time, from its first send: 1 ms to 60 s (-t).
    std::chrono::milliseconds timeout{1000};
    // Re-sends of an unanswered request inside its time, 0 to 100 (--retries).
    unsigned retries = 2;
    // Requests a second at the most, 1 to 10,000,000; 0 sends as fast as the window allows.
    double rate = 0;
    // Ask for the players (-p) and the rules (-r) of every server that answered.
    bool players = false;
    bool rules = false;
    // When above 0, every question of one server ends by this long after its first send (at
    // most 10 minutes).
    std::chrono::milliseconds server_budget{0};
    // The game the servers run, by its short name ("dayz", as --game takes it): a target without
    // a port is asked at its query port, and its rules are decoded by it. Empty: by the reply.
    std::string game;
    // Host names are looked up through this when set, else through the system's resolver.
    Resolver resolver;
};

// The mod block of an older ('m') reply.
struct Mod {
    std::optional<std::string> link;           // the mod's web site
    std::optional<std::string> download_link;  // where it is downloaded
    std::optional<std::uint32_t> version;      // the mod's version
    std::optional<std::uint32_t> size;         // its size in bytes
    std::optional<unsigned> type;              // 0 single and multiplayer, 1 multiplayer only
    std::optional<bool> own_dll;               // whether it has a DLL of its own
};

// The Ship's three bytes after the anti-cheat byte.
struct Ship {
    std::optional<unsigned> mode;       // the game mode
    std::optional<unsigned> witnesses;  // witnesses needed for an arrest
    std::optional<unsigned> duration;   // seconds before the arrest
};

// Arma 3's longitude and latitude tag.
struct LongLat {
    std::int32_t longitude = 0;  // as sent
    std::int32_t latitude = 0;   // as sent
};

// Arma 3's game tags, read from its keywords; a tag absent or unreadable is none.
struct Tags {
    std::optional<bool> battleye;                    // b
    std::optional<unsigned> required_version;        // r: the version times 100
    std::optional<unsigned> required_build;          // n
    std::optional<unsigned> server_state;            // s: 7 is playing
    std::optional<unsigned> difficulty;              // i
    std::optional<bool> equal_mod_required;          // m
    std::optional<bool> locked;                      // l
    std::optional<bool> verify_signatures;           // v
    std::optional<bool> dedicated;                   // d
    std::optional<std::string> game_type;            // t: "coop", "rpg", ...
    std::optional<unsigned> language;                // g: 65545 is English
    std::optional<LongLat> long_lat;                 // c
    std::optional<std::string> platform;             // p: "w" Windows, "l" Linux
    std::optional<std::string> loaded_content_hash;  // h: hex digits as sent
    std::optional<std::string> country;              // o
    std::optional<unsigned> time_left;               // e: minutes
    std::optional<std::int32_t> param1;              // j
    std::optional<std::int32_t> param2;              // k
    std::optional<unsigned> allowed_file_patching;   // f: 0 none, 1 headless clients, 2 all
    std::vector<std::string> unread;                 // tags that did not read, as sent
};

// What the information reply said, field by field; a field is none where the reply lacks it.
// Texts are UTF-8 (a server's Windows-1251 read as such).
struct Info {
    std::string reply_type;                     // "I" (current) or "m" (older)
    std::optional<std::string> server_address;  // 'm': "ip:port" as the server sees itself
    std::optional<unsigned> protocol;           // the protocol version byte
    std::optional<std::string> name;            // the server's name
    std::optional<std::string> map;             // the current map
    std::optional<std::string> folder;          // the game directory
    std::optional<std::string> game;            // the game's description
    std::optional<std::uint32_t> app_id;        // the application id
    std::optional<unsigned> app_id_field;       // the 16-bit id field, where it differs from it
    std::optional<std::string> game_name;       // the game of app_id, by the game table
    std::optional<unsigned> players;            // players (bots included), as the game means it
    std::optional<unsigned> max_players;        // the most players
    std::optional<unsigned> players_field;      // the reply's byte, where the keywords told more
    std::optional<unsigned> max_players_field;  // likewise for the most players
    std::optional<unsigned> bots;               // bots
    std::optional<std::string> server_type;     // "dedicated", "listen", "relay" or "unknown"
    std::optional<std::string> environment;     // "linux", "windows", "macos" or "unknown"
    std::optional<bool> password;               // whether joining takes a password
    std::optional<bool> is_mod;                 // 'm': whether the game is a mod
    std::optional<Mod> mod;                     // 'm': the mod block
    std::optional<bool> anti_cheat;             // whether the server is secured
    std::optional<Ship> ship;                   // The Ship's fields
    std::optional<std::string> version;         // the game's version
    std::optional<unsigned> extra_data_flag;    // the extra data flag byte
    std::optional<unsigned> game_port;          // the port players join
    std::optional<std::uint64_t> steam_id;      // the server's Steam id
    std::optional<unsigned> relay_port;         // SourceTV's port
    std::optional<std::string> relay_name;      // SourceTV's name
    std::optional<std::string> keywords;        // the keywords as sent
    std::optional<Tags> tags;                   // Arma 3's keywords read as tags
    std::optional<std::uint64_t> game_id;       // the 64-bit game id
    std::optional<unsigned> mod_count;          // Arma 3's or DayZ's mods, from their rules
    std::optional<std::string> ended_at;        // the key of the field a cut reply ended before
};

// Where a server that did not answer may answer instead: it was asked at a game's game port.
struct Hint {
    std::string game;         // the game's short name ("valheim")
    std::string game_name;    // its own spelling ("Valheim")
    unsigned query_port = 0;  // where its queries are answered
};

// One player, as the players reply lists it.
struct Player {
    unsigned index = 0;                  // the entry's index byte
    std::string name;                    // UTF-8
    std::int32_t score = 0;              // the score
    double duration_s = 0;               // seconds connected
    std::optional<std::int32_t> deaths;  // The Ship only
    std::optional<std::int32_t> money;   // The Ship only
};

// One rule, its bytes as sent (a game may send binary values).
struct Rule {
    std::string name;   // the name's bytes
    std::string value;  // the value's bytes
};

// A mod or DLC that one of Bohemia's games (Arma 3, DayZ) runs.
struct GameMod {
    std::string name;               // the bytes as sent
    std::uint64_t workshop_id = 0;  // the Steam Workshop id
    std::uint32_t hash = 0;         // the mod's hash
    bool dlc = false;               // a DLC rather than a mod
};

// The DLC flags (bit 0x0001 Karts, 0x0002 Marksmen, ... on Arma 3) and a hash for each bit set.
struct Dlc {
    unsigned flags = 0;                 // the two bytes, first byte low
    std::vector<std::uint32_t> hashes;  // lowest bit first
};

// Arma 3's difficulty.
struct Difficulty {
    unsigned level = 0;                  // 0 to 7
    unsigned ai_level = 0;               // 0 to 7
    bool advanced_flight_model = false;  // flag
    bool third_person_view = false;      // flag
    bool weapon_crosshair = false;       // flag
};

// Why Bohemia's binary rules were not decoded.
struct BlobError {
    std::string error;       // "chunk_missing", "length_past_end", ...
    std::string field;       // the field it stopped at ("mod_name")
    std::size_t offset = 0;  // where
};

// How one question (the information, the players, the rules) went.
struct Exchange {
    std::optional<double> ping_ms;      // the round trip of a placed exchange
    std::string ping_from;              // "answer", "challenge" or "unplaced"; empty: no answer
    std::optional<unsigned> sends;      // how often the answered request went out
    std::optional<double> answered_ms;  // from the first send to the answer
    std::string error;                  // empty when answered and read; else its code
};

// The players question: how it went, and the list when one came.
struct PlayerList : Exchange {
    std::optional<unsigned> declared_count;   // the count the reply declared
    std::optional<bool> cut_short;            // fewer whole entries than declared
    std::optional<std::vector<Player>> list;  // in reply order
};

// The rules question; for Bohemia's games the list holds the plain rules and the rest their
// binary rules, decoded whole or not at all.
struct RuleList : Exchange {
    std::optional<unsigned> declared_count;              // the count the reply declared
    std::optional<bool> cut_short;                       // fewer whole entries than declared
    std::optional<std::vector<Rule>> list;               // in reply order
    std::optional<std::vector<GameMod>> mods;            // Bohemia: mods and DLC
    std::optional<std::vector<std::string>> signatures;  // Bohemia: accepted keys
    std::optional<Dlc> dlc;                              // Bohemia: DLC flags
    std::optional<Difficulty> difficulty;                // Arma 3: difficulty
    std::optional<BlobError> blob_error;                 // Bohemia: why the blob was not decoded
    std::optional<std::string> blob_hex;                 // Bohemia: the undecoded blob, in hex
};

// One server's report.
struct Report {
    std::string target;                     // the text as given, without the blanks around it
    std::string address;                    // "ip:port" or "[v6]:port" asked; empty when none
    std::string error;                      // empty when every question was answered; else its code
    std::string error_reason;               // "bad_address" only: why ("empty_port", ...)
    std::vector<Hint> hint;                 // where an unanswered server may answer instead
    std::optional<double> ping_ms;          // the information question's round trip
    std::string ping_from;                  // "answer", "challenge" or "unplaced"; empty: none
    std::optional<unsigned> sends;          // how often the answered request went out
    std::optional<double> answered_ms;      // from the first send to the answer
    std::optional<Info> info;               // what the information reply said
    std::optional<PlayerList> player_list;  // when players were asked and the server answered
    std::optional<RuleList> rule_list;      // likewise for the rules
};

// Asks lists of servers, one list a run, all of a list's servers at once.
class OSTREVAN_API Batch {
public:
    // Throws std::invalid_argument for an option out of its range or an unknown game.
    explicit Batch(Options options);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Called once a target, on the thread of run(), as each finishes (in any order).
    using ReportHandler = std::function<void(std::size_t index, const Report& report)>;
    // Asks every target ("host", "host:port", "[v6]:port"; 27015 without a port) and returns
    // when all are reported. What `on_report` throws ends the run and leaves it after it.
    // Throws std::runtime_error when the system gives no socket or thread; nothing is sent then.
    void run(const std::vector<std::string>& targets, const ReportHandler& on_report);
    // From any thread, returning at once: the run ends its unfinished servers as
    // "interrupted" within milliseconds, and every later run does so at once.
    void cancel() noexcept;

private:
    friend struct BatchAccess;  // this build's own programs, beneath the interface
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Asks `targets` and returns their reports in the targets' order. Throws as Batch does.
OSTREVAN_API std::vector<Report> query(const std::vector<std::string>& targets,
                                       const Options& options = {});
// The same for one server.
OSTREVAN_API Report info(const std::string& target, const Options& options = {});

}  // namespace ostrevan
