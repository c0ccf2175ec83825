// SPDX-License-Identifier: MIT
#include "query/QuerySession.h"

#include <algorithm>
#include <cstring>

#include "query/QueryTrace.h"
#include "util/BlockArena.h"

namespace {

constexpr std::string_view kSingleHeader("\xFF\xFF\xFF\xFF", 4);
constexpr std::string_view kSplitHeader("\xFE\xFF\xFF\xFF", 4);
// Players and rules ask for a challenge by sending this one.
constexpr std::string_view kNoChallenge("\xFF\xFF\xFF\xFF", 4);

// Request types: a datagram of one of these is a question, never an answer. A socket connected to
// a free port on this machine can be given that very port as its own, and then hears itself.
bool IsRequestType(char type) {
    switch (type) {
        case 'T':  // information
        case 'U':  // players
        case 'V':  // rules
        case 'W':  // challenge, older servers
        case 'i':  // ping
            return true;
        default:
            return false;
    }
}

// Whether a reply of `type` answers a question of `kind`. The information question keeps the
// oldest rule: any reply answers it, and the decoder reads unknown types by the older layout.
bool Answers(TQueryKind kind, char type) {
    switch (kind) {
        case TQueryKind::Info:
            return true;
        case TQueryKind::Players:
            return type == 'D';
        case TQueryKind::Rules:
            return type == 'E';
    }
    return false;
}

}  // namespace

TDatagram ClassifyDatagram(std::string_view datagram) {
    if (datagram.size() < 5) {
        return {};
    }
    if (datagram.substr(0, 4) == kSplitHeader) {
        return {TDatagramKind::Fragment, {}};
    }
    if (datagram.substr(0, 4) != kSingleHeader || IsRequestType(datagram[4])) {
        return {};
    }
    if (datagram[4] == 'A') {
        if (datagram.size() < 9) {
            return {};
        }
        return {TDatagramKind::Challenge, datagram.substr(5, 4)};
    }
    return {TDatagramKind::Reply, {}};
}

// A question's request before any challenge: the same bytes for every server.
std::string_view FirstRequest(TQueryKind kind) {
    static constexpr std::string_view kPlayers("\xFF\xFF\xFF\xFFU\xFF\xFF\xFF\xFF", 9);
    static constexpr std::string_view kRules("\xFF\xFF\xFF\xFFV\xFF\xFF\xFF\xFF", 9);
    switch (kind) {
        case TQueryKind::Info:
            return kInfoRequest;
        case TQueryKind::Players:
            return kPlayers;
        case TQueryKind::Rules:
            return kRules;
    }
    return kInfoRequest;
}

std::string RequestFor(TQueryKind kind, std::string_view challenge) {
    std::string request;
    switch (kind) {
        case TQueryKind::Info:
            request.assign(kInfoRequest);
            request.append(challenge);
            return request;
        case TQueryKind::Players:
            request.assign(kSingleHeader).push_back('U');
            break;
        case TQueryKind::Rules:
            request.assign(kSingleHeader).push_back('V');
            break;
    }
    request.append(challenge.empty() ? kNoChallenge : challenge);
    return request;
}

TQuerySession::TQuerySession(TQueryKind kind, TQueryOptions options, TSplitBudget* splitBudget)
    : kind_(kind), options_(options), split_(splitBudget, kMaxDecompressions) {}

std::string_view TQuerySession::Request() const {
    return challenged_.empty() ? FirstRequest(kind_) : std::string_view(challenged_);
}

int TQuerySession::SendPort() const {
    if (challengePort_ >= 0) {
        return challengePort_;
    }
    return std::min(resendsDone_, std::clamp(options_.SendPorts, 1, kMaxSendPorts) - 1);
}

void TQuerySession::Sent(TQueryClock::time_point now) {
    if (!started_) {
        started_ = true;
        firstSentAt_ = now;
        deadline_ = std::min(now + std::chrono::milliseconds(options_.TimeoutMs), cap_);
        Schedule();
    }
    ++requestSends_;
    const int port = SendPort();
    lastTold_ = now;
    if (trace_) {
        Trace(resendDue_ ? TTraceKind::Resend : TTraceKind::Send, now, port, Request().size());
    }
    resendDue_ = false;
    TPortSends& sends = ports_[port];
    if (sends.Count++ == 0) {
        sends.At = now;
    }
    portsUsed_ |= std::uint32_t{1} << port;
}

void TQuerySession::CapDeadline(TQueryClock::time_point cap) {
    cap_ = std::min(cap_, cap);
    if (started_) {
        deadline_ = std::min(deadline_, cap_);
        Schedule();
    }
}

// The next re-send of the schedule, k/(N+1) of the whole time after the first send; none that
// would fall at or past the deadline.
void TQuerySession::Schedule() {
    nextResend_ = TQueryClock::time_point::max();
    if (resendsDone_ >= options_.Retries) {
        return;
    }
    const auto span = std::chrono::milliseconds(options_.TimeoutMs);
    const auto at = firstSentAt_ + span * (resendsDone_ + 1) / (options_.Retries + 1);
    if (at < deadline_) {
        nextResend_ = at;
    }
}

TQueryClock::time_point TQuerySession::NextEvent() const {
    if (Done() || !started_) {
        return TQueryClock::time_point::max();
    }
    return std::min(nextResend_, deadline_);
}

bool TQuerySession::Receive(std::string_view datagram, TQueryClock::time_point arrived, int port) {
    if (Done()) {
        return false;
    }
    const bool otherPort =
        port < 0 || port >= kMaxSendPorts || (portsUsed_ & (std::uint32_t{1} << port)) == 0;
    const auto traced = [&](TTraceVerdict verdict) {
        if (trace_) {
            // The port it came to, named by the driver like the others; none out of range.
            Trace(TTraceKind::Datagram, arrived, port >= 0 && port < kMaxSendPorts ? port : -1,
                  datagram.size(), datagram, verdict);
        }
    };
    if (started_ && arrived > deadline_) {
        traced(TTraceVerdict::Late);
        return false;
    }
    // Nothing of this question left from that port: whatever came there answers something else
    // (an earlier question's late copy).
    if (otherPort) {
        traced(TTraceVerdict::OtherPort);
        return false;
    }
    lastTold_ = std::max(lastTold_, arrived);
    heardSomething_ = true;
    const TDatagram meaning = ClassifyDatagram(datagram);
    switch (meaning.Kind) {
        case TDatagramKind::Ignored:
            traced(TTraceVerdict::Counted);
            return false;
        case TDatagramKind::Challenge:
            // A copy of the challenge already answered (it answers a re-send of the request
            // before) changes nothing.
            if (meaning.Challenge == challenge_) {
                traced(TTraceVerdict::Repeat);
                return false;
            }
            traced(TTraceVerdict::Counted);
            if (++challenges_ > kMaxChallenges) {
                Finish(TQueryResult::Failed(TQueryFailure::TooManyChallenges), arrived);
                return false;
            }
            Challenged(meaning.Challenge, arrived, port);
            return true;
        case TDatagramKind::Fragment: {
            traced(TTraceVerdict::Counted);
            if (split_.Add(datagram) != TSplitStatus::Complete) {
                return false;
            }
            std::string joined = split_.TakeReply();
            const TDatagram inner = ClassifyDatagram(joined);
            if (inner.Kind == TDatagramKind::Reply && Answers(kind_, joined[4])) {
                Answer(joined, arrived, port);
            }
            return false;
        }
        case TDatagramKind::Reply:
            traced(Answers(kind_, datagram[4]) ? TTraceVerdict::Counted : TTraceVerdict::Foreign);
            if (Answers(kind_, datagram[4])) {
                Answer(datagram, arrived, port);
            }
            return false;
    }
    return false;
}

std::optional<std::chrono::nanoseconds> TQuerySession::RoundTrip(
    int port, TQueryClock::time_point arrived) const {
    // Only a port that sent once names the send; one that came before it answered an earlier one.
    const TPortSends& sends = ports_[port];
    if (sends.Count != 1 || arrived < sends.At) {
        return std::nullopt;
    }
    return arrived - sends.At;
}

// A new request, with the challenge appended, leaves from the port the challenge came to. The
// challenge's own round trip is kept: should that request go out again from the same port, its
// answer could not be placed, and the challenge's exchange is the one whose send is known.
void TQuerySession::Challenged(std::string_view challenge, TQueryClock::time_point arrived,
                               int port) {
    if (const auto trip = RoundTrip(port, arrived)) {
        challengePing_ = trip;
    }
    challenge_.assign(challenge);
    challenged_ = RequestFor(kind_, challenge);
    requestSends_ = 0;
    ports_[port] = {};
    challengePort_ = port;
}

TQueryResult TQueryResult::Answered(std::string_view reply, TTiming timing) {
    const std::shared_ptr<char[]> own = std::make_shared_for_overwrite<char[]>(reply.size());
    if (!reply.empty()) {
        std::memcpy(own.get(), reply.data(), reply.size());
    }
    return Answered(std::shared_ptr<const char>(own, own.get()), reply.size(), timing);
}

void TQuerySession::Answer(std::string_view reply, TQueryClock::time_point arrived, int port) {
    TQueryResult::TTiming timing;
    timing.Ping = RoundTrip(port, arrived);
    if (!timing.Ping && challengePing_) {
        timing.Ping = challengePing_;
        timing.PingFrom = TPingSource::Challenge;
    }
    timing.Sends = requestSends_;
    timing.AnsweredAfter = std::max(arrived - firstSentAt_, TQueryClock::duration::zero());
    Finish(arena_ != nullptr ? TQueryResult::Answered(arena_->Keep(reply), reply.size(), timing)
                             : TQueryResult::Answered(reply, timing),
           arrived);
}

void TQuerySession::Fail(TQueryFailure why, std::optional<TQueryClock::time_point> at) {
    if (!Done()) {
        Finish(TQueryResult::Failed(why), at.value_or(lastTold_));
    }
}

bool TQuerySession::Tick(TQueryClock::time_point now) {
    if (Done() || !started_) {
        return false;
    }
    if (now >= deadline_) {
        TQueryFailure why = TQueryFailure::Timeout;
        // What broke a split answer says more than that it never came whole.
        if (split_.Fault() == TSplitFault::HeaderShort) {
            why = TQueryFailure::SplitHeaderShort;
        } else if (split_.Fault() == TSplitFault::Decompress) {
            why = TQueryFailure::DecompressFailed;
        } else if (split_.Fault() == TSplitFault::Checksum) {
            why = TQueryFailure::ChecksumMismatch;
        } else if (split_.HasPending() || splitDropped_) {
            why = TQueryFailure::SplitIncomplete;
        } else if (heardSomething_) {
            why = TQueryFailure::NoAnswer;
        }
        // Dated at the deadline it ran out at, however late the driver came to see it.
        Finish(TQueryResult::Failed(why), deadline_);
        return false;
    }
    if (now < nextResend_) {
        return false;
    }
    resendDue_ = true;
    ++resendsDone_;
    challenges_ = 0;
    Schedule();
    return true;
}

void TQuerySession::DropOldestSplit() {
    split_.DropOldest();
    splitDropped_ = true;
}

void TQuerySession::Finish(TQueryResult result, TQueryClock::time_point at) {
    if (trace_) {
        TTraceEvent event;
        event.Question = kind_;
        event.At = at;
        event.SendPort = SendPort();
        if (result.IsAnswered()) {
            event.Kind = TTraceKind::Answered;
            event.Size = result.Reply().size();
            event.Ping = result.Ping();
            event.Sends = result.Sends();
        } else {
            event.Kind = TTraceKind::Failed;
            event.Failure = result.Failure();
        }
        trace_->Add(event);
    }
    result_.emplace(std::move(result));
    split_.Clear();
}

void TQuerySession::Trace(TTraceKind kind, TQueryClock::time_point at, int port, std::size_t size,
                          std::string_view datagram, TTraceVerdict verdict) {
    TTraceEvent event;
    event.Kind = kind;
    event.Question = kind_;
    event.At = at;
    event.SendPort = port;
    event.Size = size;
    event.Verdict = verdict;
    if (!datagram.empty()) {
        event.Datagram = ClassifyDatagram(datagram).Kind;
        if (event.Datagram == TDatagramKind::Reply) {
            event.ReplyType = datagram[4];
        }
    }
    trace_->Add(event);
}
