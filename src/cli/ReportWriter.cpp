// SPDX-License-Identifier: MIT
#include "ReportWriter.h"

#include <algorithm>

namespace {

// Reports that pile up (behind a slow reader, a million lines of one server, a sorted list) go
// out in writes of about this size, so that the output is never all held at once.
constexpr std::size_t kLargestWrite = 256 * 1024;

// Whether `a` goes before `b` by `key`; servers without the field go last either way.
bool Before(const TSortKey& key, const TServerReport& a, const TServerReport& b) {
    const TFieldValue x = key.Field->Value(a);
    const TFieldValue y = key.Field->Value(b);
    const bool xNone = std::holds_alternative<std::monostate>(x);
    const bool yNone = std::holds_alternative<std::monostate>(y);
    if (xNone || yNone) {
        return !xNone && yNone;
    }
    return key.Descending ? y < x : x < y;
}

}  // namespace

TReportWriter::TReportWriter(TOutput& out, const TCliOptions& options,
                             const std::vector<TListEntry>& entries, std::atomic<bool>* stop)
    : out_(out),
      options_(options),
      entries_(entries),
      stop_(stop),
      format_(MakeReportFormat(options)),
      early_(options.Unordered || options.Sort ? 0 : entries.size()),
      thread_([this] { Run(); }) {}

TReportWriter::~TReportWriter() {
    Finish();
}

void TReportWriter::Deliver(std::size_t index, std::shared_ptr<const TBatchOutcome> outcome) {
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        handed_.emplace_back(index, std::move(outcome));
        wake = waiting_;
        waiting_ = false;
    }
    if (wake) {
        ready_.notify_one();
    }
}

void TReportWriter::Finish() {
    {
        const std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TReportWriter::Run() {
    format_->AppendHeader(buffer_);
    Flush();
    std::vector<std::pair<std::size_t, std::shared_ptr<const TBatchOutcome>>> taken;
    for (;;) {
        bool last = false;
        {
            std::unique_lock lock(mutex_);
            while (handed_.empty() && !finishing_) {
                waiting_ = true;
                ready_.wait(lock);
            }
            taken.swap(handed_);
            last = finishing_ && taken.empty();
        }
        if (last) {
            break;
        }
        for (auto& [index, outcome] : taken) {
            Take(index, std::move(outcome));
        }
        taken.clear();
        Flush();
    }
    if (options_.Sort) {
        PrintSorted();
    }
}

void TReportWriter::Take(std::size_t index, std::shared_ptr<const TBatchOutcome> outcome) {
    if (options_.Unordered || options_.Sort) {
        TServerReport report = DecodeOutcome(entries_[index].Text, std::move(outcome));
        report.Origin = OriginOf(entries_[index]);
        if (options_.Sort) {
            allAnswered_ = ::AllAnswered(report) && allAnswered_;
            sorted_.emplace_back(index, std::move(report));
        } else {
            Print(report);
        }
        return;
    }
    early_[index] = std::move(outcome);
    for (; next_ < early_.size() && early_[next_]; ++next_) {
        TServerReport report = DecodeOutcome(entries_[next_].Text, std::move(early_[next_]));
        report.Origin = OriginOf(entries_[next_]);
        Print(report);
    }
}

void TReportWriter::Print(const TServerReport& report) {
    const bool answered = ::AllAnswered(report);
    allAnswered_ = answered && allAnswered_;
    Append(report, answered);
}

void TReportWriter::Append(const TServerReport& report, bool answered) {
    const bool shown = options_.Shown == TShownServers::All ||
                       (options_.Shown == TShownServers::Answered) == answered;
    if (shown && writeError_ == 0) {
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
    // Ties keep the order of the list, not the order the servers finished in.
    std::sort(sorted_.begin(), sorted_.end(), [&](const auto& a, const auto& b) {
        if (Before(*options_.Sort, a.second, b.second)) {
            return true;
        }
        return !Before(*options_.Sort, b.second, a.second) && a.first < b.first;
    });
    for (auto& [index, report] : sorted_) {
        Append(report, ::AllAnswered(report));
        report = {};  // freed once printed
    }
    Flush();
}
