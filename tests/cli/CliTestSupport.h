// SPDX-License-Identifier: MIT
#pragma once

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/ProgramOutput.h"
#include "cli/QueryProgram.h"
#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"

// What the command-line tests share: output into strings, one run of the program in-process, and
// the fixture servers of the tables.

// Collects what is written; from `failAfter` bytes on, every write fails with `error`.
class TStringOutput : public TOutput {
public:
    explicit TStringOutput(std::size_t failAfter = SIZE_MAX, int error = ENOSPC)
        : failAfter_(failAfter), error_(error) {}
    int Write(std::string_view bytes) override {
        if (OnWrite) {
            OnWrite();
        }
        if (Text.size() + bytes.size() > failAfter_) {
            return error_;
        }
        Text.append(bytes);
        ++Writes;
        return 0;
    }
    std::string Text;
    std::size_t Writes = 0;
    std::function<void()> OnWrite;  // called before each write (a slow reader sleeps here)

private:
    std::size_t failAfter_;
    int error_;
};

struct TInProcessRun {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

inline TInProcessRun RunInProcess(std::vector<std::string> args, const std::string& input = {},
                                  TStringOutput* out = nullptr) {
    TStringOutput ownOut;
    TStringOutput err;
    TStringOutput& o = out ? *out : ownOut;
    TProgramIo io{o, err};
    io.ReadInput = [&input] { return TFileRead{input, {}}; };
    args.insert(args.begin(), "ostrevan-query");
    TInProcessRun run;
    run.ExitCode = RunQueryProgram(args, io);
    run.Out = o.Text;
    run.Err = err.Text;
    return run;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

// The servers of the tables, each on a port the system picked: {A} answers with an older 'm'
// reply, {C} challenges and then answers with a current 'I' reply that names another game port,
// {S} splits every answer into three fragments, {Q} never answers, {R} is a closed port, {T}
// answers with an information reply cut inside the map's name.
struct TServers {
    TServers()
        : answer(Fixture::Serve({MakeOldReply({}), MakePlayersReply(SamplePlayers()),
                                 MakeRulesReply(SampleRules())})),
          challenge(Fixture::Serve({CurrentReply(), MakePlayersReply(SamplePlayers()),
                                    MakeRulesReply(SampleRules()), true})),
          split(Fixture::Serve({CurrentReply(), MakePlayersReply(SamplePlayers()),
                                MakeRulesReply(SampleRules()), true, 3})),
          silent(Fixture::Silent()),
          truncated(Fixture::Answer(CutReply())),
          refusedPort(UnusedLoopbackPort()) {}

    static std::string CurrentReply() {
        TFixtureInfo info;
        info.Name = "Сервер «Север»";
        info.GamePort = 27099;
        return MakeModernReply(info);
    }
    static std::string CutReply() {
        const std::string whole = MakeOldReply({});
        return whole.substr(0, whole.find("de_dust2") + 3);
    }

    std::string Expand(std::string text) const {
        const std::pair<const char*, std::string> names[] = {
            {"{A}", "127.0.0.1:" + std::to_string(answer.Port())},
            {"{C}", "127.0.0.1:" + std::to_string(challenge.Port())},
            {"{S}", "127.0.0.1:" + std::to_string(split.Port())},
            {"{Q}", "127.0.0.1:" + std::to_string(silent.Port())},
            {"{T}", "127.0.0.1:" + std::to_string(truncated.Port())},
            {"{R}", "127.0.0.1:" + std::to_string(refusedPort)},
            {"{A.port}", std::to_string(answer.Port())},
        };
        for (const auto& [name, value] : names) {
            for (std::size_t at = text.find(name); at != std::string::npos;
                 at = text.find(name, at + value.size())) {
                text.replace(at, std::strlen(name), value);
            }
        }
        return text;
    }

    std::size_t Requests() const {
        return answer.Requests().size() + challenge.Requests().size() + split.Requests().size() +
               silent.Requests().size() + truncated.Requests().size();
    }

    TFixtureServer answer;
    TFixtureServer challenge;
    TFixtureServer split;
    TFixtureServer silent;
    TFixtureServer truncated;
    std::uint16_t refusedPort;
};
