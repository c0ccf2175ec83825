// SPDX-License-Identifier: MIT
#include "query/UdpSocket.h"

#include "address/HostPort.h"
#include "query/QueryErrors.h"

namespace {

// The port text as an error message quotes it. A pasted page of text would make a useless box and
// a NUL would end the message early, so a long text is cut after kShownBytes (at a character
// boundary) and marked with "...", and control characters show as "?". Both marks are ASCII, so
// the message reads right in whatever 8-bit code page the port text came in.
std::string PortTextForMessage(const std::string& port) {
    constexpr std::size_t kShownBytes = 64;
    std::string shown;
    for (const char c : port) {
        const auto byte = static_cast<unsigned char>(c);
        // The cut waits for a byte that is not a UTF-8 continuation byte (10xxxxxx). When a
        // two-byte letter starts at byte 64, its second byte is still added, so 65 bytes stand
        // before the dots. A text of exactly 64 bytes gets no dots.
        if (shown.size() >= kShownBytes && (byte & 0xC0) != 0x80) {
            shown += "...";
            break;
        }
        shown += byte < 0x20 ? '?' : c;
    }
    return shown;
}

}  // namespace

// This look-up is the default until SetHostLookup replaces it; with an empty function, ResolveHost
// looks up no names.
TUdpSocket::TUdpSocket() : hostLookup_(&SocketApi::LookupHostName) {}

TUdpSocket::~TUdpSocket() {
    Close();
}

void TUdpSocket::SetActive(bool active) {
    if (active) {
        Open();
    } else {
        Close();
    }
}

// The mode is applied only when Open() makes a handle, so a socket in the old mode has to go
// first.
void TUdpSocket::SetBlockMode(TSocketBlockMode mode) {
    if (mode != blockMode_) {
        Close();
        blockMode_ = mode;
    }
}

void TUdpSocket::SetRemoteHost(const std::string& host) {
    if (host != remoteHost_) {
        Close();
        remoteHost_ = host;
    }
}

void TUdpSocket::SetRemotePort(const std::string& port) {
    if (port != remotePort_) {
        Close();
        remotePort_ = port;
    }
}

// Works in two steps, handle and then connection, and skips whichever is already done, so a call
// after a failed connect retries only the connect.
void TUdpSocket::Open() {
    if (!Active()) {
        handle_ = SocketApi::CreateUdpSocket(family_);
        if (!Active()) {
            lastError_ = SocketApi::TError::Failed;
            return;
        }
        if (blockMode_ == bmNonBlocking && !SocketApi::SetNonBlocking(handle_, true)) {
            // A blocking socket would hang the window on the first receive.
            Close();
            lastError_ = SocketApi::TError::Failed;
            return;
        }
    }
    if (connected_) {
        return;
    }
    // A bad port text throws from here, which leaves the new handle open but unconnected.
    const auto address = GetSocketAddr(remoteHost_, remotePort_, &addressError_);
    // A socket's family is fixed at creation. The new family is kept in family_, so the next
    // Open() starts with it, and an address of the other family switches it back.
    if (address && address->Host.Family() != family_) {
        SocketApi::CloseSocket(handle_);
        family_ = address->Host.Family();
        handle_ = SocketApi::CreateUdpSocket(family_);
        if (!Active() ||
            (blockMode_ == bmNonBlocking && !SocketApi::SetNonBlocking(handle_, true))) {
            Close();
            lastError_ = SocketApi::TError::Failed;
            return;
        }
    }
    if (address && SocketApi::Connect(handle_, *address)) {
        connected_ = true;
        connectedTo_ = *address;
        lastError_ = SocketApi::TError::None;
    } else {
        // The handle stays open here: Active() is true while Connected() is false.
        lastError_ = SocketApi::TError::Failed;
    }
}

// Can be called in any state, also twice. Shutdown needs the live handle, so it comes before
// CloseSocket. lastError_ is left alone, so an earlier error can still be read.
void TUdpSocket::Close() {
    if (connected_) {
        SocketApi::Shutdown(handle_);
        connected_ = false;
    }
    if (Active()) {
        SocketApi::CloseSocket(handle_);
        handle_ = SocketApi::kInvalidHandle;
    }
}

long TUdpSocket::SendBuf(const void* data, std::size_t size) {
    if (!connected_) {
        lastError_ = SocketApi::TError::Failed;
        return -1;
    }
    return SocketApi::Send(handle_, data, size, lastError_);
}

long TUdpSocket::ReceiveBuf(void* buffer, std::size_t size, int flags,
                            SocketApi::TArrival* arrived) {
    if (!connected_) {
        lastError_ = SocketApi::TError::Failed;
        return -1;
    }
    return SocketApi::Receive(handle_, buffer, size, flags, lastError_, arrived);
}

// With no socket this returns at once, without waiting out timeoutMs. An open but unconnected
// socket is still waited on.
SocketApi::TWaitResult TUdpSocket::WaitForData(int timeoutMs) {
    if (!Active()) {
        return SocketApi::TWaitResult::TimedOut;
    }
    return SocketApi::WaitReadable(handle_, timeoutMs);
}

std::string TUdpSocket::ConnectedAddressText() const {
    if (!connected_) {
        return {};
    }
    return FormatSocketAddr(connectedTo_);
}

std::optional<TIpAddress> TUdpSocket::ResolveHost(const std::string& host,
                                                  TAddressError* why) const {
    const THostReading reading = ReadHostText(host);
    std::optional<TIpAddress> address = reading.Address;
    // Only text read as a name is looked up; a number form that gave no address is not tried as a
    // name.
    if (reading.Kind == THostKind::Name && hostLookup_) {
        address = hostLookup_(host);
    }
    if (address && address->IsQueryable()) {
        return address;
    }
    // Written only on failure: a name without an address is HostNotFound, everything else
    // NotQueryable.
    if (why != nullptr) {
        *why = reading.Kind == THostKind::Name && !address ? TAddressError::HostNotFound
                                                           : TAddressError::NotQueryable;
    }
    return std::nullopt;
}

std::uint16_t TUdpSocket::LookupPort(const std::string& port) const {
    const TPortReading reading = ReadPort(port, TPortForm::Box, &SocketApi::LookupServicePort);
    if (reading.Fault == TAddressFault::BadPort) {
        throw EConvertError("''" + PortTextForMessage(port) + "'' is not a valid integer value");
    }
    if (reading.Fault == TAddressFault::PortRange) {
        throw EPortRangeError("Недопустимый номер порта: " + PortTextForMessage(port) +
                              " (допустимо от 0 до 65535)");
    }
    // Port 0 passes here as a valid number; GetSocketAddr is what turns it down.
    return reading.Port;
}

std::optional<TSocketAddr> TUdpSocket::GetSocketAddr(const std::string& host,
                                                     const std::string& port,
                                                     TAddressError* why) const {
    TAddressError ignored = TAddressError::None;
    TAddressError& error = why != nullptr ? *why : ignored;
    // ResolveHost writes no reason on success, so an old one must be cleared first.
    error = TAddressError::None;
    // The port first: a bad port text is an error for the user, whatever the host.
    const std::uint16_t portNumber = LookupPort(port);
    const auto address = ResolveHost(host, &error);
    // Port 0 reaches nobody.
    if (!address || portNumber == 0) {
        // If the host failed too, ResolveHost's reason stands: an unknown name with port 0 still
        // reports HostNotFound.
        if (address) {
            error = TAddressError::NotQueryable;
        }
        return std::nullopt;
    }
    return TSocketAddr{*address, portNumber};
}
