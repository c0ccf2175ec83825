// SPDX-License-Identifier: MIT
#include "QueryProgram.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "QueryBatch.h"
#include "ReportWriter.h"
#include "ShownText.h"

namespace {

constexpr std::string_view kProgramPrefix = "ostrevan-query: ";

void Message(TProgramIo& io, const std::string& text) {
    io.Err.Write(std::string(kProgramPrefix) + text + "\n");
}

// The servers of the command line, then those of each file in turn; the reason when a file
// cannot be read.
std::optional<std::string> ReadList(const TCliOptions& options, TProgramIo& io,
                                    TAddressList& list) {
    for (const std::string& address : options.Addresses) {
        list.Add(address);
    }
    for (const std::string& path : options.Files) {
        const bool input = path == "-";
        TFileRead read = input ? io.ReadInput() : ReadWholeFile(path);
        if (!read.Bytes) {
            return read.Error;
        }
        list.AddFile(input ? "стандартный ввод" : ShownText(path), std::move(*read.Bytes));
    }
    return std::nullopt;
}

}  // namespace

int RunQueryProgram(const std::vector<std::string>& args, TProgramIo& io) {
    const TCliParse parse = ParseCliOptions(args);
    if (!parse.Options) {
        TOutput& stream = parse.ExitCode == kExitUsage ? io.Err : io.Out;
        if (const int error = stream.Write(parse.Text); error != 0) {
            Message(io, WriteErrorText(error));
            return kExitNotFinished;
        }
        return parse.ExitCode;
    }
    const TCliOptions& options = *parse.Options;

    // Every file is read before anything is sent: an unreadable one is a usage error.
    TStopRequest ownStop;
    TStopRequest& stop = io.Stop ? *io.Stop : ownStop;
    TAddressList list;
    const auto readError = ReadList(options, io, list);
    if (const int signalled = stop.ExitCode.load(); signalled != 0) {
        return signalled;  // stopped while the lists were read: nothing was sent
    }
    if (readError) {
        io.Err.Write(UsageErrorText(*readError));
        return kExitUsage;
    }
    if (list.Empty()) {
        io.Err.Write(UsageErrorText("в списке нет ни одного сервера: нечего спрашивать"));
        return kExitUsage;
    }
    // A text on many lines is asked once; its outcome goes to each of them.
    const std::vector<TBatchTarget> targets = list.Targets();

    TBatchOptions batchOptions;
    batchOptions.Query.TimeoutMs = options.TimeoutMs;
    batchOptions.Query.Retries = options.Retries;
    batchOptions.SendsPerSecond = options.SendsPerSecond;
    batchOptions.Players = options.Players;
    batchOptions.Rules = options.Rules;
    batchOptions.StopFlag = &stop.Stop;
    // A text that no DNS name can be (Cyrillic, a space, 100 KB of it) was read as such
    // (TargetOf): the batch finds it not found without asking the resolver.
    TQueryBatch batch(batchOptions);

    TReportWriter writer(io.Out, options, list, &stop.Stop);
    try {
        batch.Run(
            targets,
            [&](std::size_t index, const TBatchOutcomePtr& outcome) {
                writer.Deliver(index, outcome);
            },
            [&] { writer.Publish(); });
    } catch (const std::exception& error) {
        writer.Finish();
        Message(io, "внутренняя ошибка (" + ShownText(error.what(), 256) + ")");
        return kExitNotFinished;
    }
    writer.Finish();
    if (const int signalled = stop.ExitCode.load(); signalled != 0) {
        return signalled;
    }
    if (writer.WriteError() != 0) {
        Message(io, WriteErrorText(writer.WriteError()));
        return kExitNotFinished;
    }
    return writer.AllAnswered() ? kExitAllAnswered : kExitSomeUnanswered;
}
