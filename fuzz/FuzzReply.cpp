// Fuzzes what a server can send: the decoding of a reply, and the exchange's handling of the
// datagrams that come back for one query (classification, challenges, the reply taken).
//
// The input is a run of datagrams split by kSeparator (a reply file of tests/replies is one
// datagram). Each goes through ClassifyDatagram and DecodeReply on its own; then all of them, in
// order, are what the server answers to one ExchangeQuery over the scripted socket layer, and the
// exchange's result is decoded as the window would. Any broken rule aborts.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "QueryExchange.h"
#include "ReplyDecoder.h"
#include "ScriptedSocketApi.h"
#include "TextCodec.h"

namespace {

constexpr std::string_view kSeparator = "\n~~\n";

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

// A report is whole (seven lines, or the one notice for no reply) or stops at its first missing
// field; every line is valid UTF-8 on a line of its own.
void CheckReport(std::string_view reply, const TReport& report) {
    if (report.MissingLine) {
        Require(*report.MissingLine >= 0 && *report.MissingLine <= 5);
        Require(report.Lines.size() <= static_cast<std::size_t>(*report.MissingLine));
    } else {
        Require(report.Lines.size() == (reply.empty() ? 1u : 7u));
    }
    for (const std::string& line : report.Lines) {
        Require(IsValidUtf8(line));
        Require(line.find_first_of("\r\n") == std::string::npos);
    }
}

void CheckExchange(const std::vector<std::string>& datagrams) {
    ScriptedSocketApi::Reset(datagrams);
    std::string reply;
    {
        TUdpSocket socket;
        reply = ExchangeQuery(socket, "127.0.0.1", "27015");
        // An unanswered query leaves the socket closed; an answered one keeps it connected.
        Require(reply.empty() ? !socket.Active() : socket.Connected());
        CheckReport(reply, DecodeReply(reply, socket.ConnectedAddressText()));
    }
    Require(ScriptedSocketApi::OpenHandles() == 0);

    // The reply is one of the datagrams, whole, and one that classifies as a reply.
    if (!reply.empty()) {
        Require(ClassifyDatagram(reply).Kind == TDatagramKind::Reply);
        bool found = false;
        for (const std::string& datagram : datagrams) {
            found = found || datagram == reply;
        }
        Require(found);
    }

    // The request exactly as published, then at most kMaxChallenges answers to challenges, each
    // the request with the challenge's four bytes appended.
    const std::vector<std::string>& sent = ScriptedSocketApi::Sent();
    Require(!sent.empty() && sent.size() <= 1 + kMaxChallenges);
    Require(sent[0] == kInfoRequest);
    for (std::size_t i = 1; i < sent.size(); ++i) {
        Require(sent[i].size() == kInfoRequest.size() + 4);
        Require(std::string_view(sent[i]).substr(0, kInfoRequest.size()) == kInfoRequest);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> datagrams = SplitDatagrams(input);
    for (const std::string& datagram : datagrams) {
        const TDatagram meaning = ClassifyDatagram(datagram);
        Require(meaning.Kind != TDatagramKind::Challenge || meaning.Challenge.size() == 4);
        CheckReport(datagram, DecodeReply(datagram, "127.0.0.1:27015"));
    }
    CheckExchange(datagrams);
    return 0;
}
