// SPDX-License-Identifier: MIT
// The extension module ostrevan._ostrevan: a batch of libostrevan run on a thread of its own, its
// reports handed to Python through a queue that Python takes from with the GIL released. The
// engine's thread never takes the GIL, so neither waits on the other; each report becomes a
// mapping keyed as the JSON output keys it, which ostrevan/report.py makes dataclasses of.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <ostrevan/ostrevan.h>

namespace py = pybind11;

namespace {

// The options as Python gives them; the library holds them to their ranges (ValueError).
ostrevan::Options OptionsOf(double timeout, unsigned resends, std::optional<double> rate,
                            bool players, bool rules, std::optional<double> serverBudget) {
    // Both durations come in as seconds and leave as whole milliseconds. The finite test has to be
    // there because a NaN compares false with both bounds and would slip past them into lround.
    // The limits fit the wider of the two options, so a timeout of 90 passes here and is left to
    // the Batch constructor, whose own limit is 60 s.
    const auto milliseconds = [](double seconds, const char* name) {
        if (!std::isfinite(seconds) || seconds < 0.001 || seconds > 600) {
            throw std::invalid_argument(std::string(name) + " must be from 0.001 to 600 seconds");
        }
        // Rounds to the nearest millisecond, so 0.0016 gives 2 where truncation would give 1. The
        // smallest accepted value gives 1, never the 0 that would mean "no budget" in
        // server_budget.
        return std::chrono::milliseconds(std::lround(seconds * 1000));
    };
    ostrevan::Options options;
    options.timeout = milliseconds(timeout, "timeout");
    options.retries = resends;
    // No rate keeps the default of 0, which sends unpaced. An explicit 0 is refused, so None is
    // the one way to ask for that. The upper bound is not tested here but by the Batch
    // constructor.
    if (rate) {
        if (!std::isfinite(*rate) || *rate < 1) {
            throw std::invalid_argument("rate must be from 1 to 10000000 requests a second");
        }
        options.rate = *rate;
    }
    if (serverBudget) {
        options.server_budget = milliseconds(*serverBudget, "server_budget");
    }
    options.players = players;
    options.rules = rules;
    return options;
}

// A report as a mapping keyed as the JSON output keys it, absent members left out.
class TMapping {
public:
    // Chosen over the general Put for an optional, which it unwraps before passing the value on.
    // Only absence drops the key: a present 0, false or empty text is still written, so Python can
    // tell "zero players" from "not told".
    template <class T>
    TMapping& Put(const char* key, const std::optional<T>& value) {
        if (value) {
            Put(key, *value);
        }
        return *this;
    }
    template <class T>
    TMapping& Put(const char* key, const T& value) {
        // A Python object that is already built, such as the lists made in RulesOf, is stored as
        // it is. Other values go through pybind11's casters, where stl.h turns a vector into a
        // list.
        if constexpr (std::is_base_of_v<py::handle, T>) {
            dict_[key] = value;
        } else {
            dict_[key] = py::cast(value);
        }
        return *this;
    }
    // For the library's plain strings, where empty stands for "none". Put would write such a
    // string as an empty text instead of leaving the key out.
    TMapping& Text(const char* key, const std::string& value) {
        if (!value.empty()) {
            dict_[key] = value;
        }
        return *this;
    }
    // The bytes as sent: text where they are UTF-8, else the Windows-1251 reading with the
    // bytes in hex beside it under `hexKey`.
    TMapping& Bytes(const char* key, const char* hexKey, const std::string& bytes) {
        PyObject* text =
            PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
        // The decoder returns a new reference, which the steal hands to the dict without a further
        // count. Taking it as borrowed would leak one string a call.
        if (text != nullptr) {
            dict_[key] = py::reinterpret_steal<py::str>(text);
            return *this;
        }
        // The failed decoding left a Python exception set. It must be cleared before the calls
        // below, which would otherwise run with an error pending.
        PyErr_Clear();
        const py::bytes raw(bytes);
        // A lone byte 0xC0 is not UTF-8, so it becomes the Cyrillic capital A here and "c0" under
        // the hex key. A byte that cp1251 leaves undefined turns into the replacement character,
        // and the hex then is the only exact record of it.
        dict_[key] = raw.attr("decode")("cp1251", "replace");
        dict_[hexKey] = raw.attr("hex")();
        return *this;
    }
    // A nested object, left out with no member, as the JSON leaves it out.
    TMapping& Object(const char* key, TMapping&& value) {
        // The nested dict is moved out, so the mapping passed in must not be used afterwards.
        // Callers wrap a chain in std::move because Put returns an lvalue reference. The temporary
        // it refers to lives until the full expression ends, which is after this call.
        if (!value.dict_.empty()) {
            dict_[key] = std::move(value.dict_);
        }
        return *this;
    }
    // Ends the building: the dict is moved out and this mapping holds none afterwards, so it must
    // be the last call of a chain.
    py::dict Take() { return std::move(dict_); }

private:
    py::dict dict_;
};

// Takes the base part that PlayerList and RuleList share and returns a mapping still open, so that
// each caller can add its own keys. The error code becomes an object {"code": ...}, the same shape
// a report's own error has.
TMapping ExchangeOf(const ostrevan::Exchange& exchange) {
    TMapping part;
    part.Put("ping_ms", exchange.ping_ms);
    if (!exchange.ping_from.empty()) {
        part.Put("ping_from", exchange.ping_from);
    }
    part.Put("sends", exchange.sends).Put("answered_ms", exchange.answered_ms);
    if (!exchange.error.empty()) {
        part.Object("error", std::move(TMapping().Put("code", exchange.error)));
    }
    return part;
}

// The caller must hold the GIL, as for every function here that builds Python objects. Deaths and
// money drop out of the entry when the game does not send them.
py::list PlayersOf(const std::vector<ostrevan::Player>& players) {
    py::list list;
    for (const ostrevan::Player& player : players) {
        list.append(TMapping()
                        .Put("index", player.index)
                        .Put("name", player.name)
                        .Put("score", player.score)
                        .Put("duration_s", player.duration_s)
                        .Put("deaths", player.deaths)
                        .Put("money", player.money)
                        .Take());
    }
    return list;
}

py::dict RulesOf(const ostrevan::RuleList& rules) {
    TMapping part = ExchangeOf(rules);
    part.Put("declared_count", rules.declared_count).Put("cut_short", rules.cut_short);
    // A list that came but is empty gives an empty Python list, while one that never came gives no
    // key.
    if (rules.list) {
        py::list list;
        for (const ostrevan::Rule& rule : *rules.list) {
            list.append(TMapping()
                            .Bytes("name", "name_hex", rule.name)
                            .Bytes("value", "value_hex", rule.value)
                            .Take());
        }
        part.Put("list", list);
    }
    if (rules.mods) {
        py::list mods;
        for (const ostrevan::GameMod& mod : *rules.mods) {
            mods.append(TMapping()
                            .Bytes("name", "name_hex", mod.name)
                            .Put("workshop_id", mod.workshop_id)
                            .Put("hash", mod.hash)
                            .Put("dlc", mod.dlc)
                            .Take());
        }
        part.Put("mods", mods);
    }
    part.Put("signatures", rules.signatures);
    if (rules.dlc) {
        part.Object(
            "dlc",
            std::move(TMapping().Put("flags", rules.dlc->flags).Put("hashes", rules.dlc->hashes)));
    }
    // The shape differs from the C++ struct here: the three booleans, which are plain members of
    // Difficulty, go one level deeper under "flags".
    if (const auto& d = rules.difficulty) {
        part.Object(
            "difficulty",
            std::move(
                TMapping()
                    .Put("level", d->level)
                    .Put("ai_level", d->ai_level)
                    .Object("flags",
                            std::move(TMapping()
                                          .Put("advanced_flight_model", d->advanced_flight_model)
                                          .Put("third_person_view", d->third_person_view)
                                          .Put("weapon_crosshair", d->weapon_crosshair)))));
    }
    if (const auto& e = rules.blob_error) {
        part.Object(
            "blob_error",
            std::move(
                TMapping().Put("error", e->error).Put("field", e->field).Put("offset", e->offset)));
    }
    part.Put("blob_hex", rules.blob_hex);
    return part.Take();
}

// Tags that are none leave no key, but "unread" is a plain vector and is written even when empty.
// The result therefore has at least that one member.
TMapping TagsOf(const ostrevan::Tags& t) {
    TMapping tags;
    tags.Put("battleye", t.battleye)
        .Put("required_version", t.required_version)
        .Put("required_build", t.required_build)
        .Put("server_state", t.server_state)
        .Put("difficulty", t.difficulty)
        .Put("equal_mod_required", t.equal_mod_required)
        .Put("locked", t.locked)
        .Put("verify_signatures", t.verify_signatures)
        .Put("dedicated", t.dedicated)
        .Put("game_type", t.game_type)
        .Put("language", t.language);
    if (t.long_lat) {
        tags.Object("long_lat", std::move(TMapping()
                                              .Put("longitude", t.long_lat->longitude)
                                              .Put("latitude", t.long_lat->latitude)));
    }
    tags.Put("platform", t.platform)
        .Put("loaded_content_hash", t.loaded_content_hash)
        .Put("country", t.country)
        .Put("time_left", t.time_left)
        .Put("param1", t.param1)
        .Put("param2", t.param2)
        .Put("allowed_file_patching", t.allowed_file_patching)
        .Put("unread", t.unread);
    return tags;
}

// Writes straight into the report's own mapping, not under an "info" key, so these keys share one
// level with "target" and "sends". A key added here must not match one that MappingOf writes, or
// one value would replace the other. "players" is the count; the list itself is under
// "player_list".
void PutInfo(TMapping& out, const ostrevan::Info& i) {
    out.Put("reply_type", i.reply_type)
        .Put("server_address", i.server_address)
        .Put("protocol", i.protocol)
        .Put("name", i.name)
        .Put("map", i.map)
        .Put("folder", i.folder)
        .Put("game", i.game)
        .Put("app_id", i.app_id)
        .Put("app_id_field", i.app_id_field)
        .Put("game_name", i.game_name)
        .Put("players", i.players)
        .Put("max_players", i.max_players)
        .Put("players_field", i.players_field)
        .Put("max_players_field", i.max_players_field)
        .Put("bots", i.bots)
        .Put("server_type", i.server_type)
        .Put("environment", i.environment)
        .Put("password", i.password)
        .Put("is_mod", i.is_mod);
    if (const auto& m = i.mod) {
        out.Object("mod", std::move(TMapping()
                                        .Put("link", m->link)
                                        .Put("download_link", m->download_link)
                                        .Put("version", m->version)
                                        .Put("size", m->size)
                                        .Put("type", m->type)
                                        .Put("own_dll", m->own_dll)));
    }
    out.Put("anti_cheat", i.anti_cheat);
    if (const auto& ship = i.ship) {
        out.Object("ship", std::move(TMapping()
                                         .Put("mode", ship->mode)
                                         .Put("witnesses", ship->witnesses)
                                         .Put("duration", ship->duration)));
    }
    out.Put("version", i.version)
        .Put("extra_data_flag", i.extra_data_flag)
        .Put("game_port", i.game_port)
        .Put("steam_id", i.steam_id)
        .Put("relay_port", i.relay_port)
        .Put("relay_name", i.relay_name)
        .Put("keywords", i.keywords);
    if (i.tags) {
        out.Object("tags", TagsOf(*i.tags));
    }
    out.Put("game_id", i.game_id).Put("mod_count", i.mod_count).Put("ended_at", i.ended_at);
}

// Runs on the Python side, called by Take with the GIL held, never on the engine's thread. The
// keys keep the order of these calls, since a Python dict keeps insertion order.
py::dict MappingOf(const ostrevan::Report& report) {
    TMapping out;
    out.Put("target", report.target).Text("address", report.address);
    if (!report.error.empty()) {
        TMapping error;
        error.Put("code", report.error).Text("reason", report.error_reason);
        out.Object("error", std::move(error));
    }
    if (!report.hint.empty()) {
        py::list hints;
        for (const ostrevan::Hint& hint : report.hint) {
            hints.append(TMapping()
                             .Put("game", hint.game)
                             .Put("game_name", hint.game_name)
                             .Put("query_port", hint.query_port)
                             .Take());
        }
        out.Put("hint", hints);
    }
    out.Put("ping_ms", report.ping_ms).Text("ping_from", report.ping_from);
    out.Put("sends", report.sends).Put("answered_ms", report.answered_ms);
    if (report.info) {
        PutInfo(out, *report.info);
    }
    if (const auto& players = report.player_list) {
        TMapping part = ExchangeOf(*players);
        part.Put("declared_count", players->declared_count).Put("cut_short", players->cut_short);
        if (players->list) {
            part.Put("list", PlayersOf(*players->list));
        }
        out.Object("player_list", std::move(part));
    }
    if (report.rule_list) {
        out.Put("rule_list", RulesOf(*report.rule_list));
    }
    return out.Take();
}

// One batch, running from its making to its end or its cancelling.
class TRunningBatch {
public:
    // An option out of range makes batch_ throw before a thread exists, so the error reaches the
    // caller of the constructor. The thread starts in the body, once every member that Run uses
    // has been built.
    TRunningBatch(std::vector<std::string> targets, const ostrevan::Options& options)
        : targets_(std::move(targets)), batch_(options) {
        thread_ = std::thread([this] { Run(); });
    }

    // Waits, the GIL released, for the engine's thread, which the stop ends within milliseconds.
    ~TRunningBatch() {
        // The stop must come before the join, which would otherwise last until every target had
        // ended by itself.
        Cancel();
        try {
            // This needs the GIL held on entry and takes it back on leaving the block. Other
            // Python threads go on running during the join.
            const py::gil_scoped_release released;
            thread_.join();
        } catch (...) {  // a thread no longer joinable: nothing is left to wait for
        }
    }

    // The engine's thread holds a pointer to this object, so it must stay at one address.
    TRunningBatch(const TRunningBatch&) = delete;
    TRunningBatch& operator=(const TRunningBatch&) = delete;

    std::size_t Size() const { return targets_.size(); }

    // The unfinished servers end as "interrupted" within milliseconds; the thread then ends.
    void Cancel() { batch_.cancel(); }

    // What ended since the last call, as (index, mapping) pairs: waits for at least one, with
    // the GIL released; None once every report was taken. Python's signal handlers run every
    // 50 ms meanwhile, so Ctrl+C raises KeyboardInterrupt here (the caller then cancels). An
    // exception of the library's (no socket) is raised here.
    py::object Take() {
        std::vector<std::pair<std::size_t, ostrevan::Report>> ended;
        bool done = false;
        for (;;) {
            {
                // The lock is declared after the release and so is destroyed first: mutex_ is free
                // before this thread waits for the GIL again. In the other order the engine's
                // thread could be held up at mutex_ by whatever Python code has the GIL.
                const py::gil_scoped_release released;
                std::unique_lock lock(mutex_);
                ready_.wait_for(lock, std::chrono::milliseconds(50),
                                [this] { return !ended_.empty() || done_; });
                // The swap empties the queue in one short step, and the slow conversion to Python
                // objects happens later without the lock. Reading done_ under the same lock makes
                // the two agree: once done is true, no report can follow those taken here.
                ended.swap(ended_);
                done = done_;
            }
            if (!ended.empty() || done) {
                break;
            }
            // Reached only with nothing taken, so an exception from a signal handler loses no
            // report. It needs the GIL, hence its place outside the block above.
            if (PyErr_CheckSignals() != 0) {
                throw py::error_already_set();
            }
        }
        // An empty result here means that done_ was seen true, so failure_ has its final value and
        // can be read without the lock. Reports queued before a failure are handed out first. The
        // exchange clears the failure, so it is raised once and later calls return None.
        if (ended.empty()) {
            if (failure_) {
                std::rethrow_exception(std::exchange(failure_, nullptr));
            }
            return py::none();
        }
        // The list is made at its full size and each slot is then filled by index. The pairs come
        // in the order the servers ended, so the index is what ties a report to its target.
        py::list reports(ended.size());
        for (std::size_t i = 0; i < ended.size(); ++i) {
            reports[i] = py::make_tuple(ended[i].first, MappingOf(ended[i].second));
        }
        return reports;
    }

private:
    // The engine's thread: each report queued for Take as its server ends.
    void Run() {
        try {
            batch_.run(targets_, [this](std::size_t index, const ostrevan::Report& report) {
                const std::lock_guard lock(mutex_);
                // The report is copied, because the engine lends it by reference for the length of
                // this call only.
                ended_.emplace_back(index, report);
                ready_.notify_one();
            });
        } catch (...) {
            // An exception leaving a thread's function would end the whole process, so it is kept
            // for Take to raise on the Python side. It is written without the lock, and setting
            // done_ under the lock below is what makes it visible to Take.
            failure_ = std::current_exception();
        }
        const std::lock_guard lock(mutex_);
        // Set on success, cancelling and failure alike. Without it Take would go on waiting in its
        // 50 ms rounds for ever.
        done_ = true;
        ready_.notify_one();
    }

    // Never changed after construction, so the engine's thread and Size can both read it without
    // the lock.
    const std::vector<std::string> targets_;
    ostrevan::Batch batch_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::pair<std::size_t, ostrevan::Report>> ended_;  // under mutex_
    bool done_ = false;                                            // under mutex_
    std::exception_ptr failure_;  // set by the engine's thread before done_
    std::thread thread_;
};

}  // namespace

PYBIND11_MODULE(_ostrevan, module) {
    module.doc() = "The engine of ostrevan (libostrevan): batches run on threads of their own.";
    // Asked of the library at run time, so it can differ from the version in the header this
    // module was built with.
    module.attr("__version__") = ostrevan::version();
    py::class_<TRunningBatch>(module, "Batch")
        .def(py::init([](std::vector<std::string> targets, double timeout, int resends,
                         std::optional<double> rate, bool players, bool rules,
                         std::optional<double> serverBudget) {
                 // Resends is taken as a signed int so that a negative number gets this message.
                 // It is tested before the cast, which would turn -1 into 4294967295. The upper
                 // limit is left to the Batch constructor. pybind11 raises std::invalid_argument
                 // as ValueError, so all these refusals look alike in Python.
                 if (resends < 0) {
                     throw std::invalid_argument("resends must be from 0 to 100");
                 }
                 return std::make_unique<TRunningBatch>(
                     std::move(targets), OptionsOf(timeout, static_cast<unsigned>(resends), rate,
                                                   players, rules, serverBudget));
             }),
             py::arg("targets"), py::kw_only(), py::arg("timeout") = 1.0, py::arg("resends") = 2,
             py::arg("rate") = py::none(), py::arg("players") = false, py::arg("rules") = false,
             py::arg("server_budget") = py::none(),
             "Starts asking every target at once, on a thread of the batch's own.")
        .def_property_readonly("size", &TRunningBatch::Size, "How many targets it asks.")
        .def("take", &TRunningBatch::Take,
             "What ended since the last call, as (index, mapping) pairs, or None at the end.")
        .def("cancel", &TRunningBatch::Cancel, "Ends the batch within milliseconds.");
}
