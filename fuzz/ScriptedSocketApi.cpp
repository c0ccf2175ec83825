#include "ScriptedSocketApi.h"

#include <cstring>

#include "SocketApi.h"

namespace {

std::vector<std::string> gScript;
std::size_t gNext = 0;
std::vector<std::string> gSent;
int gOpenHandles = 0;

bool Released() {
    return !gSent.empty();
}

}  // namespace

namespace ScriptedSocketApi {

void Reset(std::vector<std::string> script) {
    gScript = std::move(script);
    gNext = 0;
    gSent.clear();
}

const std::vector<std::string>& Sent() {
    return gSent;
}

int OpenHandles() {
    return gOpenHandles;
}

}  // namespace ScriptedSocketApi

namespace SocketApi {

const THandle kInvalidHandle = -1;

THandle CreateUdpSocket() {
    ++gOpenHandles;
    return 3;
}

void CloseHandle(THandle) {
    --gOpenHandles;
}

bool SetNonBlocking(THandle, bool) {
    return true;
}

bool Connect(THandle, std::uint32_t, std::uint16_t) {
    return true;
}

void Shutdown(THandle) {}

long Send(THandle, const void* data, std::size_t size, TError& error) {
    gSent.emplace_back(static_cast<const char*>(data), size);
    error = TError::None;
    return static_cast<long>(size);
}

long Receive(THandle, void* buffer, std::size_t size, int, TError& error) {
    if (!Released() || gNext == gScript.size()) {
        error = TError::WouldBlock;
        return -1;
    }
    const std::string& entry = gScript[gNext++];
    if (entry.size() == 1 && entry[0] >= ScriptedSocketApi::kRefusedEntry &&
        entry[0] <= ScriptedSocketApi::kWouldBlockEntry) {
        error = entry[0] == ScriptedSocketApi::kRefusedEntry  ? TError::Refused
                : entry[0] == ScriptedSocketApi::kFailedEntry ? TError::Failed
                                                              : TError::WouldBlock;
        return -1;
    }
    // A datagram longer than the buffer is cut to it, as recv() does.
    const std::size_t taken = entry.size() < size ? entry.size() : size;
    std::memcpy(buffer, entry.data(), taken);
    error = TError::None;
    return static_cast<long>(taken);
}

bool WaitReadable(THandle, int) {
    return Released() && gNext < gScript.size();
}

std::optional<std::uint32_t> LookupHostName(const std::string&) {
    return std::nullopt;
}

std::optional<std::uint16_t> LookupServicePort(const std::string&) {
    return std::nullopt;
}

}  // namespace SocketApi
