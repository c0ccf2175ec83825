// SPDX-License-Identifier: MIT
#include "cli/ReportWriter.h"
#include "cli/CliReport.h"
#include "report/TraceText.h"
#include "text/ShownText.h"

#include <algorithm>

namespace {

// Reports that pile up (behind a slow reader, a million lines of one server, a sorted list) go
// out in writes of about this size, so that the output is never all held at once.
constexpr std::size_t kLargestWrite = 256 * 1024;
// Reports taken from the shared state at once.
constexpr std::size_t kTakenAtOnce = 4096;

// The order of the heap of targets done: the smallest first entry on top.
bool LaterEntry(const std::pair<std::uint32_t, std::shared_ptr<const TBatchOutcome>>& a,
                const std::pair<std::uint32_t, std::shared_ptr<const TBatchOutcome>>& b) {
    return a.first > b.first;
}

}  // namespace

TReportWriter::TReportWriter(TOutput& out, const TCliOptions& options, const TAddressList& list,
                             std::atomic<bool>* stop, TOutput* trace, TThread thread)
    : out_(out),
      options_(options),
      list_(list),
      stop_(stop),
      trace_(trace),
      format_(MakeReportFormat(options)),
      inListOrder_(!options.Unordered && !options.Sort) {
    if (thread == TThread::Own) {
        thread_ = std::thread([this] { Run(); });
    } else {
        format_->AppendHeader(buffer_);
        Flush();
    }
}

TReportWriter::~TReportWriter() {
    Finish();
}

void TReportWriter::Deliver(std::size_t target, std::shared_ptr<const TBatchOutcome> outcome) {
    pending_.emplace_back(target, std::move(outcome));
}

void TReportWriter::Publish() {
    if (pending_.empty()) {
        return;
    }
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        for (auto& [target, outcome] : pending_) {
            if (inListOrder_) {
                done_.emplace_back(list_.FirstOf(target), std::move(outcome));
                std::push_heap(done_.begin(), done_.end(), LaterEntry);
                continue;
            }
            for (std::uint32_t i = list_.FirstOf(target); i != TAddressList::kNone;
                 i = list_.NextOf(i)) {
                finished_.emplace_back(i, outcome);
            }
        }
        wake = waiting_ && (!inListOrder_ || NextIsDone());
        waiting_ = waiting_ && !wake;
    }
    pending_.clear();
    if (!thread_.joinable()) {
        while (WriteReady(false)) {
        }
    } else if (wake) {
        ready_.notify_one();
    }
}

void TReportWriter::Finish() {
    Publish();
    if (!thread_.joinable()) {
        if (options_.Sort && !finishing_) {
            PrintSorted();
        }
        finishing_ = true;
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool TReportWriter::TakeReady(std::vector<std::pair<std::size_t, TOutcomePtr>>& taken, bool wait) {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return inListOrder_ ? NextIsDone() : !finished_.empty(); };
    while (wait && !ready() && !finishing_) {
        waiting_ = true;
        ready_.wait(lock);
    }
    waiting_ = false;
    if (!inListOrder_) {
        taken.swap(finished_);
    }
    for (; inListOrder_ && NextIsDone() && taken.size() < kTakenAtOnce; ++next_) {
        std::pop_heap(done_.begin(), done_.end(), LaterEntry);
        auto& [entry, outcome] = done_.back();
        if (const std::uint32_t later = list_.NextOf(entry); later != TAddressList::kNone) {
            // The target's next line waits in the heap for its turn.
            taken.emplace_back(entry, outcome);
            entry = later;
            std::push_heap(done_.begin(), done_.end(), LaterEntry);
        } else {
            taken.emplace_back(entry, std::move(outcome));
            done_.pop_back();
        }
    }
    return !taken.empty();
}

void TReportWriter::Run() {
    // Room for a full write and the report that fills it, so that the buffer is never doubled.
    buffer_.reserve(kLargestWrite + kLargestWrite / 4);
    format_->AppendHeader(buffer_);
    Flush();
    while (WriteReady(true)) {
    }
    if (options_.Sort) {
        PrintSorted();
    }
}

bool TReportWriter::WriteReady(bool wait) {
    if (!TakeReady(taken_, wait)) {
        return false;
    }
    for (auto& [index, outcome] : taken_) {
        Print(index, std::move(outcome));
    }
    taken_.clear();
    Flush();
    return true;
}

void TReportWriter::Print(std::size_t index, TOutcomePtr outcome) {
    if (trace_ && outcome->Trace) {
        // Its own stream, written at once: a trace that cannot be written is no reason to stop.
        trace_->Write(TraceText(*outcome->Trace, ShownText(list_.Text(index), 256) + " "));
    }
    TServerReport report =
        DecodeOutcome(std::string(list_.Text(index)), std::move(outcome), options_.Game);
    if (report.Error && IsAboutTheLine(*report.Error)) {
        report.Origin = list_.Origin(index);  // only the messages about the line name it
    }
    const bool answered = ::AllAnswered(report);
    allAnswered_ = answered && allAnswered_;
    if (options_.Sort) {
        Keep(index, report, answered);
    } else {
        Append(report, answered);
    }
}

void TReportWriter::Keep(std::size_t index, const TServerReport& report, bool answered) {
    if (!Shown(answered)) {
        return;
    }
    worded_.clear();
    format_->AppendAlone(worded_, report);
    sorted_.Add(index, *options_.Sort, report, worded_);
}

bool TReportWriter::Shown(bool answered) const {
    return options_.Shown == TShownServers::All ||
           (options_.Shown == TShownServers::Answered) == answered;
}

void TReportWriter::Append(const TServerReport& report, bool answered) {
    if (Shown(answered) && writeError_ == 0) {
        format_->Append(buffer_, report);
    }
    if (buffer_.size() >= kLargestWrite) {
        Flush();
    }
}

void TReportWriter::Flush() {
    if (buffer_.empty()) {
        return;
    }
    if (writeError_ == 0) {
        writeError_ = out_.Write(buffer_);
        if (writeError_ != 0 && stop_) {
            stop_->store(true);  // nothing more can be shown: the rest need not be asked
        }
    }
    buffer_.clear();
}

void TReportWriter::PrintSorted() {
    bool first = true;
    sorted_.Take(*options_.Sort, [&](std::string_view worded) {
        if (writeError_ != 0) {
            return;
        }
        if (!first) {
            buffer_.append(format_->Between());
        }
        first = false;
        buffer_.append(worded);
        if (buffer_.size() >= kLargestWrite) {
            Flush();
        }
    });
    Flush();
}
