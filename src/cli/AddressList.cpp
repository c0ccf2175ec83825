// SPDX-License-Identifier: MIT
#include "AddressList.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "HostPort.h"
#include "ShownText.h"
#include "SocketApi.h"

#ifdef _WIN32
#include "WideText.h"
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

bool ReadAll(std::FILE* file, std::string& bytes) {
    char chunk[64 * 1024];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        bytes.append(chunk, got);
        if (got < sizeof chunk) {
            return std::ferror(file) == 0;
        }
    }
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

// The system's reason, in brackets: its words are not ours to translate.
std::string SystemReason() {
    return std::string(" (") + std::strerror(errno) + ")";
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

void TAddressList::Add(std::string_view text) {
    entries_.push_back({Trimmed(bytes_.emplace_back(text))});
}

void TAddressList::AddFile(std::string name, std::string bytes) {
    names_.push_back(std::move(name));
    const auto file = static_cast<std::uint32_t>(names_.size());
    ForEachAddressLine(bytes_.emplace_back(std::move(bytes)),
                       [&](std::string_view text, std::size_t line) {
                           entries_.push_back({text, file, static_cast<std::uint32_t>(line)});
                       });
}

std::string TAddressList::Origin(std::size_t index) const {
    const TEntry& entry = entries_[index];
    if (entry.File == 0) {
        return {};
    }
    return names_[entry.File - 1] + ", строка " + std::to_string(entry.Line);
}

std::vector<TBatchTarget> TAddressList::Targets() {
    std::vector<TBatchTarget> targets;
    std::unordered_map<std::string_view, std::uint32_t> targetOf;
    std::vector<std::uint32_t> lastOf;
    targetOf.reserve(entries_.size());
    firstOf_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto index = static_cast<std::uint32_t>(i);
        const auto [found, added] =
            targetOf.emplace(entries_[i].Text, static_cast<std::uint32_t>(targets.size()));
        if (added) {
            targets.push_back(TargetOf(entries_[i].Text));
            firstOf_.push_back(index);
            lastOf.push_back(index);
        } else {
            entries_[lastOf[found->second]].Next = index;
            lastOf[found->second] = index;
        }
    }
    return targets;
}

TFileRead ReadStandardInput() {
    TFileRead read;
    std::string bytes;
    if (!ReadAll(stdin, bytes)) {
        read.Error = "стандартный ввод не прочитан" + SystemReason();
        return read;
    }
    read.Bytes = std::move(bytes);
    return read;
}

TFileRead ReadWholeFile(const std::string& path) {
    TFileRead read;
    std::string bytes;
    const TFile file(OpenForReading(path));
    if (!file) {
        read.Error = "файл " + ShownText(path) + " не открыт" + SystemReason();
        return read;
    }
    if (!ReadAll(file.get(), bytes)) {
        read.Error = "файл " + ShownText(path) + " не прочитан" + SystemReason();
        return read;
    }
    read.Bytes = std::move(bytes);
    return read;
}

TBatchTarget TargetOf(std::string_view addressText) {
    TTargetRules rules = CommandLineRules(&SocketApi::LookupServicePort);
    rules.DefaultPort = kDefaultPort;
    return TBatchTarget::Of(ReadTarget(addressText, rules));
}
