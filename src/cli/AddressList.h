// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address/HostPort.h"
#include "batch/QueryBatch.h"

// The servers to ask, as given on the command line and in list files.

// The address lines of a list file's bytes, each given to `line` with its line number (from 1)
// as a view into `bytes`: lines end in LF or CR LF; a "#" starts a comment that runs to the
// line's end; the blanks around an address are dropped, and lines left blank are skipped.
void ForEachAddressLine(std::string_view bytes,
                        const std::function<void(std::string_view text, std::size_t line)>& line);

// Why a list file's bytes are no list of addresses, as "строка N: ..." (empty when they are one):
// a file in UTF-16, a NUL anywhere, a line that is no UTF-8 or longer than kLongestLine, or a
// control character in an address, which no host name holds and no output may show. A UTF-8
// byte-order mark at the start is not part of the first line.
std::string AddressListError(std::string_view bytes);
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The servers to ask, in list order, and the distinct texts among them: a text named on many
// lines is one target, asked once. A long list is many entries, so each is small: where its text
// lies in the bytes the list keeps, its line, and the next entry of the same text.
class TAddressList {
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    // An address of the command line (copied).
    void Add(std::string_view text);
    // A list file's lines (its UTF-8 byte-order mark skipped); `name` is how its messages name it.
    // Its bytes are at most kLargestFile (AddressListError says so of a larger one).
    void AddFile(std::string name, std::string bytes);

    std::size_t Size() const { return entries_.size(); }
    bool Empty() const { return entries_.empty(); }
    std::string_view Text(std::size_t index) const {
        const TEntry& entry = entries_[index];
        return std::string_view(PartOf(index).Bytes).substr(entry.Offset, entry.Length);
    }
    // Where the entry was read: "servers.txt, строка 3", or empty for the command line's.
    std::string Origin(std::size_t index) const;

    // The port of a text that names none: kDefaultPort until set (--game's query port).
    void SetDefaultPort(std::uint16_t port);

    // Groups the entries by text: how many distinct texts there are, each a target that the
    // batch asks once, numbered in the order they first appear.
    std::size_t Group();
    // Target `target` (below Group()'s count) as the batch asks it.
    TBatchTarget Target(std::size_t target) const;
    // The first entry of each target, and the next entry of the same text (kNone after the last).
    std::uint32_t FirstOf(std::size_t target) const {
        return firstOf_.empty() ? static_cast<std::uint32_t>(target) : firstOf_[target];
    }
    std::uint32_t NextOf(std::size_t index) const { return entries_[index].Next; }

private:
    struct TEntry {
        std::uint32_t Offset = 0;  // in its part's bytes
        std::uint32_t Length = 0;
        std::uint32_t Line = 0;
        std::uint32_t Next = kNone;
    };
    // The bytes of one list file, or of command-line addresses given one after another, and
    // the entries read from them: from First to the next part's First.
    struct TPart {
        std::string Bytes;
        std::string Name;  // the file's
        std::uint32_t First = 0;
        bool File = false;  // or the command line
    };

    const TPart& PartOf(std::size_t index) const;

    std::vector<TEntry> entries_;
    std::vector<TPart> parts_;
    std::vector<std::uint32_t> firstOf_;  // empty when each target is the entry of its number
    std::optional<TTargetRules> rules_;   // set by SetDefaultPort
};

// The largest list file: an entry's place in it is 32 bits. A source read past it (a device, a
// pipe, standard input) is read no further.
inline constexpr std::size_t kLargestFile = UINT32_MAX;
// The longest line of a list, its line end not counted: no address is near it, and a source with
// no line end at all (/dev/zero) is refused at it.
inline constexpr std::size_t kLongestLine = std::size_t{1} << 20;

// The whole contents of a file, or the reason it cannot be read: the system's, or a source larger
// than kLargestFile or with a line longer than kLongestLine (read no further, the reason naming
// the file and the line). On Windows the path is UTF-8 and opened by its wide form.
struct TFileRead {
    std::optional<std::string> Bytes;
    std::string Error;
};
TFileRead ReadWholeFile(const std::string& path);
// Standard input, to its end, by the same limits.
TFileRead ReadStandardInput();

// An address text as the batch asks it (ReadTarget with the port box's rules, whose quick way
// takes the "a.b.c.d:port" lines of a long list), at the port 27015 when none is given. ":27015"
// names no host (a bad address, not a name to look up).
inline constexpr std::uint16_t kDefaultPort = 27015;
TBatchTarget TargetOf(std::string_view addressText);
// The same by `rules` (the command line's, with another default port).
TBatchTarget TargetOf(std::string_view addressText, const TTargetRules& rules);
// The command line's rules with `port` for a text that names none.
TTargetRules CommandLineTargetRules(std::uint16_t port);
