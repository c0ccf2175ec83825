// SPDX-License-Identifier: MIT
// Reassembly of split answers: fragment orders and faults in each layout, and compressed answers.
// The fragments are cut from sample replies by a small builder here; compressed answers are made
// with libbz2.

#include <gtest/gtest.h>

#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ReplyTestData.h"
#include "query/SplitAssembler.h"
#include "stand-in/ReplyWriter.h"
#include "stand-in/SplitWriter.h"

namespace {

// Replies are cut into fragments in each of three header layouts, fed to a TSplitAssembler in a
// chosen order, and the outcome is compared with what the case expects. Most cases are table rows
// holding functions that build the datagrams for a given layout, so one row runs against several
// layouts. Feed gives each run a new assembler, takes out a reply as soon as it is complete, and
// asks at the end whether anything is still pending. Compressed answers pass through the same
// cutting after a size and a checksum are put in front. The last test keeps one assembler through
// three rounds and asks it for the fault.
enum class TLayout { Source, SourceNoSize, GoldSource };

// The names end up in test names, so they must differ and stay free of spaces and punctuation. The
// final return is reached only by a value outside the enumeration.
std::string LayoutName(TLayout layout) {
    switch (layout) {
        case TLayout::Source:
            return "Source";
        case TLayout::SourceNoSize:
            return "SourceNoSize";
        case TLayout::GoldSource:
            return "GoldSource";
    }
    return "?";
}

// GoogleTest picks this up by argument-dependent lookup and prints the name in place of a number.
void PrintTo(TLayout layout, std::ostream* out) {
    *out << LayoutName(layout);
}

// Keeps the low eight bits, so a caller may pass a shifted or larger value as it is: 0x123 gives
// 0x23.
char Byte(unsigned value) {
    return static_cast<char>(static_cast<unsigned char>(value & 0xFFu));
}

// Lowest byte first, as the fragment header needs it: 0x00000123 becomes 23 01 00 00. Byte cuts
// the shifted value down, so no mask is needed here.
void AppendLE32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out += Byte(value >> shift);
    }
}

// One fragment:
//   Source:        FE FF FF FF  id(4)  total  number  E0 04  payload
//   SourceNoSize:  FE FF FF FF  id(4)  total  number         payload
//   GoldSource:    FE FF FF FF  id(4)  number<<4 | total     payload
std::string Fragment(TLayout layout, std::uint32_t id, unsigned total, unsigned number,
                     std::string_view payload) {
    // Writes what it is told without checking, so that cases can build headers with impossible
    // totals and numbers.
    std::string out("\xFE\xFF\xFF\xFF", 4);
    AppendLE32(out, id);
    if (layout == TLayout::GoldSource) {
        // The shift binds tighter than the "or": number 2 of 5 gives 0x25. Both values must be
        // below 16, as a larger total would spill into the number's half.
        out += Byte(number << 4 | total);
    } else {
        out += Byte(total);
        out += Byte(number);
        if (layout == TLayout::Source) {
            // The same two bytes whatever the payload's length; their presence is all that sets
            // this layout apart from SourceNoSize.
            out += "\xE0\x04";
        }
    }
    out += payload;
    return out;
}

// `joined` cut into `count` fragments of near-equal payloads.
std::vector<std::string> Split(TLayout layout, std::uint32_t id, std::string_view joined,
                               unsigned count) {
    std::vector<std::string> fragments;
    std::size_t from = 0;
    for (unsigned number = 0; number < count; ++number) {
        // Multiplying before dividing spreads the remainder and makes the last cut fall exactly on
        // the end. Ten bytes in three fragments end at 3, 6 and 10, so the payloads are 3, 3 and 4
        // bytes. With more fragments than bytes some payloads are empty.
        const std::size_t to = joined.size() * (number + 1) / count;
        fragments.push_back(Fragment(layout, id, count, number, joined.substr(from, to - from)));
        from = to;
    }
    return fragments;
}

// The fragments in the order given by their numbers.
std::vector<std::string> Pick(const std::vector<std::string>& fragments,
                              const std::vector<unsigned>& order) {
    std::vector<std::string> picked;
    picked.reserve(order.size());
    for (const unsigned number : order) {
        // An order may repeat or leave out numbers. at() throws on a number that does not exist,
        // so a mistake in a table row fails the test instead of reading past the end.
        picked.push_back(fragments.at(number));
    }
    return picked;
}

struct TOutcome {
    std::vector<std::string> Replies;  // every completed answer, in order
    // The status of the last datagram alone; an Invalid earlier in the run is overwritten by what
    // follows.
    TSplitStatus Last = TSplitStatus::Pending;
    // Read after all datagrams: whether the assembler still holds an unfinished answer.
    bool Pending = false;
};

// The reply is taken right after Complete and before the next datagram, so that two answers
// finished in one run are both collected.
TOutcome Feed(const std::vector<std::string>& datagrams) {
    TSplitAssembler assembler;
    TOutcome outcome;
    for (const std::string& datagram : datagrams) {
        outcome.Last = assembler.Add(datagram);
        if (outcome.Last == TSplitStatus::Complete) {
            outcome.Replies.push_back(assembler.TakeReply());
        }
    }
    outcome.Pending = assembler.HasPending();
    return outcome;
}

// The top bit is clear in both ids, which marks the answers as not compressed; compare
// kCompressedId.
constexpr std::uint32_t kId = 0x00000123;
constexpr std::uint32_t kOtherId = 0x00000456;

// Two of the protocol's sample replies: cs16 is the answer under test, css the one of another id.
const std::string& Golden() {
    // Read from the file on the first call and kept until the program ends, so references to it
    // stay valid and the many cases share one read.
    static const std::string reply = ReadReplyFile("cs16.bin");
    return reply;
}
const std::string& Other() {
    static const std::string reply = ReadReplyFile("css.bin");
    return reply;
}

// A reply of `size` bytes: its header, then filler.
std::string LargeReply(std::size_t size) {
    // The length is given, and the header is five bytes, so a `size` below 5 still returns all
    // five.
    std::string reply("\xFF\xFF\xFF\xFF\x45", 5);
    for (std::size_t i = reply.size(); i < size; ++i) {
        // The filler depends on the position: byte 5 is 'f' and the letters repeat every 26 bytes.
        // Fragments joined in the wrong order thus show up in the comparison.
        reply += Byte(static_cast<unsigned>('a' + i % 26));
    }
    return reply;
}

// GoldSource has four bits for the total and so counts to 15; the other layouts have a whole byte
// and count to 255.
unsigned MaxFragments(TLayout layout) {
    return layout == TLayout::GoldSource ? 15 : 255;
}

// What the builder of a case makes, and what must come of it.
struct TExpected {
    std::vector<std::string> Replies;
    TSplitStatus Last;
    bool Pending;
};

struct TOrderCase {
    const char* Name;
    // A function, not ready bytes: the datagrams depend on the layout, and the sample files are
    // not read while the table itself is being set up.
    std::function<std::vector<std::string>(TLayout)> Datagrams;
    // Also a function, for the same reason: most expectations contain a sample reply.
    std::function<TExpected()> Expected;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const TOrderCase& row, std::ostream* out) {
    *out << row.Name;
}

// The expectation shared by the rows where the answer is completed by the last datagram and
// nothing remains.
TExpected Whole() {
    return {{Golden()}, TSplitStatus::Complete, false};
}

// Each row is run in all three layouts, so a builder must respect the smallest limits, such as
// GoldSource's 15 fragments, or ask MaxFragments.
const TOrderCase kOrderCases[] = {
    {"InOrder", [](TLayout l) { return Split(l, kId, Golden(), 5); }, Whole},
    {"Reversed",
     [](TLayout l) {
         return Pick(Split(l, kId, Golden(), 5), {4, 3, 2, 1, 0});
     },
     Whole},
    {"Shuffled",
     [](TLayout l) {
         return Pick(Split(l, kId, Golden(), 5), {3, 1, 4, 0, 2});
     },
     Whole},
    {"Duplicated",
     [](TLayout l) {
         // Repeats come both before and after their neighbours. The answer is complete only with
         // fragment 4, so a repeat must not be counted as a new fragment.
         return Pick(Split(l, kId, Golden(), 5), {1, 0, 1, 2, 0, 3, 2, 3, 4});
     },
     Whole},
    {"LateRepeatLeavesNothingPending",
     [](TLayout l) {
         return Pick(Split(l, kId, Golden(), 5), {0, 1, 2, 3, 4, 2});
     },
     [] {
         // The repeat of fragment 2 after completion is reported as Pending, yet nothing is held:
         // the assembler must recognise the finished answer and not open a new one for it.
         return TExpected{{Golden()}, TSplitStatus::Pending, false};
     }},
    {"RepeatWithOtherBytesKeepsTheFirst",
     [](TLayout l) {
         std::vector<std::string> fragments = Split(l, kId, Golden(), 5);
         std::string changed = fragments[2];
         // Exclusive-or with a nonzero value changes the byte for certain, so the repeat really
         // differs from the original.
         changed.back() = Byte(static_cast<unsigned char>(changed.back()) ^ 0x55u);
         // Placed right behind the original, giving 0, 1, 2, changed 2, 3, 4.
         fragments.insert(fragments.begin() + 3, changed);
         return fragments;
     },
     Whole},
    {"RepeatWithOtherBytesBeforeFragmentZero",
     [](TLayout l) {
         std::vector<std::string> fragments = Split(l, kId, Golden(), 5);
         std::string changed = fragments[2];
         changed.back() = Byte(static_cast<unsigned char>(changed.back()) ^ 0x55u);
         // The same conflict with fragment 0 arriving fifth. Until then the assembler cannot place
         // fragments and keeps them as they came; once it can, the copy of fragment 2 that arrived
         // first must still win.
         return std::vector<std::string>{fragments[2], changed,      fragments[4],
                                         fragments[1], fragments[0], fragments[3]};
     },
     Whole},
    {"InterleavedWithAnotherAnswer",
     [](TLayout l) {
         const std::vector<std::string> mine = Split(l, kId, Golden(), 5);
         const std::vector<std::string> other = Split(l, kOtherId, Other(), 4);
         // The other answer gets its last fragment as the eighth datagram and this one as the
         // ninth, so the replies are expected in that order although this answer began first.
         return std::vector<std::string>{mine[0],  other[1], mine[1],  other[0], mine[3],
                                         other[3], mine[2],  other[2], mine[4]};
     },
     [] {
         return TExpected{{Other(), Golden()}, TSplitStatus::Complete, false};
     }},
    {"FifthAnswerDropsTheOldest",
     [](TLayout l) {
         std::vector<std::string> datagrams = Pick(Split(l, kId, Golden(), 5), {0, 1});
         // With the first answer already open, these make one more than kMaxAnswers, and the
         // oldest has to go.
         for (std::uint32_t id = 1; id <= TSplitAssembler::kMaxAnswers; ++id) {
             datagrams.push_back(Split(l, kOtherId + id, Other(), 4)[0]);
         }
         // What is left of the first answer makes a new one, which waits for its fragment 0.
         for (const std::string& rest : Pick(Split(l, kId, Golden(), 5), {2, 3, 4})) {
             // Had the first answer been kept, fragments 2, 3 and 4 would complete it; the
             // expected lack of any reply shows it was dropped.
             datagrams.push_back(rest);
         }
         return datagrams;
     },
     [] {
         return TExpected{{}, TSplitStatus::Pending, true};
     }},
    {"OneMissingStaysPending",
     [](TLayout l) {
         return Pick(Split(l, kId, Golden(), 5), {0, 1, 3, 4});
     },
     [] {
         return TExpected{{}, TSplitStatus::Pending, true};
     }},
    {"NumberNotBelowTotalIsDroppedAlone",
     [](TLayout l) {
         std::vector<std::string> datagrams = Pick(Split(l, kId, Golden(), 5), {0, 1, 3, 4});
         // Of five fragments the last is number 4, so number 5 is out of range. It is refused, but
         // the four good fragments stay, hence Pending is true.
         datagrams.push_back(Fragment(l, kId, 5, 5, "x"));
         return datagrams;
     },
     [] {
         return TExpected{{}, TSplitStatus::Invalid, true};
     }},
    {"TotalUnlikeFragmentZeroIsDroppedAlone",
     [](TLayout l) {
         std::vector<std::string> datagrams = Pick(Split(l, kId, Golden(), 5), {0, 1, 3, 4});
         // Number 2 is the one still missing, but it claims a total of 6 where fragment 0 said 5.
         // Accepting it would complete the answer with a wrong payload.
         datagrams.push_back(Fragment(l, kId, 6, 2, "x"));
         return datagrams;
     },
     [] {
         return TExpected{{}, TSplitStatus::Invalid, true};
     }},
    {"TotalZero",
     [](TLayout l) { return std::vector<std::string>{Fragment(l, kId, 0, 0, Golden())}; },
     [] {
         // A total of zero cannot be met by any fragment, so it is refused outright and leaves
         // nothing behind.
         return TExpected{{}, TSplitStatus::Invalid, false};
     }},
    {"TooManyFragmentsBeforeFragmentZero",
     [](TLayout l) {
         // Fragments not yet placeable are kept as they came; one beyond the most a header can
         // count drops the answer.
         std::vector<std::string> datagrams;
         // Runs from 0 to 255 inclusive, which is 256 fragments, one above the limit. All bear
         // number 1, and each has a different payload so that none is an exact repeat of another.
         for (unsigned i = 0; i <= 255; ++i) {
             datagrams.push_back(Fragment(l, kId, 5, 1, std::to_string(i)));
         }
         return datagrams;
     },
     [] {
         // The whole answer goes, not just the fragment that was too many, so nothing is pending.
         return TExpected{{}, TSplitStatus::Invalid, false};
     }},
    {"JoinedAtTheBound",
     [](TLayout l) { return Split(l, kId, LargeReply(kMaxJoinedReply), MaxFragments(l)); },
     [] {
         // The bound is inclusive: exactly kMaxJoinedReply bytes are accepted, and the next case,
         // one byte longer, is refused.
         return TExpected{{LargeReply(kMaxJoinedReply)}, TSplitStatus::Complete, false};
     }},
    {"JoinedBeyondTheBound",
     [](TLayout l) { return Split(l, kId, LargeReply(kMaxJoinedReply + 1), MaxFragments(l)); },
     [] {
         return TExpected{{}, TSplitStatus::Invalid, false};
     }},
    {"ReversedBeyondTheBound",
     [](TLayout l) {
         // Fragment 0 comes last here, so the excess is found when the kept fragments are finally
         // joined to it, not while adding to a known answer.
         const std::vector<std::string> fragments =
             Split(l, kId, LargeReply(kMaxJoinedReply + 1), MaxFragments(l));
         return std::vector<std::string>(fragments.rbegin(), fragments.rend());
     },
     [] {
         return TExpected{{}, TSplitStatus::Invalid, false};
     }},
    {"KeptBeyondTheBoundBeforeFragmentZero",
     [](TLayout l) {
         // Fragment 0 is the last: before it, the others alone pass the bound.
         const unsigned count = MaxFragments(l);
         // Each fragment gets kMaxJoinedReply / (count - 1) + 1 bytes, rounded down before the 1
         // is added, so count - 1 of them exceed the bound. With a bound of 1000 and a count of
         // 15, that is 72 bytes each, and fourteen make 1008.
         std::vector<std::string> fragments =
             Split(l, kId, LargeReply(kMaxJoinedReply / (count - 1) * count + count), count);
         // Moves fragment 0 to the end and leaves the others in order.
         std::rotate(fragments.begin(), fragments.begin() + 1, fragments.end());
         return fragments;
     },
     [] {
         // The answer is dropped before fragment 0 arrives. That late fragment must be reported as
         // Invalid too, and not start a new pending answer under the same id.
         return TExpected{{}, TSplitStatus::Invalid, false};
     }},
};

class SplitOrders : public testing::TestWithParam<std::tuple<TOrderCase, TLayout>> {};

// The builder and the expectation come from the same row; the layout affects the datagrams but not
// the expected outcome.
TEST_P(SplitOrders, JoinsWhatIsWholeAndBoundsTheRest) {
    const auto& [orderCase, layout] = GetParam();
    const TOutcome outcome = Feed(orderCase.Datagrams(layout));
    const TExpected expected = orderCase.Expected();
    EXPECT_EQ(outcome.Last, expected.Last);
    EXPECT_EQ(outcome.Pending, expected.Pending);
    // Must stop the test on a mismatch, since the loop below indexes the outcome by the expected
    // count.
    ASSERT_EQ(outcome.Replies.size(), expected.Replies.size());
    for (std::size_t i = 0; i < expected.Replies.size(); ++i) {
        // Compared inside EXPECT_TRUE, so a failure names the reply's index and does not print
        // many kilobytes of bytes.
        EXPECT_TRUE(outcome.Replies[i] == expected.Replies[i]) << "reply " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(EachLayout, SplitOrders,
                         testing::Combine(testing::ValuesIn(kOrderCases),
                                          testing::Values(TLayout::Source, TLayout::SourceNoSize,
                                                          TLayout::GoldSource)),
                         [](const testing::TestParamInfo<SplitOrders::ParamType>& row) {
                             // Gives names such as InOrder_GoldSource; row and layout together
                             // must be unique.
                             return std::string(std::get<0>(row.param).Name) + "_" +
                                    LayoutName(std::get<1>(row.param));
                         });

// Datagrams that depend on the layout or are no fragment at all.
struct TSingleCase {
    const char* Name;
    std::string Datagram;
    TSplitStatus Status;
    std::string Reply;  // for Complete
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const TSingleCase& row, std::ostream* out) {
    *out << row.Name;
}

// A function and not a table, because the rows hold the sample's bytes directly and the file
// should not be read before it is called. The cut datagrams are 4 bytes, a header without an id,
// and 7 bytes, an id lacking its last byte.
std::vector<TSingleCase> SingleCases() {
    const std::string& reply = Golden();
    return {
        {"SourceOfOneFragment", Fragment(TLayout::Source, kId, 1, 0, reply), TSplitStatus::Complete,
         reply},
        {"SourceNoSizeOfOneFragment", Fragment(TLayout::SourceNoSize, kId, 1, 0, reply),
         TSplitStatus::Complete, reply},
        {"GoldSourceOfOneFragment", Fragment(TLayout::GoldSource, kId, 1, 0, reply),
         TSplitStatus::Complete, reply},
        {"HeaderOnly", std::string("\xFE\xFF\xFF\xFF", 4), TSplitStatus::Invalid, ""},
        {"IdCutShort", std::string("\xFE\xFF\xFF\xFF\x01\x02\x03", 7), TSplitStatus::Invalid, ""},
        {"NotASplitHeader", "\xFF\xFF\xFF\xFF" + reply, TSplitStatus::Invalid, ""},
        {"Empty", "", TSplitStatus::Invalid, ""},
    };
}

class SplitSingle : public testing::TestWithParam<TSingleCase> {};

TEST_P(SplitSingle, TellsWhatOneDatagramIs) {
    TSplitAssembler assembler;
    EXPECT_EQ(assembler.Add(GetParam().Datagram), GetParam().Status);
    // Called for refused datagrams as well, where the reply must be empty and not something half
    // read.
    EXPECT_EQ(assembler.TakeReply(), GetParam().Reply);
    EXPECT_FALSE(assembler.HasPending());
}

INSTANTIATE_TEST_SUITE_P(Datagrams, SplitSingle, testing::ValuesIn(SingleCases()),
                         [](const testing::TestParamInfo<TSingleCase>& row) {
                             return std::string(row.param.Name);
                         });

// The joined payload of a compressed answer: decompressed size, CRC-32, the bzip2 stream.
std::string Compressed(std::uint32_t declaredSize, std::uint32_t crc, std::string_view stream) {
    std::string joined;
    AppendLE32(joined, declaredSize);
    AppendLE32(joined, crc);
    joined += stream;
    return joined;
}

// The top bit marks the answer as compressed; the rest is an ordinary id.
constexpr std::uint32_t kCompressedId = 0x80000077;

struct TCompressedCase {
    const char* Name;
    // A function, so the compression is done when the case runs and not while the table is set up.
    std::function<std::string()> Joined;  // what the fragments carry, joined
    bool Complete;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const TCompressedCase& row, std::ostream* out) {
    *out << row.Name;
}

std::string CompressedReply() {
    // Large enough to be worth compressing, with the reply header of a real one.
    return LargeReply(40000);
}

// Each failing row departs from "Good" in one respect, so that a refusal can be put down to that
// one.
const TCompressedCase kCompressedCases[] = {
    {"Good",
     [] {
         const std::string reply = CompressedReply();
         return Compressed(static_cast<std::uint32_t>(reply.size()), Crc32(reply), Bzip2(reply));
     },
     true},
    {"BadCrc",
     [] {
         const std::string reply = CompressedReply();
         // Flipping the lowest bit is enough to make the checksum wrong while the stream still
         // decompresses.
         return Compressed(static_cast<std::uint32_t>(reply.size()), Crc32(reply) ^ 1u,
                           Bzip2(reply));
     },
     false},
    {"DeclaredSizeLargerThanData",
     [] {
         const std::string reply = CompressedReply();
         // Declares 40001 bytes for a stream that yields 40000. The checksum is right, so the size
         // has to be compared by itself.
         return Compressed(static_cast<std::uint32_t>(reply.size() + 1), Crc32(reply),
                           Bzip2(reply));
     },
     false},
    {"DeclaredSizeSmallerThanData",
     [] {
         const std::string reply = CompressedReply();
         // Declares 39999 bytes, so the stream holds one byte more than there is room for.
         return Compressed(static_cast<std::uint32_t>(reply.size() - 1), Crc32(reply),
                           Bzip2(reply));
     },
     false},
    {"DeclaredSizeBeyondTheBound",
     [] {
         // Everything here is consistent, size and checksum included; the answer is refused solely
         // because it is longer than the bound.
         const std::string reply = LargeReply(kMaxJoinedReply + 1);
         return Compressed(static_cast<std::uint32_t>(reply.size()), Crc32(reply), Bzip2(reply));
     },
     false},
    {"DeclaredSizeHuge",
     [] {
         const std::string reply = CompressedReply();
         // Nearly 4 GiB declared for a small stream: the declared size has to be checked against
         // the bound before memory is set aside for it.
         return Compressed(0xFFFFFFFFu, Crc32(reply), Bzip2(reply));
     },
     false},
    {"StreamCutShort",
     [] {
         const std::string reply = CompressedReply();
         const std::string stream = Bzip2(reply);
         // The size and checksum are those of the full reply, so what fails is the decompression
         // running out of input.
         return Compressed(static_cast<std::uint32_t>(reply.size()), Crc32(reply),
                           stream.substr(0, stream.size() / 2));
     },
     false},
    {"GarbageAfterBzipMagic",
     [] {
         const std::string reply = CompressedReply();
         std::string garbage = "BZh9";
         for (unsigned i = 0; i < 300; ++i) {
             // The signature looks right but no valid block follows, so the error comes from
             // inside the decompression.
             garbage += Byte(i * 37u + 11u);
         }
         return Compressed(static_cast<std::uint32_t>(reply.size()), Crc32(reply), garbage);
     },
     false},
};

// Instantiated for the two Source layouts; GoldSource is left out of these cases.
class SplitCompressed : public testing::TestWithParam<std::tuple<TCompressedCase, TLayout>> {};

TEST_P(SplitCompressed, DecompressesOnlyWhatChecksOut) {
    const auto& [compressedCase, layout] = GetParam();
    const std::vector<std::string> fragments =
        Split(layout, kCompressedId, compressedCase.Joined(), 3);
    // Fragment 0, which carries the size and checksum, arrives second, so the first datagram has
    // to be kept before anything is known about the answer.
    const TOutcome outcome = Feed(Pick(fragments, {2, 0, 1}));
    EXPECT_FALSE(outcome.Pending);
    if (compressedCase.Complete) {
        EXPECT_EQ(outcome.Last, TSplitStatus::Complete);
        ASSERT_EQ(outcome.Replies.size(), 1u);
        EXPECT_TRUE(outcome.Replies[0] == CompressedReply());
    } else {
        // A refused answer is gone entirely: no reply was handed out and, as checked above,
        // nothing stays pending.
        EXPECT_EQ(outcome.Last, TSplitStatus::Invalid);
        EXPECT_TRUE(outcome.Replies.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(SourceLayouts, SplitCompressed,
                         testing::Combine(testing::ValuesIn(kCompressedCases),
                                          testing::Values(TLayout::Source, TLayout::SourceNoSize)),
                         [](const testing::TestParamInfo<SplitCompressed::ParamType>& row) {
                             return std::string(std::get<0>(row.param).Name) + "_" +
                                    LayoutName(std::get<1>(row.param));
                         });

// The top bit of the id says compressed, but fragment 0 carries a plain reply: it is read as one.
TEST(SplitCompressedBit, PlainReplyUnderCompressedIdIsReadAsIs) {
    // The id alone does not decide. The joined bytes start with the header of a plain reply, so
    // they must be returned without being decompressed.
    const TOutcome outcome = Feed(Split(TLayout::Source, kCompressedId, Golden(), 3));
    ASSERT_EQ(outcome.Replies.size(), 1u);
    EXPECT_TRUE(outcome.Replies[0] == Golden());
}

// A compressed answer of one fragment made by other tools (Python's bz2 and zlib.crc32): the
// corpus file split-compressed-whole.bin carries the cs16 sample.
TEST(SplitCompressedBit, CorpusAnswerDecompressesToItsSample) {
    TSplitAssembler assembler;
    // One datagram completes the answer. As its bytes were not made by the helpers here, a mistake
    // shared by those helpers and the assembler would show up.
    ASSERT_EQ(assembler.Add(ReadReplyFile("split-compressed-whole.bin")), TSplitStatus::Complete);
    EXPECT_TRUE(assembler.TakeReply() == Golden());
}

}  // namespace

namespace {

// What broke an answer that could not be read, whatever came and however often: every fragment
// three times over, as three sends of the request bring them.
TEST(SplitFaults, EachBrokenAnswerSaysWhy) {
    const std::string reply = MakeModernReply({});
    // Large enough for its compressed form to be cut into three; the plain reply above stays short
    // so that it can be cut into single bytes.
    const std::string big = LargeReply(40000);
    ASSERT_LE(reply.size(), 255u) << "one fragment a byte: the total is one byte";
    std::string garbage = "BZh9";
    for (unsigned i = 0; i < 300; ++i) {
        garbage += Byte(i * 37u + 11u);
    }
    const std::string stream = Bzip2(big);
    const struct {
        const char* Name;
        std::vector<std::string> Fragments;
        TSplitFault Fault;
    } cases[] = {
        // One byte a fragment: fragment 0 holds FF alone, no layout can be read from it.
        {"OneByteFragments", SplitSource(reply, reply.size(), kId), TSplitFault::HeaderShort},
        {"OneByteFragmentsNoSize", SplitSource(reply, reply.size(), kId, false),
         TSplitFault::HeaderShort},
        {"GoldSourceFirstCutShort",
         [&] {
             std::vector<std::string> fragments = SplitGoldSource(reply, 3, kId);
             // Leaves 11 bytes: 4 of header, 4 of id, the number byte and 2 of the reply. Two FF
             // bytes are too few to recognise the reply's header and with it the layout.
             fragments[0].resize(4 + 4 + 1 + 2);  // its byte and FF FF of the reply
             return fragments;
         }(),
         TSplitFault::HeaderShort},
        {"CompressedFirstCutShort", CompressedSplitSource(big, 3, kId, std::nullopt, "BZh9x"),
         TSplitFault::HeaderShort},
        {"CompressedBadChecksum", CompressedSplitSource(big, 3, kId, Crc32(big) ^ 1u),
         TSplitFault::Checksum},
        {"CompressedGarbage", CompressedSplitSource(big, 3, kId, std::nullopt, garbage),
         TSplitFault::Decompress},
        {"CompressedCutShort",
         CompressedSplitSource(big, 3, kId, std::nullopt, stream.substr(0, stream.size() / 2)),
         TSplitFault::Decompress},
        // Not broken: whole, or only incomplete.
        {"CompressedGood", CompressedSplitSource(big, 3, kId), TSplitFault::None},
        {"PlainMissingOne",
         [&] {
             std::vector<std::string> fragments = SplitSource(reply, 3, kId);
             // Leaves fragments 0 and 1 of three. Incomplete is not broken, so no fault is
             // expected.
             fragments.pop_back();
             return fragments;
         }(),
         TSplitFault::None},
    };
    for (const auto& c : cases) {
        TSplitAssembler assembler;
        int complete = 0;
        // One assembler takes all three rounds, so a repeat must neither wipe the fault already
        // found nor replace it with another.
        for (int round = 0; round < 3; ++round) {
            for (const std::string& fragment : c.Fragments) {
                complete += assembler.Add(fragment) == TSplitStatus::Complete ? 1 : 0;
            }
        }
        EXPECT_EQ(assembler.Fault(), c.Fault) << c.Name;
        // The good answer is complete once, in the first round; its repeats must not deliver it
        // again. The other rows are never complete.
        EXPECT_EQ(complete, std::string_view(c.Name) == "CompressedGood" ? 1 : 0) << c.Name;
        assembler.Clear();
        // The fault outlasts any number of datagrams but not Clear, so an assembler can be used
        // again for the next question.
        EXPECT_EQ(assembler.Fault(), TSplitFault::None) << c.Name << ": cleared";
    }
}

}  // namespace
