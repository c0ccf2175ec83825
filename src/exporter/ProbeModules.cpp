// SPDX-License-Identifier: MIT
#include "exporter/ProbeModules.h"

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <set>

#include "http/WebConfig.h"
#include "options/NumberText.h"

namespace {

// Turns the YAML text of named modules into a set that is shared read-only afterwards. The readers
// nest as the text does, from ReadRoot down to ReadModuleKey, and each returns nothing on success
// or the first fault it meets, which gains the module's name on its way out. ParseModules puts the
// path and line in front, and hands over a set only when the whole text passed. In TModulesFile,
// Read() leaves the modules in effect alone, and Take() swaps the pointer under the mutex.
constexpr std::size_t kMaxModulesBytes = 1024 * 1024;

// The same bounds as the command line's --timeout and --retries.
constexpr std::chrono::milliseconds kLowestTimeout{1};
// One hour is 3,600,000 ms, which fits the int that ReadModuleKey narrows it to.
constexpr std::chrono::milliseconds kHighestTimeout{3600 * 1000};
constexpr int kMostRetries = 10;

// A setting that is wrong, and the node it was read from (its line goes in the message).
struct TWrong {
    // A null mark stands for a fault of the key itself; ReadModule then fills in the key's place.
    YAML::Mark Where;
    std::string Why;
};
using TCheck = std::optional<TWrong>;

// A list, a mapping or a null gives an empty text, so callers judge it as they judge any other
// text. Quotes are not part of a scalar's text: "true" in quotes still reads as true.
std::string Scalar(const YAML::Node& node) {
    return node.IsScalar() ? node.Scalar() : std::string();
}

std::string GameNames() {
    std::string names;
    for (const TGame& game : Games()) {
        names += (names.empty() ? "" : ", ") + std::string(game.ShortName);
    }
    return names;
}

// Compares the text itself, so YAML's other spellings such as yes, on or True are refused. On a
// fault `into` keeps what it held.
TCheck ReadBool(const YAML::Node& value, std::optional<bool>& into) {
    const std::string text = Scalar(value);
    if (text == "true" || text == "false") {
        into = text == "true";
        return std::nullopt;
    }
    return TWrong{value.Mark(), "'" + text + "' is not true or false"};
}

// `into` runs only after the range check, so the callers' narrowing casts lose nothing: a port of
// at most 65535 fits 16 bits.
TCheck ReadWhole(const YAML::Node& value, std::int64_t low, std::int64_t high,
                 const std::function<void(std::int64_t)>& into) {
    const std::string text = Scalar(value);
    const std::optional<std::int64_t> number = ReadWholeNumber(text, low, high);
    if (!number) {
        return TWrong{value.Mark(), "'" + text + "' is not a whole number from " +
                                        std::to_string(low) + " to " + std::to_string(high)};
    }
    into(*number);
    return std::nullopt;
}

// One key of a module into `module`.
TCheck ReadModuleKey(const std::string& key, const YAML::Node& value, TProbeModule& module) {
    if (key == "game") {
        // An unknown name leaves Game null, which also means that no game was given; only the
        // returned fault tells the two apart.
        module.Game = GameByShortName(Scalar(value));
        if (!module.Game) {
            return TWrong{value.Mark(), "'" + Scalar(value) + "' is no game the exporter knows (" +
                                            GameNames() + ")"};
        }
        return std::nullopt;
    }
    if (key == "players") {
        return ReadBool(value, module.Players);
    }
    if (key == "rules") {
        return ReadBool(value, module.Rules);
    }
    if (key == "timeout") {
        // A bare number counts as seconds: "2" is 2000 ms, "500ms" is 500 and "1.5s" is 1500.
        const std::optional<std::chrono::milliseconds> time =
            ReadDuration(Scalar(value), TBareUnit::Seconds, kLowestTimeout, kHighestTimeout);
        if (!time) {
            return TWrong{value.Mark(), "'" + Scalar(value) +
                                            "' is not a time from 1ms to 3600s (seconds, or "
                                            "500ms, 1.5s)"};
        }
        module.TimeoutMs = static_cast<int>(time->count());
        return std::nullopt;
    }
    if (key == "retries") {
        // 0 is a setting of its own: Retries then holds 0, while a key left out leaves it empty
        // and so the command line's.
        return ReadWhole(value, 0, kMostRetries,
                         [&](std::int64_t n) { module.Retries = static_cast<int>(n); });
    }
    if (key == "port") {
        return ReadWhole(value, 1, 65535,
                         [&](std::int64_t n) { module.Port = static_cast<std::uint16_t>(n); });
    }
    // The value is not at fault here, so no mark is given. ReadModule sees that, points at the
    // key, and adds no "KEY: " prefix, as this text names the key already.
    return TWrong{YAML::Mark::null_mark(),
                  "unknown key " + key + " (game, players, rules, timeout, retries, port)"};
}

// One module's mapping; a module with no keys at all is the command line's settings.
TCheck ReadModule(const YAML::Node& body, const YAML::Mark& named, TProbeModule& module) {
    if (body.IsNull()) {
        return std::nullopt;
    }
    if (!body.IsMap()) {
        // The mark of the module's name is used, so the message points at the line that names the
        // module.
        return TWrong{named, "not a mapping of settings"};
    }
    std::set<std::string, std::less<>> seen;
    for (const auto& entry : body) {
        const std::string key = Scalar(entry.first);
        // Without this check a second "timeout" would silently replace the first. A key that is no
        // scalar arrives here as an empty text, and ReadModuleKey refuses it as unknown.
        if (!seen.insert(key).second) {
            return TWrong{entry.first.Mark(), key + ": given twice"};
        }
        if (TCheck wrong = ReadModuleKey(key, entry.second, module)) {
            if (wrong->Where.is_null()) {
                wrong->Where = entry.first.Mark();
            } else {
                wrong->Why = key + ": " + wrong->Why;
            }
            return wrong;
        }
    }
    return std::nullopt;
}

TCheck ReadModules(const YAML::Node& list, const YAML::Mark& named, TProbeModules& modules) {
    // "modules:" with nothing after it is valid and gives no modules.
    if (list.IsNull()) {
        return std::nullopt;
    }
    if (!list.IsMap()) {
        return TWrong{named, "modules is not a mapping of names to modules"};
    }
    for (const auto& entry : list) {
        const std::string name = Scalar(entry.first);
        if (name.empty()) {
            return TWrong{entry.first.Mark(), "a module needs a name"};
        }
        TProbeModule module;
        if (TCheck wrong = ReadModule(entry.second, entry.first.Mark(), module)) {
            wrong->Why = "module " + name + ": " + wrong->Why;
            return wrong;
        }
        // emplace leaves an existing entry alone and reports false, so the first module of a name
        // is never overwritten. The second one's body has been read by then, and a fault in it is
        // reported first.
        if (!modules.Modules.emplace(name, module).second) {
            return TWrong{entry.first.Mark(), "module " + name + ": named twice"};
        }
    }
    return std::nullopt;
}

TCheck ReadRoot(const YAML::Node& root, TProbeModules& modules) {
    // An empty file loads as a null node and counts as a file without modules, not as a fault.
    if (root.IsNull()) {
        return std::nullopt;
    }
    if (!root.IsMap()) {
        return TWrong{root.Mark(), "not a mapping with modules"};
    }
    for (const auto& entry : root) {
        const std::string key = Scalar(entry.first);
        if (key != "modules") {
            return TWrong{entry.first.Mark(), "unknown setting " + key + " (only modules)"};
        }
        if (TCheck wrong = ReadModules(entry.second, entry.first.Mark(), modules)) {
            return wrong;
        }
    }
    return std::nullopt;
}

}  // namespace

TModulesRead ParseModules(const std::string& yaml, const std::string& path) {
    YAML::Node root;
    try {
        root = YAML::Load(yaml);
    } catch (const YAML::Exception& error) {
        return {nullptr, path + ": not YAML: " + error.what()};
    }
    auto modules = std::make_shared<TProbeModules>();
    TCheck wrong;
    // yaml-cpp can throw while nodes are walked too, not only while the text is loaded.
    try {
        wrong = ReadRoot(root, *modules);
    } catch (const YAML::Exception& error) {
        return {nullptr, path + ": bad value: " + error.what()};
    }
    if (wrong) {
        // yaml-cpp counts lines from 0.
        const std::string line =
            wrong->Where.is_null() ? "" : ":" + std::to_string(wrong->Where.line + 1);
        return {nullptr, path + line + ": " + wrong->Why};
    }
    modules->Text = yaml;
    return {std::move(modules), {}};
}

TModulesRead ReadModulesFile(const std::string& path) {
    const TFileText file = ReadRegularFile(path, kMaxModulesBytes);
    if (!file.Text) {
        return {nullptr, file.Error};
    }
    return ParseModules(*file.Text, path);
}

TModulesRead TModulesFile::Read() const {
    // Neither modules nor an error: Take() ignores such a result, so a reload without a file
    // changes nothing.
    if (!file_) {
        return {};
    }
    return ReadModulesFile(*file_);
}

// A failed reading has no modules and leaves the old set in effect. Whoever got the old set from
// Current() keeps it alive through its own shared pointer.
void TModulesFile::Take(TModulesRead read) {
    if (read.Modules) {
        const std::lock_guard lock(mutex_);
        modules_ = std::move(read.Modules);
    }
}
