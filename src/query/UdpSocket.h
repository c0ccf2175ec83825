// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "address/AddressErrors.h"
#include "address/NetAddress.h"
#include "query/SocketApi.h"

enum TSocketBlockMode { bmBlocking = 0, bmNonBlocking = 1 };

// The window's UDP socket: one datagram socket, connected to RemoteHost:RemotePort, so that only
// datagrams from that address and port are ever received. Errors of the socket layer never throw;
// they leave the socket closed or unconnected and show in LastError(). The only exceptions come
// from the port text (EConvertError, EPortRangeError), out of Open().
class TUdpSocket {
public:
    TUdpSocket();
    ~TUdpSocket();
    TUdpSocket(const TUdpSocket&) = delete;
    TUdpSocket& operator=(const TUdpSocket&) = delete;

    bool Active() const { return handle_ != SocketApi::kInvalidHandle; }
    void SetActive(bool active);
    bool Connected() const { return connected_; }

    TSocketBlockMode BlockMode() const { return blockMode_; }
    void SetBlockMode(TSocketBlockMode mode);

    // Host and port as typed (8-bit text). A changed text closes the socket; the next Open()
    // connects to the new address.
    const std::string& RemoteHost() const { return remoteHost_; }
    void SetRemoteHost(const std::string& host);
    const std::string& RemotePort() const { return remotePort_; }
    void SetRemotePort(const std::string& port);

    // Creates the socket if there is none and connects it if it is not connected yet (an IPv6
    // address makes it anew in its family). A host that gives no usable address leaves the
    // socket unconnected.
    void Open();
    void Close();

    long SendBuf(const void* data, std::size_t size);
    // `arrived`, when given, is set to when the datagram came (SocketApi::TArrival).
    long ReceiveBuf(void* buffer, std::size_t size, int flags = 0,
                    SocketApi::TArrival* arrived = nullptr);
    // Ready, timed out, or interrupted by a signal (the caller waits again for what is left).
    SocketApi::TWaitResult WaitForData(int timeoutMs);
    SocketApi::TError LastError() const { return lastError_; }
    TAddressError AddressError() const { return addressError_; }

    // The address the socket is connected to, as "a.b.c.d:port" or "[v6]:port"; empty while
    // unconnected.
    std::string ConnectedAddressText() const;

    // Host text to address, by ReadHostText's rules: a number form is read, a name is looked up.
    // None when that gives no address a datagram can go to (`why` says which).
    std::optional<TIpAddress> ResolveHost(const std::string& host,
                                          TAddressError* why = nullptr) const;
    // Port text to number by the port box's rules (ReadPort, TPortForm::Box): a service name,
    // else an integer text; throws EConvertError or EPortRangeError, the window's boxes.
    std::uint16_t LookupPort(const std::string& port) const;
    // Both; none when the host gives no address a datagram can be sent to (`why` says which).
    std::optional<TSocketAddr> GetSocketAddr(const std::string& host, const std::string& port,
                                             TAddressError* why = nullptr) const;

    void SetHostLookup(THostLookup lookup) { hostLookup_ = std::move(lookup); }

private:
    SocketApi::THandle handle_ = SocketApi::kInvalidHandle;
    bool connected_ = false;
    TSocketBlockMode blockMode_ = bmBlocking;
    std::string remoteHost_;
    std::string remotePort_;
    TSocketAddr connectedTo_;
    TAddressFamily family_ = TAddressFamily::IPv4;  // of the socket it makes
    SocketApi::TError lastError_ = SocketApi::TError::None;
    TAddressError addressError_ = TAddressError::None;
    THostLookup hostLookup_;
};
