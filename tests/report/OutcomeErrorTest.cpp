// SPDX-License-Identifier: MIT
// The error codes that scripts read, and which outcome gets which.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "report/OutcomeError.h"
#include "stand-in/ReplyWriter.h"

namespace {

// The codes are an interface: a changed spelling breaks every script that matches on it.
TEST(OutcomeError, CodesAreStableAndDistinct) {
    // The list is written by hand, so a new error is tested only once it has a row here.
    const std::pair<TOutcomeError, const char*> codes[] = {
        {TOutcomeError::Timeout, "timeout"},
        {TOutcomeError::Refused, "refused"},
        {TOutcomeError::HostNotFound, "host_not_found"},
        {TOutcomeError::BadAddress, "bad_address"},
        {TOutcomeError::NoAnswer, "no_answer"},
        {TOutcomeError::TooManyChallenges, "too_many_challenges"},
        {TOutcomeError::SplitIncomplete, "split_incomplete"},
        {TOutcomeError::SplitHeaderShort, "split_header_short"},
        {TOutcomeError::DecompressFailed, "decompress_failed"},
        {TOutcomeError::ChecksumMismatch, "checksum_mismatch"},
        {TOutcomeError::BadPort, "bad_port"},
        {TOutcomeError::BadReply, "bad_reply"},
        {TOutcomeError::Truncated, "truncated"},
        {TOutcomeError::Interrupted, "interrupted"},
        {TOutcomeError::LookupTimeout, "lookup_timeout"},
    };
    // A set keeps one copy of equal strings, so its size matches the table's only when each
    // message differs from the rest. The empty details passed below mean the wording alone has to
    // tell the errors apart.
    std::set<std::string> messages;
    for (const auto& [error, code] : codes) {
        EXPECT_EQ(ErrorCode(error), code);
        messages.insert(ErrorMessage(error, {}));
    }
    EXPECT_EQ(messages.size(), std::size(codes)) << "two errors share a message";
}

// The second number in the braces counts re-sends, and the text counts sends, which is one more: 2
// gives "3 раза" and 4 gives "5 раз". With 0 the bracketed part is left out.
TEST(OutcomeError, TimeOutNamesTheBoundAndTheSends) {
    EXPECT_EQ(ErrorMessage(TOutcomeError::Timeout, {300, 0}), "сервер не ответил за 300 мс");
    EXPECT_EQ(ErrorMessage(TOutcomeError::Timeout, {1000, 2}),
              "сервер не ответил за 1000 мс (запрос отправлен 3 раза)");
    EXPECT_EQ(ErrorMessage(TOutcomeError::Timeout, {1000, 4}),
              "сервер не ответил за 1000 мс (запрос отправлен 5 раз)");
    // 21 and 22 sends show that the word form follows the last digit beyond the teens: 21 takes
    // "раз" and 22 takes "раза".
    EXPECT_EQ(ErrorMessage(TOutcomeError::Timeout, {1000, 20}),
              "сервер не ответил за 1000 мс (запрос отправлен 21 раз)");
    EXPECT_EQ(ErrorMessage(TOutcomeError::Timeout, {1000, 21}),
              "сервер не ответил за 1000 мс (запрос отправлен 22 раза)");
}

struct TInfoCase {
    const char* Name;
    TBatchOutcome Outcome;
    // Empty when the reply counts as whole and no error is due.
    std::optional<TOutcomeError> Expected;
};

TBatchOutcome Answered(std::string_view reply) {
    TBatchOutcome outcome;
    outcome.Address = TSocketAddr{TIpAddress(0x7F000001), 27015};
    outcome.Info = TQueryResult::Answered(reply, std::chrono::microseconds(30));
    return outcome;
}

// The address stays unset, yet the table expects the failure's own code, so a recorded failure has
// to win over the missing address.
TBatchOutcome Failed(TQueryFailure failure) {
    TBatchOutcome outcome;
    outcome.Info = TQueryResult::Failed(failure);
    return outcome;
}

// Only the input fault separates this outcome from an empty one, which reads as a bad address.
TBatchOutcome BadPort() {
    TBatchOutcome outcome;
    outcome.InputError = TAddressFault::BadPort;
    return outcome;
}

const std::string kOld = MakeOldReply({});
const std::string kCurrent = MakeModernReply({});

class InfoErrorTable : public ::testing::TestWithParam<TInfoCase> {};

TEST_P(InfoErrorTable, Reads) {
    const TInfoCase& c = GetParam();
    std::optional<TServerInfo> info;
    // Info is unset in the bad-port and no-address rows, and a failed query has no reply to
    // decode. In both cases the decoded info stays empty and the error must come from the outcome
    // alone.
    if (c.Outcome.Info && c.Outcome.Info->IsAnswered()) {
        info = DecodeReply(c.Outcome.Info->Reply());
    }
    EXPECT_EQ(InfoError(c.Outcome, info), c.Expected);
}

// The cuts are offsets into the default replies, so changing those defaults moves them. "Counter"
// has 7 letters, so adding 17 to its position keeps ten bytes after the word. The last argument
// turns each Name into a test name, which must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, InfoErrorTable,
    ::testing::Values(
        TInfoCase{"WholeOldReply", Answered(kOld), std::nullopt},
        TInfoCase{"WholeCurrentReply", Answered(kCurrent), std::nullopt},
        // A relay leaves the bots byte out: that reply is whole.
        TInfoCase{"RelayWithoutBots", Answered(kOld.substr(0, kOld.size() - 1)), std::nullopt},
        TInfoCase{"CutInsideTheName", Answered(kOld.substr(0, 30)), TOutcomeError::Truncated},
        TInfoCase{"CutBeforeTheCounts", Answered(kCurrent.substr(0, kCurrent.find("Counter") + 17)),
                  TOutcomeError::Truncated},
        TInfoCase{"CutInsideTheVersion", Answered(kCurrent.substr(0, kCurrent.size() - 3)),
                  TOutcomeError::Truncated},
        TInfoCase{"BadPortText", BadPort(), TOutcomeError::BadPort},
        TInfoCase{"NoAddress", TBatchOutcome{}, TOutcomeError::BadAddress},
        TInfoCase{"TimedOut", Failed(TQueryFailure::Timeout), TOutcomeError::Timeout},
        TInfoCase{"Refused", Failed(TQueryFailure::Refused), TOutcomeError::Refused},
        TInfoCase{"SplitIncomplete", Failed(TQueryFailure::SplitIncomplete),
                  TOutcomeError::SplitIncomplete}),
    [](const ::testing::TestParamInfo<TInfoCase>& row) { return std::string(row.param.Name); });

// The flag says whether the list could be read, so the reply's content "x" plays no part.
TEST(ListError, ACutListIsAnsweredAnUnreadOneIsNot) {
    const TQueryResult answered = TQueryResult::Answered("x", std::chrono::microseconds(1));
    EXPECT_EQ(ListError(answered, true), std::nullopt);
    EXPECT_EQ(ListError(answered, false), TOutcomeError::BadReply);
    // The flag is false here too, but the failed query is reported ahead of the unreadable list.
    EXPECT_EQ(ListError(TQueryResult::Failed(TQueryFailure::Timeout), false),
              TOutcomeError::Timeout);
}

}  // namespace
