// SPDX-License-Identifier: MIT
// The extension module ostrevan._ostrevan: a batch of the engine run on a thread of its own, its
// reports handed to Python through a queue that Python takes from with the GIL released. The
// engine's thread never takes the GIL, so neither waits on the other; Python turns what it
// takes into the dataclasses of ostrevan/report.py.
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
#include <utility>
#include <vector>

#include "address/HostPort.h"
#include "batch/QueryBatch.h"
#include "cli/CliJson.h"
#include "cli/CliOptions.h"
#include "report/ServerReport.h"

namespace py = pybind11;

namespace {

// The options as Python gives them, held to the command line's ranges: a value outside is the
// caller's slip (ValueError), found before anything is sent.
struct TRunOptions {
    double Timeout = 1.0;  // seconds
    int Resends = 2;
    std::optional<double> Rate;          // requests a second
    std::optional<double> ServerBudget;  // seconds
    bool Players = false;
    bool Rules = false;
};

int Milliseconds(double seconds, const char* name) {
    if (!std::isfinite(seconds) || seconds < 0.001 || seconds > 60) {
        throw std::invalid_argument(std::string(name) + " must be from 0.001 to 60 seconds");
    }
    return static_cast<int>(std::lround(seconds * 1000));
}

TBatchOptions BatchOptionsOf(const TRunOptions& run) {
    TBatchOptions options;
    options.Query.TimeoutMs = Milliseconds(run.Timeout, "timeout");
    if (run.Resends < 0 || run.Resends > 100) {
        throw std::invalid_argument("resends must be from 0 to 100");
    }
    options.Query.Retries = run.Resends;
    options.Query.SendPorts = kMaxSendPorts;
    if (run.Rate) {
        if (!std::isfinite(*run.Rate) || *run.Rate < 1 || *run.Rate > 1e7) {
            throw std::invalid_argument("rate must be from 1 to 10000000 requests a second");
        }
        options.SendsPerSecond = *run.Rate;
    }
    if (run.ServerBudget) {
        options.ServerBudgetMs = Milliseconds(*run.ServerBudget, "server_budget");
    }
    options.Players = run.Players;
    options.Rules = run.Rules;
    return options;
}

// One batch, running from its making to its end or its cancelling.
class TRunningBatch {
public:
    TRunningBatch(std::vector<std::string> targets, const TRunOptions& run)
        : targets_(std::move(targets)), options_(BatchOptionsOf(run)) {
        cli_.Players = run.Players;
        cli_.Rules = run.Rules;
        cli_.TimeoutMs = options_.Query.TimeoutMs;
        cli_.Retries = options_.Query.Retries;
        options_.StopFlag = &stop_;
        thread_ = std::thread([this] { Run(); });
    }

    // Waits, the GIL released, for the engine's thread, which the stop ends within milliseconds.
    ~TRunningBatch() {
        Cancel();
        try {
            const py::gil_scoped_release released;
            thread_.join();
        } catch (...) {  // a thread no longer joinable: nothing is left to wait for
        }
    }

    TRunningBatch(const TRunningBatch&) = delete;
    TRunningBatch& operator=(const TRunningBatch&) = delete;

    std::size_t Size() const { return targets_.size(); }

    // The stop reaches the engine within milliseconds; the thread then ends by itself.
    void Cancel() { stop_.store(true); }

    // What ended since the last call, as (index, mapping) pairs: waits for at least one, with
    // the GIL released; None once every report was taken. Python's signal handlers run every
    // 50 ms meanwhile, so Ctrl+C raises KeyboardInterrupt here (the caller then cancels). An
    // exception of the engine's (no socket) is raised here.
    py::object Take() {
        std::vector<std::pair<std::size_t, std::string>> ended;
        bool done = false;
        for (;;) {
            {
                py::gil_scoped_release released;
                std::unique_lock lock(mutex_);
                ready_.wait_for(lock, std::chrono::milliseconds(50),
                                [this] { return !ended_.empty() || done_; });
                ended.swap(ended_);
                done = done_;
            }
            if (!ended.empty() || done) {
                break;
            }
            if (PyErr_CheckSignals() != 0) {
                throw py::error_already_set();
            }
        }
        if (ended.empty()) {
            if (failure_) {
                std::rethrow_exception(std::exchange(failure_, nullptr));
            }
            return py::none();
        }
        static const py::object& loads = *new py::object(py::module_::import("json").attr("loads"));
        py::list reports(ended.size());
        for (std::size_t i = 0; i < ended.size(); ++i) {
            reports[i] = py::make_tuple(ended[i].first, loads(py::str(ended[i].second)));
        }
        return reports;
    }

private:
    // The engine's thread: each outcome decoded and written as its JSON, queued for Take.
    void Run() {
        try {
            TJsonWriter writer(cli_);
            const TTargetRules rules = CommandLineRules();
            TQueryBatch batch(options_);
            batch.Run(
                targets_.size(),
                [&](std::size_t index) {
                    return TBatchTarget::Of(ReadTarget(targets_[index], rules));
                },
                [&](std::size_t index, const TBatchOutcomePtr& outcome) {
                    std::string line;
                    writer.Append(line, DecodeOutcome(targets_[index], outcome));
                    const std::lock_guard lock(mutex_);
                    ended_.emplace_back(index, std::move(line));
                },
                [this] { ready_.notify_one(); });
        } catch (...) {
            failure_ = std::current_exception();
        }
        const std::lock_guard lock(mutex_);
        done_ = true;
        ready_.notify_one();
    }

    const std::vector<std::string> targets_;
    TBatchOptions options_;
    TCliOptions cli_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::pair<std::size_t, std::string>> ended_;  // under mutex_
    bool done_ = false;                                       // under mutex_
    std::exception_ptr failure_;  // set by the engine's thread before done_
    std::thread thread_;
};

}  // namespace

PYBIND11_MODULE(_ostrevan, module) {
    module.doc() = "The engine of ostrevan: batches of queries run on threads of their own.";
    module.attr("__version__") = OSTREVAN_VERSION;
    py::class_<TRunningBatch>(module, "Batch")
        .def(py::init([](std::vector<std::string> targets, double timeout, int resends,
                         std::optional<double> rate, bool players, bool rules,
                         std::optional<double> serverBudget) {
                 return std::make_unique<TRunningBatch>(
                     std::move(targets),
                     TRunOptions{timeout, resends, rate, serverBudget, players, rules});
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
