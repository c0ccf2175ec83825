// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QueryBatch.h"

// The servers to ask, as given on the command line and in list files.

struct TListEntry {
    std::string Text;                   // the address text, without the blanks around it
    const std::string* File = nullptr;  // the list file's name as shown, for a file's line
    std::size_t Line = 0;
};

// Where an entry was read: "servers.txt, строка 3", or empty for the command line's.
std::string OriginOf(const TListEntry& entry);

// The address lines of a list file's bytes, `fileName` naming it (it must outlive the entries):
// lines end in LF or CR LF; a "#" starts a comment that runs to the line's end; lines left blank
// are dropped. A long list is many entries: each keeps its text and its line number only.
std::vector<TListEntry> AddressLines(const std::string& bytes, const std::string& fileName);

// The whole contents of a file, or the reason it cannot be read. On Windows the path is UTF-8
// and opened by its wide form.
struct TFileRead {
    std::optional<std::string> Bytes;
    std::string Error;
};
TFileRead ReadWholeFile(const std::string& path);
// Standard input, to its end.
TFileRead ReadStandardInput();

// The text without the blanks (spaces, tabs, line ends) around it.
std::string WithoutBlanks(std::string_view text);

// An address text as the batch asks it: host and port text, the port 27015 when none is given.
// ":27015" names no host (an empty address).
inline constexpr const char* kDefaultPortText = "27015";
TBatchTarget TargetOf(const std::string& addressText);
