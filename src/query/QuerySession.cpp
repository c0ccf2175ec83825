// SPDX-License-Identifier: MIT
#include "QuerySession.h"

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

TQuerySession::TQuerySession(TQueryKind kind, TQueryOptions options)
    : kind_(kind), options_(options), request_(RequestFor(kind)), retriesLeft_(options.Retries) {}

void TQuerySession::Sent(TQueryClock::time_point now) {
    sentAt_ = now;
    if (!tryStarted_) {
        tryStarted_ = true;
        deadline_ = now + std::chrono::milliseconds(options_.TimeoutMs);
    }
}

bool TQuerySession::Receive(std::string_view datagram, TQueryClock::time_point now) {
    if (Done()) {
        return false;
    }
    heardSomething_ = true;
    const TDatagram meaning = ClassifyDatagram(datagram);
    switch (meaning.Kind) {
        case TDatagramKind::Ignored:
            return false;
        case TDatagramKind::Challenge:
            if (++challenges_ > kMaxChallenges) {
                Finish(TQueryResult::Failed(TQueryFailure::TooManyChallenges));
                return false;
            }
            request_ = RequestFor(kind_, meaning.Challenge);
            return true;
        case TDatagramKind::Fragment: {
            if (split_.Add(datagram) != TSplitStatus::Complete) {
                return false;
            }
            std::string joined = split_.TakeReply();
            const TDatagram inner = ClassifyDatagram(joined);
            if (inner.Kind == TDatagramKind::Reply && Answers(kind_, joined[4])) {
                Finish(TQueryResult::Answered(std::move(joined), now - sentAt_));
            }
            return false;
        }
        case TDatagramKind::Reply:
            if (Answers(kind_, datagram[4])) {
                Finish(TQueryResult::Answered(std::string(datagram), now - sentAt_));
            }
            return false;
    }
    return false;
}

void TQuerySession::Fail(TQueryFailure why) {
    if (!Done()) {
        Finish(TQueryResult::Failed(why));
    }
}

bool TQuerySession::TimedOut() {
    if (Done()) {
        return false;
    }
    if (retriesLeft_ > 0) {
        --retriesLeft_;
        request_ = RequestFor(kind_);
        challenges_ = 0;
        tryStarted_ = false;
        return true;
    }
    TQueryFailure why = TQueryFailure::Timeout;
    if (split_.HasPending()) {
        why = TQueryFailure::SplitIncomplete;
    } else if (heardSomething_) {
        why = TQueryFailure::NoAnswer;
    }
    Finish(TQueryResult::Failed(why));
    return false;
}

void TQuerySession::Finish(TQueryResult result) {
    result_.emplace(std::move(result));
    split_.Clear();
}
