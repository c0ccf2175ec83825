// SPDX-License-Identifier: MIT
// Fuzzes what a server can send: the decoding of each kind of reply, the reassembly of split
// answers, and one query's handling of the datagrams that come back, both on the query session
// (whose clock the fuzzer keeps, so that time-outs and retries are reached) and through
// ExchangeQuery over the scripted socket layer.
//
// The input is a run of datagrams split by kSeparator (a reply file of tests/replies is one
// datagram). Each goes through ClassifyDatagram and the three decoders on its own, all of them go
// to one split assembler, and then, in order, they are what the server answers to one query of
// each kind. Any broken rule aborts.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ScriptedSocketApi.h"
#include "query/PlayerList.h"
#include "query/QueryExchange.h"
#include "query/QuerySession.h"
#include "query/ServerInfo.h"
#include "query/SplitAssembler.h"
#include "query/UdpSocket.h"
#include "text/TextCodec.h"

namespace {

constexpr std::string_view kSeparator = "\n~~\n";
constexpr std::string_view kSplitHeader{"\xFE\xFF\xFF\xFF", 4};
constexpr TQueryKind kKinds[] = {TQueryKind::Info, TQueryKind::Players, TQueryKind::Rules};

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::vector<std::string> SplitDatagrams(std::string_view input) {
    std::vector<std::string> datagrams;
    for (;;) {
        const std::size_t end = input.find(kSeparator);
        datagrams.emplace_back(input.substr(0, end));
        if (end == std::string_view::npos) {
            return datagrams;
        }
        input.remove_prefix(end + kSeparator.size());
    }
}

bool IsControlEntry(const std::string& entry) {
    return entry.size() == 1 && entry[0] >= ScriptedSocketApi::kRefusedEntry &&
           entry[0] <= ScriptedSocketApi::kInterruptedEntry;
}

// Display text: valid UTF-8 that cannot break a line of the report.
void CheckText(std::string_view text) {
    Require(IsValidUtf8(text));
    // No control character of C0, DEL or C1, and no line or paragraph separator.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        Require(byte >= 0x20 && byte != 0x7F);
        Require(byte != 0xC2 || next > 0x9F);
        Require(byte != 0xE2 || next != 0x80 || i + 2 >= text.size() ||
                (static_cast<unsigned char>(text[i + 2]) | 1) != 0xA9);
    }
}

void CheckOptionalText(const std::optional<std::string>& text) {
    if (text) {
        CheckText(*text);
    }
}

// A reply that ended nowhere early has every field both layouts always send, and its own ones.
void CheckInfo(const TServerInfo& info) {
    for (const auto* text : {&info.Address, &info.Name, &info.Map, &info.Folder, &info.Game,
                             &info.Version, &info.RelayName, &info.Keywords}) {
        CheckOptionalText(*text);
    }
    if (info.ModInfo) {
        CheckText(info.ModInfo->Link);
        CheckText(info.ModInfo->DownloadLink);
    }
    if (!info.EndedAt) {
        Require(info.Protocol && info.Name && info.Map && info.Folder && info.Game &&
                info.Players && info.MaxPlayers && info.ServerType && info.Environment &&
                info.Visibility && info.AntiCheat);
        if (info.Format == TInfoFormat::Older) {
            Require(info.Address && info.Mod);
        } else {
            Require(info.AppIdField && info.AppId && info.Version);
        }
    }
    PlayerCount(info);
    MaxPlayerCount(info);
}

// Each whole entry takes bytes of the reply: a list is never longer than its reply could hold.
void CheckLists(std::string_view reply) {
    for (const std::optional<std::uint32_t> appId :
         {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(2400)}) {
        if (const std::optional<TPlayerList> list = DecodePlayers(reply, appId)) {
            Require(list->Players.size() * 10 <= reply.size());
            Require(list->CutShort || list->Players.size() >= list->DeclaredCount);
            for (const TPlayer& player : list->Players) {
                CheckText(player.Name);
                Require(appId == 2400u || (!player.Deaths && !player.Money));
            }
        }
    }
    if (const std::optional<TRuleList> list = DecodeRules(reply)) {
        Require(list->Rules.size() * 2 <= reply.size());
        Require(list->CutShort || list->Rules.size() >= list->DeclaredCount);
        for (const TRule& rule : list->Rules) {
            CheckText(rule.Name);
            CheckText(rule.Value);
        }
    }
}

void CheckDecoders(std::string_view reply) {
    const TDatagram meaning = ClassifyDatagram(reply);
    Require(meaning.Kind != TDatagramKind::Challenge || meaning.Challenge.size() == 4);
    CheckInfo(DecodeReply(reply));
    CheckLists(reply);
}

// Every datagram to one assembler; every answer it joins is within the bound, decodes without
// harm, and comes out alike when each datagram comes twice.
std::vector<std::string> Reassemble(const std::vector<std::string>& datagrams, int copies) {
    TSplitAssembler assembler;
    std::vector<std::string> replies;
    for (const std::string& datagram : datagrams) {
        for (int copy = 0; copy < copies; ++copy) {
            const TSplitStatus status = assembler.Add(datagram);
            Require(datagram.substr(0, kSplitHeader.size()) == kSplitHeader ||
                    status == TSplitStatus::Invalid);
            if (status == TSplitStatus::Complete) {
                replies.push_back(assembler.TakeReply());
                Require(replies.back().size() <= kMaxJoinedReply);
            }
            Require(assembler.TakeReply().empty());
        }
    }
    assembler.Clear();
    Require(!assembler.HasPending());
    return replies;
}

void CheckSplit(const std::vector<std::string>& datagrams) {
    const std::vector<std::string> replies = Reassemble(datagrams, 1);
    for (const std::string& reply : replies) {
        CheckDecoders(reply);
    }
    Require(Reassemble(datagrams, 2) == replies);
}

// The request of `kind`, or that request answering a challenge: its first bytes and its length.
void CheckRequest(TQueryKind kind, std::string_view request, bool first) {
    const std::string plain = RequestFor(kind);
    if (first) {
        Require(request == plain);
        return;
    }
    const std::size_t fixed = kind == TQueryKind::Info ? plain.size() : 5;
    Require(request.size() == fixed + 4);
    Require(request.compare(0, fixed, plain, 0, fixed) == 0);
}

// What one query's result may be, given what the server sent.
void CheckResult(TQueryKind kind, const TQueryResult& result,
                 const std::vector<std::string>& datagrams, bool oneSend) {
    bool anyFragment = false;
    int challenges = 0;
    for (const std::string& datagram : datagrams) {
        const TDatagramKind meaning = ClassifyDatagram(datagram).Kind;
        anyFragment = anyFragment || meaning == TDatagramKind::Fragment;
        challenges += meaning == TDatagramKind::Challenge ? 1 : 0;
    }
    if (!result.IsAnswered()) {
        Require(result.Failure() != TQueryFailure::SplitIncomplete || anyFragment);
        Require(result.Failure() != TQueryFailure::TooManyChallenges ||
                challenges > kMaxChallenges);
        Require(result.Failure() != TQueryFailure::HostNotFound &&
                result.Failure() != TQueryFailure::BadAddress);
        return;
    }
    const std::string_view reply = result.Reply();
    Require(ClassifyDatagram(reply).Kind == TDatagramKind::Reply);
    Require(kind == TQueryKind::Info || reply[4] == (kind == TQueryKind::Players ? 'D' : 'E'));
    Require(result.Sends() >= 1);
    // A ping exactly where an exchange could be placed: never negative, never longer than the
    // wait from the first send, and from a challenge only where one came.
    Require(result.Ping().has_value() == (result.PingFrom() != TPingSource::Unplaced));
    Require(!result.Ping() ||
            (result.Ping()->count() >= 0 && *result.Ping() <= result.AnsweredAfter()));
    Require(result.PingFrom() != TPingSource::Challenge || challenges > 0);
    // One send from one socket (the window's exchange): its answer's own round trip.
    Require(!oneSend || (result.Sends() == 1 && result.PingFrom() == TPingSource::Answer));
    // A reply that is none of the datagrams was joined from fragments.
    bool found = false;
    for (const std::string& datagram : datagrams) {
        found = found || datagram == reply;
    }
    Require(found || anyFragment);
    CheckDecoders(reply);
}

// The session alone, on the fuzzer's clock: each control entry is a moment instead of a datagram
// (a refused port, a failure, or the next re-send or deadline coming), so that re-sends and
// time-outs are reached; each datagram comes to one of the three sockets of the sends, by its
// length. Whatever the datagrams (bombs among them), it has ended by its deadline.
void CheckSession(TQueryKind kind, const std::vector<std::string>& script) {
    TQueryOptions options;
    options.Retries = 2;
    options.SendPorts = 3;
    TQuerySession session(kind, options);
    TQueryClock::time_point now{};
    CheckRequest(kind, session.Request(), true);
    Require(session.SendPort() >= 0 && session.SendPort() < 3);
    session.Sent(now);
    const TQueryClock::time_point deadline = session.Deadline();
    Require(deadline == now + std::chrono::milliseconds(options.TimeoutMs));
    std::vector<std::string> datagrams;
    for (const std::string& entry : script) {
        if (session.Done()) {
            break;
        }
        now = std::min(now + std::chrono::milliseconds(1), session.NextEvent());
        if (!IsControlEntry(entry)) {
            datagrams.push_back(entry);
            if (session.Receive(entry, now, static_cast<int>(entry.size() % 3))) {
                CheckRequest(kind, session.Request(), false);
                Require(session.SendPort() >= 0 && session.SendPort() < 3);
                session.Sent(now);
            }
        } else if (entry[0] == ScriptedSocketApi::kRefusedEntry) {
            session.Fail(TQueryFailure::Refused);
        } else if (entry[0] == ScriptedSocketApi::kFailedEntry) {
            session.Fail(TQueryFailure::NoAnswer);
        } else {
            now = session.NextEvent();
            if (session.Tick(now)) {
                Require(session.SendPort() >= 0 && session.SendPort() < 3);
                session.Sent(now);
            }
        }
        Require(session.Done() || now <= deadline);
    }
    // Time runs out for what is left: the re-sends still due, then the end at the deadline.
    for (int i = 0; i <= options.Retries && !session.Done(); ++i) {
        now = session.NextEvent();
        Require(now <= deadline);
        if (session.Tick(now)) {
            Require(session.SendPort() >= 0 && session.SendPort() < 3);
            session.Sent(now);
        }
    }
    Require(session.Done());
    CheckResult(kind, session.TakeResult(), datagrams, false);
}

void CheckExchange(TQueryKind kind, const std::vector<std::string>& script) {
    ScriptedSocketApi::Reset(script);
    {
        TUdpSocket socket;
        const TQueryResult result = ExchangeQuery(socket, "127.0.0.1", "27015", kind);
        // An unanswered query leaves the socket closed; an answered one keeps it connected.
        Require(result.IsAnswered() ? socket.Connected() : !socket.Active());
        std::vector<std::string> datagrams;
        for (const std::string& entry : script) {
            if (!IsControlEntry(entry)) {
                datagrams.push_back(entry);
            }
        }
        CheckResult(kind, result, datagrams, true);
    }
    Require(ScriptedSocketApi::OpenHandles() == 0);

    // The request exactly as published, then at most kMaxChallenges answers to challenges.
    const std::vector<std::string>& sent = ScriptedSocketApi::Sent();
    Require(!sent.empty() && sent.size() <= 1 + kMaxChallenges);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        CheckRequest(kind, sent[i], i == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> datagrams = SplitDatagrams(input);
    for (const std::string& datagram : datagrams) {
        CheckDecoders(datagram);
    }
    CheckSplit(datagrams);
    for (const TQueryKind kind : kKinds) {
        CheckSession(kind, datagrams);
        CheckExchange(kind, datagrams);
    }
    return 0;
}
