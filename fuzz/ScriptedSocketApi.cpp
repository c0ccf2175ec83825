// SPDX-License-Identifier: MIT
#include "ScriptedSocketApi.h"

#include <cstring>

#include "query/SocketApi.h"

namespace {

// The script, the place in it and the record of sends are shared by the whole socket layer and
// last from one Reset() to the next. Send() opens the script, Receive() and WaitReadable() move
// gNext through it, and gNext never passes the script's end.
std::vector<std::string> gScript;
std::size_t gNext = 0;
std::vector<std::string> gSent;
// Reset() leaves this count alone, so a handle left open by one run still shows in the next.
int gOpenHandles = 0;

// The first recorded send is what opens the script; until then Receive() has nothing and a wait
// times out.
bool Released() {
    return !gSent.empty();
}

// The size is tested first, so an empty entry is never indexed and a longer datagram that begins
// with this byte stays a datagram.
bool IsInterruption(const std::string& entry) {
    return entry.size() == 1 && entry[0] == ScriptedSocketApi::kInterruptedEntry;
}

}  // namespace

namespace ScriptedSocketApi {

// Clearing gSent also closes the script again: the new entries wait for a new Send().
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

// Each socket gets the same number, so handles can be counted but not told apart; 3 only has to
// differ from kInvalidHandle.
THandle CreateUdpSocket(TAddressFamily, bool) {
    ++gOpenHandles;
    return 3;
}

void CloseSocket(THandle) {
    --gOpenHandles;
}

bool SetNonBlocking(THandle, bool) {
    return true;
}

bool Connect(THandle, const TSocketAddr&) {
    return true;
}

std::uint16_t LocalPort(THandle) {
    return 0;
}

void Shutdown(THandle) {}

long Send(THandle, const void* data, std::size_t size, TError& error) {
    gSent.emplace_back(static_cast<const char*>(data), size);
    error = TError::None;
    return static_cast<long>(size);
}

long Receive(THandle, void* buffer, std::size_t size, int, TError& error, TArrival* arrived) {
    if (arrived != nullptr) {
        *arrived = std::chrono::steady_clock::now();
    }
    if (!Released()) {
        error = TError::WouldBlock;
        return -1;
    }
    // The end is tested before gScript[gNext] is read. It fails anew on each further call, as
    // gNext stays where it is.
    if (gNext == gScript.size()) {
        error = TError::Failed;
        return -1;
    }
    // gNext is not advanced here: WaitReadable() consumes this entry. If it were skipped, the wait
    // would never report the interruption.
    if (IsInterruption(gScript[gNext])) {
        error = TError::WouldBlock;  // left for the wait that it cuts short
        return -1;
    }
    // The entry is consumed before it is read, so a reported error is given once and the next call
    // goes on to the next entry.
    const std::string& entry = gScript[gNext++];
    // The range test relies on the three values lying side by side, 1 to 3. An empty entry fails
    // the size test and is received as a datagram of 0 bytes.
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

TWaitResult WaitReadable(THandle, int) {
    if (Released() && gNext < gScript.size() && IsInterruption(gScript[gNext])) {
        ++gNext;
        return TWaitResult::Interrupted;
    }
    // Before the request nothing is there; after it, the script, and then the failure to report.
    return Released() ? TWaitResult::Ready : TWaitResult::TimedOut;
}

TWaitResult WaitReadable(const THandle* handles, std::size_t, int timeoutMs) {
    return WaitReadable(handles[0], timeoutMs);
}

// The batch's unconnected socket is not scripted: it gets nowhere.
int PrepareBatchSocket(THandle, int, TAddressFamily) {
    return 0;
}

// Nothing is recorded in gSent, so a failed send here does not open the script.
long SendTo(THandle, const void*, std::size_t, const TSocketAddr&, TError& error) {
    error = TError::Failed;
    return -1;
}

long ReceiveFrom(THandle, void*, std::size_t, TSocketAddr& source, TError& error, TArrival*) {
    source = {};
    error = TError::WouldBlock;
    return -1;
}

long ReceiveMany(THandle handle, char* buffers, std::size_t size, TReceived* out, std::size_t count,
                 TError& error) {
    return ReceiveOneByOne(handle, buffers, size, out, count, error);
}

std::optional<TIpAddress> LookupHostName(const std::string&) {
    return std::nullopt;
}

std::optional<std::uint16_t> LookupServicePort(const std::string&) {
    return std::nullopt;
}

}  // namespace SocketApi
