// SPDX-License-Identifier: MIT
#include "AddressList.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "AddressText.h"
#include "ShownText.h"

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

std::string WithoutBlanks(std::string_view text) {
    return std::string(Trimmed(text));
}

std::string OriginOf(const TListEntry& entry) {
    if (!entry.File) {
        return {};
    }
    return *entry.File + ", строка " + std::to_string(entry.Line);
}

std::vector<TListEntry> AddressLines(const std::string& bytes, const std::string& fileName) {
    std::vector<TListEntry> lines;
    std::size_t start = 0;
    for (std::size_t number = 1; start < bytes.size(); ++number) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        std::string_view line(bytes.data() + start, end - start);
        line = Trimmed(line.substr(0, line.find('#')));
        if (!line.empty()) {
            lines.push_back({std::string(line), &fileName, number});
        }
        start = end + 1;
    }
    return lines;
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

TBatchTarget TargetOf(const std::string& addressText) {
    const std::string_view text = Trimmed(addressText);
    if (text.starts_with(':')) {
        return {std::string(), std::string(text.substr(1))};
    }
    THostPortText split = SplitAddressText(text);
    return {std::move(split.Host), split.Port.value_or(kDefaultPortText)};
}
