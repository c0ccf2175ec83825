// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "batch/QueryBatch.h"
#include "cli/AddressList.h"
#include "cli/CliOptions.h"
#include "cli/ProgramOutput.h"
#include "cli/ReportFormat.h"
#include "cli/SortedReports.h"

// The reports, worded and written on a thread of their own, so that a slow reader delays no
// answer: the network loop only hands the outcomes over, once a round. A report leaves as soon as
// its server and every one before it in the list are done (or as each finishes, unordered), in one
// write with whatever else is ready: writes grow large only when reports pile up behind a slow
// reader. With a sort key, all wait for the last server, each kept as its key and its worded part.
//
// A batch of one target has nothing that the output could delay: its reports are written on the
// batch's own thread, in Publish(), since starting and waking a thread would cost more than the
// whole exchange.
class TReportWriter {
public:
    enum class TThread { Own, Callers };

    // `list` holds the servers in list order (Group() called); `stop` is set when the
    // output fails, so that the batch ends early (it may be null). With `trace`, each server's
    // trace log goes there as its report is worded, each line led by the server's text.
    TReportWriter(TOutput& out, const TCliOptions& options, const TAddressList& list,
                  std::atomic<bool>* stop, TOutput* trace = nullptr, TThread thread = TThread::Own);
    ~TReportWriter();
    TReportWriter(const TReportWriter&) = delete;
    TReportWriter& operator=(const TReportWriter&) = delete;

    // From the network loop: the outcome of the list's target `target`, for each of its entries,
    // kept until Publish() hands over what a round of the loop finished, in one lock and at most
    // one wake-up of the writer. Cheap; never waits for the output.
    void Deliver(std::size_t target, std::shared_ptr<const TBatchOutcome> outcome);
    void Publish();
    // Every target delivered: publishes, writes what is left and ends the thread.
    void Finish();

    // After Finish: the errno value of the failed write (0: all written), and whether every
    // server, printed or not, answered every question.
    int WriteError() const { return writeError_; }
    bool AllAnswered() const { return allAnswered_; }

private:
    using TOutcomePtr = std::shared_ptr<const TBatchOutcome>;

    void Run();
    // Prints the reports that are ready, waiting for some with `wait`; false when there were
    // none (and, waiting, every target is delivered).
    bool WriteReady(bool wait);
    // The reports to print: in list order, those from the next on that are done.
    bool TakeReady(std::vector<std::pair<std::size_t, TOutcomePtr>>& taken, bool wait);
    void Print(std::size_t index, TOutcomePtr outcome);
    void Append(const TServerReport& report, bool answered);
    // A sorted run's: the report's key and its part, worded now, kept for PrintSorted.
    void Keep(std::size_t index, const TServerReport& report, bool answered);
    bool Shown(bool answered) const;
    void Flush();
    void PrintSorted();

    TOutput& out_;
    const TCliOptions& options_;
    const TAddressList& list_;
    std::atomic<bool>* stop_;
    TOutput* trace_;
    std::unique_ptr<TReportFormat> format_;
    const bool inListOrder_;

    // The network loop's own: delivered since the last Publish().
    std::vector<std::pair<std::size_t, TOutcomePtr>> pending_;

    std::mutex mutex_;
    std::condition_variable ready_;
    // In list order: a heap of the targets done but not wholly printed, each at its first entry
    // not yet printed, the smallest on top. It holds a target, not each of its lines, so it stays
    // as small as the servers that answered ahead of one still asked.
    std::vector<std::pair<std::uint32_t, TOutcomePtr>> done_;
    std::size_t next_ = 0;  // the first entry not printed
    bool NextIsDone() const { return !done_.empty() && done_.front().first == next_; }
    // Unordered or sorted: the entries in the order they finished.
    std::vector<std::pair<std::size_t, TOutcomePtr>> finished_;
    bool waiting_ = false;
    bool finishing_ = false;

    // The writer thread's own.
    std::vector<std::pair<std::size_t, TOutcomePtr>> taken_;
    TSortedReports sorted_;
    std::string worded_;  // a sorted server's part, worded before it is kept
    std::string buffer_;
    int writeError_ = 0;
    bool allAnswered_ = true;
    std::thread thread_;
};
