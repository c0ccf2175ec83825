// SPDX-License-Identifier: MIT
#include "cli/QueryProgram.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "batch/QueryBatch.h"
#include "cli/CliOptions.h"
#include "cli/ReportWriter.h"
#include "library/BatchAccess.h"
#include "ostrevan/ostrevan.h"
#include "text/ShownText.h"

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
        const std::string name = input ? "стандартный ввод" : ShownText(path);
        if (const std::string error = AddressListError(*read.Bytes); !error.empty()) {
            return (input ? name : "файл " + name) + ", " + error;
        }
        list.AddFile(name, std::move(*read.Bytes));
    }
    return std::nullopt;
}

// A reader that closed the pipe wants no more: the program ends quietly, as every tool in a pipe
// does. Any other failure, and on Windows a closed pipe too, is said.
int OutputFailed(TProgramIo& io, int error) {
#ifndef _WIN32
    if (error == EPIPE) {
        return kExitBrokenPipe;
    }
#endif
    Message(io, WriteErrorText(error));
    return kExitNotFinished;
}

// What the command line asks for, as the library's options (the same ranges, read already).
ostrevan::Options LibraryOptionsOf(const TCliOptions& options) {
    ostrevan::Options library;
    library.timeout = std::chrono::milliseconds(options.TimeoutMs);
    library.retries = static_cast<unsigned>(options.Retries);
    library.rate = options.SendsPerSecond;
    library.players = options.Players;
    library.rules = options.Rules;
    if (options.Game) {
        library.game = std::string(options.Game->ShortName);
    }
    return library;
}

}  // namespace

int RunQueryProgram(const std::vector<std::string>& args, TProgramIo& io) {
    const TCliParse parse = ParseCliOptions(args);
    if (!parse.Options) {
        TOutput& stream = parse.ExitCode == kExitUsage ? io.Err : io.Out;
        if (const int error = stream.Write(parse.Text); error != 0) {
            return OutputFailed(io, error);
        }
        return parse.ExitCode;
    }
    const TCliOptions& options = *parse.Options;

    // Every file is read before anything is sent: an unreadable one is a usage error.
    TStopRequest ownStop;
    TStopRequest& stop = io.Stop ? *io.Stop : ownStop;
    TAddressList list;
    if (options.Game) {
        list.SetDefaultPort(options.Game->QueryPort);
    }
    std::optional<std::string> readError;
    try {
        readError = ReadList(options, io, list);
    } catch (const std::bad_alloc&) {
        // Lists within the limits that still do not fit: the system's refusal, not the input's.
        Message(io, "списку серверов не хватило памяти");
        return kExitNotFinished;
    }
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
    const std::size_t targets = list.Group();

    TReportWriter writer(
        io.Out, options, list, &stop.Stop, options.Trace ? &io.Err : nullptr,
        targets == 1 ? TReportWriter::TThread::Callers : TReportWriter::TThread::Own);
    try {
        // The library's batch, with the options its users have; the lines are read here, by
        // the list's own rules, and the outcomes worded on the writer's thread.
        ostrevan::Batch batch(LibraryOptionsOf(options));
        // A text that no DNS name can be (Cyrillic, a space, 100 KB of it) was read as such
        // (TargetOf): the batch finds it not found without asking the resolver.
        ostrevan::BatchAccess::Run(
            batch, {&stop.Stop, options.Trace}, targets,
            [&list](std::size_t target) { return list.Target(target); },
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
        return OutputFailed(io, writer.WriteError());
    }
    return writer.AllAnswered() ? kExitAllAnswered : kExitSomeUnanswered;
}
