// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "AddressList.h"
#include "CliOptions.h"
#include "ProgramOutput.h"
#include "QueryBatch.h"
#include "ReportFormat.h"

// The reports, worded and written on a thread of their own, so that a slow reader delays no
// answer: the network loop only hands each outcome over. A report leaves as soon as its server
// and every one before it in the list are done (or as each finishes, unordered), in one write
// with whatever else is ready: writes grow large only when reports pile up behind a slow reader.
// With a sort key, all wait for the last server.
class TReportWriter {
public:
    // `entries` are the servers in list order; `stop` is set when the output fails, so that the
    // batch ends early (it may be null).
    TReportWriter(TOutput& out, const TCliOptions& options, const std::vector<TListEntry>& entries,
                  std::atomic<bool>* stop);
    ~TReportWriter();
    TReportWriter(const TReportWriter&) = delete;
    TReportWriter& operator=(const TReportWriter&) = delete;

    // From the network loop: cheap, never waits for the output.
    void Deliver(std::size_t index, std::shared_ptr<const TBatchOutcome> outcome);
    // Every server delivered: writes what is left and ends the thread.
    void Finish();

    // After Finish: the errno value of the failed write (0: all written), and whether every
    // server, printed or not, answered every question.
    int WriteError() const { return writeError_; }
    bool AllAnswered() const { return allAnswered_; }

private:
    void Run();
    void Take(std::size_t index, std::shared_ptr<const TBatchOutcome> outcome);
    void Print(const TServerReport& report);
    void Append(const TServerReport& report, bool answered);
    void Flush();
    void PrintSorted();

    TOutput& out_;
    const TCliOptions& options_;
    const std::vector<TListEntry>& entries_;
    std::atomic<bool>* stop_;
    std::unique_ptr<TReportFormat> format_;

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::pair<std::size_t, std::shared_ptr<const TBatchOutcome>>> handed_;
    bool waiting_ = false;
    bool finishing_ = false;

    // The writer thread's own.
    std::vector<std::shared_ptr<const TBatchOutcome>> early_;  // done before their turn
    std::size_t next_ = 0;
    std::vector<std::pair<std::size_t, TServerReport>> sorted_;  // with their place in the list
    std::string buffer_;
    int writeError_ = 0;
    bool allAnswered_ = true;
    std::thread thread_;
};
