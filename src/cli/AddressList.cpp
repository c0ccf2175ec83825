// SPDX-License-Identifier: MIT
#include "cli/AddressList.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

#include "address/HostPort.h"
#include "cli/SystemErrorText.h"
#include "query/SocketApi.h"
#include "text/ShownText.h"
#include "text/TextCodec.h"
#include "util/OpenIndex.h"

#ifdef _WIN32
#include "text/WideText.h"
#endif

namespace {

struct TFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

std::FILE* OpenForReading(const std::string& path) {
#ifdef _WIN32
    const std::wstring wide = Utf8ToWide(path);
    return ::_wfopen(wide.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

// Why a bounded read stopped: at the end, failing, or at one of the list's limits.
enum class TReadEnd { End, Failed, TooLarge, LongLine };

struct TBoundedRead {
    TReadEnd End = TReadEnd::End;
    std::size_t LongLine = 0;  // the line's number, from 1, when it is too long
};

// The most bytes a list source is read to. In a build with tests, OSTREVAN_TEST_LIST_LIMIT may
// set a smaller one: a test seam, so that an endless input is seen to stop without 4 GiB of it.
std::size_t LargestSource() {
#ifdef OSTREVAN_TEST_SEAMS
    if (const char* limit = std::getenv("OSTREVAN_TEST_LIST_LIMIT")) {
        const unsigned long long value = std::strtoull(limit, nullptr, 10);
        if (value > 0 && value < kLargestFile) {
            return static_cast<std::size_t>(value);
        }
    }
#endif
    return kLargestFile;
}

// Reads in chunks, counting: a device, a pipe or standard input can be endless, and would grow
// the list until memory runs out. A line is measured as it comes, so that /dev/zero, with no line
// end at all, stops at the first MiB.
TBoundedRead ReadAll(std::FILE* file, std::string& bytes) {
    const std::size_t largest = LargestSource();
    char chunk[64 * 1024];
    std::size_t lines = 1;
    std::size_t lineLength = 0;  // of the last line so far, its LF not counted
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (got > largest - bytes.size()) {
            return {TReadEnd::TooLarge};
        }
        for (std::string_view rest(chunk, got); !rest.empty();) {
            const std::size_t lf = rest.find('\n');
            lineLength += std::min(lf, rest.size());
            if (lineLength > kLongestLine) {
                return {TReadEnd::LongLine, lines};
            }
            if (lf == std::string_view::npos) {
                break;
            }
            ++lines;
            lineLength = 0;
            rest.remove_prefix(lf + 1);
        }
        bytes.append(chunk, got);
        if (got < sizeof chunk) {
            return {std::ferror(file) == 0 ? TReadEnd::End : TReadEnd::Failed};
        }
    }
}

// A size in the units the messages use.
std::string SizeText(std::size_t bytes) {
    constexpr std::size_t kGiB = std::size_t{1} << 30;
    if (bytes == kLargestFile) {
        return "4 ГиБ";
    }
    return bytes % kGiB == 0 ? std::to_string(bytes / kGiB) + " ГиБ"
                             : std::to_string(bytes) + " байт";
}

// The line's number of a long line, and the words for it: `name` names the source.
std::string LongLineText(const std::string& name, std::size_t line) {
    return name + ", строка " + std::to_string(line) +
           ": строка длиннее 1 МиБ, а адрес сервера не бывает таким длинным";
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The reason of `error` (an errno value taken at the failure, before anything else can change
// it), in our own words.
std::string SystemReason(int error) {
    return ": " + SystemErrorText(error);
}

// The control character that `text` starts with, named as a byte (C0 and DEL) or as a character
// (C1 and the line and paragraph separators in UTF-8); empty for any other.
std::string ControlAt(std::string_view text) {
    const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    char name[16] = "";
    if (byte(0) < 0x20 || byte(0) == 0x7F) {
        std::snprintf(name, sizeof name, "0x%02X", byte(0));
    } else if (text.size() >= 2 && byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) {
        std::snprintf(name, sizeof name, "U+%04X", byte(1));
    } else if (text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9")) {
        std::snprintf(name, sizeof name, "U+%04X", 0x2000 + byte(2) - 0x80);
    }
    return name;
}

// Whether `c` can start a control character that ControlAt names: a C0 byte, DEL, or the lead
// byte of C1 and of the line and paragraph separators.
bool MayStartControl(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == 0xC2 || c == 0xE2;
}

// Whether a control character can be in an address of `text`: any byte that can start one,
// other than a line's end, LF or CR LF.
bool MayHoldControl(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!MayStartControl(c)) {
            continue;
        }
        if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            continue;
        }
        return true;
    }
    return false;
}

// The first line of `text` that is longer than kLongestLine or no UTF-8, as "строка N: ...";
// empty when there is none. A list in Windows-1251 would otherwise be read as host names that
// no look-up finds, and shown as letters of another alphabet.
std::string LineError(std::string_view text) {
    const bool utf8 = IsValidUtf8(text);
    std::size_t number = 1;
    for (std::size_t start = 0; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        if (line.size() > kLongestLine) {
            return "строка " + std::to_string(number) + ": строка длиннее 1 МиБ";
        }
        if (!utf8 && !IsValidUtf8(line)) {
            return "строка " + std::to_string(number) +
                   ": текст не в UTF-8, а список читается в UTF-8 (перекодируйте его, например: "
                   "iconv -f CP1251 -t UTF-8)";
        }
        start = end + 1;
    }
    return {};
}

}  // namespace

void ForEachAddressLine(std::string_view bytes,
                        const std::function<void(std::string_view text, std::size_t line)>& line) {
    std::size_t start = 0;
    for (std::size_t number = 1; start < bytes.size(); ++number) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        const std::string_view text = bytes.substr(start, end - start);
        const std::string_view address = Trimmed(text.substr(0, text.find('#')));
        if (!address.empty()) {
            line(address, number);
        }
        start = end + 1;
    }
}

std::string AddressListError(std::string_view bytes) {
    const auto lineOf = [bytes](std::size_t offset) {
        return "строка " +
               std::to_string(1 + std::count(bytes.begin(), bytes.begin() + offset, '\n')) + ": ";
    };
    // A list saved as UTF-16 (Windows' Notepad calls it "Unicode"): by its byte-order mark, or by
    // the zero half of its first character.
    const std::string_view encoding =
        bytes.starts_with("\xFF\xFE") || (bytes.size() >= 2 && bytes[0] != 0 && bytes[1] == 0)
            ? "UTF-16LE"
        : bytes.starts_with("\xFE\xFF") || (bytes.size() >= 2 && bytes[0] == 0 && bytes[1] != 0)
            ? "UTF-16BE"
            : "";
    if (!encoding.empty()) {
        return lineOf(0) + "файл в кодировке " + std::string(encoding) +
               ", а список читается в UTF-8 (перекодируйте его: iconv -f UTF-16 -t UTF-8)";
    }
    if (bytes.size() > kLargestFile) {
        return "файл больше 4 ГиБ: разделите список на части";
    }
    if (const std::size_t nul = bytes.find('\0'); nul != std::string_view::npos) {
        return lineOf(nul) + "нулевой байт (NUL): список должен быть текстом в UTF-8";
    }
    const std::string_view text =
        bytes.starts_with(kUtf8ByteOrderMark) ? bytes.substr(kUtf8ByteOrderMark.size()) : bytes;
    if (std::string error = LineError(text); !error.empty()) {
        return error;
    }
    if (!MayHoldControl(text)) {
        return {};  // the common list, told in one pass over its bytes
    }
    std::string error;
    ForEachAddressLine(text, [&](std::string_view address, std::size_t line) {
        for (std::size_t i = 0; i < address.size() && error.empty(); ++i) {
            if (!MayStartControl(static_cast<unsigned char>(address[i]))) {
                continue;  // the common case
            }
            if (const std::string code = ControlAt(address.substr(i)); !code.empty()) {
                error =
                    "строка " + std::to_string(line) + ": управляющий символ " + code + " в адресе";
            }
        }
    });
    return error;
}

void TAddressList::Add(std::string_view text) {
    if (parts_.empty() || parts_.back().File) {
        parts_.push_back({{}, {}, static_cast<std::uint32_t>(entries_.size()), false});
    }
    std::string& bytes = parts_.back().Bytes;
    const std::string_view address = Trimmed(text);
    entries_.push_back(
        {static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(address.size())});
    bytes.append(address);
}

void TAddressList::AddFile(std::string name, std::string bytes) {
    const auto first = static_cast<std::uint32_t>(entries_.size());
    const TPart& part = parts_.emplace_back(TPart{std::move(bytes), std::move(name), first, true});
    std::string_view kept = part.Bytes;
    if (kept.starts_with(kUtf8ByteOrderMark)) {
        kept.remove_prefix(kUtf8ByteOrderMark.size());  // no part of the first host name
    }
    // At most one entry a line: the array is made once, at its size.
    entries_.reserve(entries_.size() + 1 +
                     static_cast<std::size_t>(std::count(kept.begin(), kept.end(), '\n')));
    const char* const start = part.Bytes.data();
    ForEachAddressLine(kept, [&](std::string_view text, std::size_t line) {
        entries_.push_back({static_cast<std::uint32_t>(text.data() - start),
                            static_cast<std::uint32_t>(text.size()),
                            static_cast<std::uint32_t>(line)});
    });
}

const TAddressList::TPart& TAddressList::PartOf(std::size_t index) const {
    if (parts_.size() == 1) {
        return parts_.front();
    }
    // The last part that starts at or before the entry.
    const auto after =
        std::upper_bound(parts_.begin(), parts_.end(), index,
                         [](std::size_t entry, const TPart& part) { return entry < part.First; });
    return *(after - 1);
}

std::string TAddressList::Origin(std::size_t index) const {
    const TPart& part = PartOf(index);
    if (!part.File) {
        return {};
    }
    return part.Name + ", строка " + std::to_string(entries_[index].Line);
}

std::size_t TAddressList::Group() {
    firstOf_.clear();
    firstOf_.reserve(entries_.size());
    std::vector<std::uint32_t> lastOf;  // each target's last entry so far
    const auto textOf = [this](std::uint32_t target) { return Text(firstOf_[target]); };
    TOpenIndex<decltype(textOf), std::hash<std::string_view>> seen(textOf);
    seen.Reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto index = static_cast<std::uint32_t>(i);
        const auto target = static_cast<std::uint32_t>(firstOf_.size());
        firstOf_.push_back(index);
        const std::uint32_t known = seen.Insert(target);
        if (known == seen.kNone) {
            lastOf.push_back(index);
        } else {
            firstOf_.pop_back();
            entries_[lastOf[known]].Next = index;
            lastOf[known] = index;
        }
    }
    const std::size_t targets = firstOf_.size();
    if (targets == entries_.size()) {
        // No text twice (the common list): target and entry are one number, and no table is kept.
        firstOf_ = {};
    }
    return targets;
}

void TAddressList::SetDefaultPort(std::uint16_t port) {
    rules_ = CommandLineTargetRules(port);
}

TBatchTarget TAddressList::Target(std::size_t target) const {
    return rules_ ? TargetOf(Text(FirstOf(target)), *rules_) : TargetOf(Text(FirstOf(target)));
}

namespace {

// The whole of `file`, as ReadWholeFile and ReadStandardInput give it; `name` names the source
// in the messages, and `failed` says what went wrong in the system's reading.
TFileRead ReadSource(std::FILE* file, const std::string& name, const std::string& failed) {
    TFileRead read;
    std::string bytes;
    const TBoundedRead bounded = ReadAll(file, bytes);
    switch (bounded.End) {
        case TReadEnd::End:
            read.Bytes = std::move(bytes);
            break;
        case TReadEnd::Failed:
            read.Error = failed + SystemReason(errno);
            break;
        case TReadEnd::TooLarge:
            read.Error = name + " больше " + SizeText(LargestSource()) +
                         ": чтение остановлено, разделите список на части";
            break;
        case TReadEnd::LongLine:
            read.Error = LongLineText(name, bounded.LongLine);
            break;
    }
    return read;
}

}  // namespace

TFileRead ReadStandardInput() {
    return ReadSource(stdin, "стандартный ввод", "стандартный ввод не прочитан");
}

TFileRead ReadWholeFile(const std::string& path) {
    const TFile file(OpenForReading(path));
    if (!file) {
        const std::string reason = SystemReason(errno);  // before anything else can change errno
        TFileRead read;
        read.Error = "файл " + ShownText(path) + " не открыт" + reason;
        return read;
    }
    return ReadSource(file.get(), "файл " + ShownText(path),
                      "файл " + ShownText(path) + " не прочитан");
}

TTargetRules CommandLineTargetRules(std::uint16_t port) {
    TTargetRules commandLine = CommandLineRules(&SocketApi::LookupServicePort);
    commandLine.DefaultPort = port;
    return commandLine;
}

TBatchTarget TargetOf(std::string_view addressText) {
    static const TTargetRules rules = CommandLineTargetRules(kDefaultPort);
    return TargetOf(addressText, rules);
}

TBatchTarget TargetOf(std::string_view addressText, const TTargetRules& rules) {
    // Moved, not copied through TBatchTarget::Of: a long list is read line by line here.
    TTargetReading reading = ReadTarget(addressText, rules);
    return {std::move(reading.Host), reading.Port, reading.Fault};
}
