// SPDX-License-Identifier: MIT
// The two kinds of connection: plain TCP, and TLS over it (Boost.Asio's ssl stream over
// OpenSSL), which first tells a TLS client from one that speaks plain HTTP to it.
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include <array>

#include "http/ServerConnection.h"

namespace asio = boost::asio;
using boost::asio::ip::tcp;

namespace {

using TClock = std::chrono::steady_clock;

// An upper bound, not an amount waited for: the first read ends with whatever has arrived, even a
// single byte, which is enough to tell the two kinds of client apart.
constexpr std::size_t kFirstRead = 16 * 1024;
constexpr unsigned char kTlsHandshakeRecord = 0x16;
// The Content-Length counts the last line with its newline, 47 + 1 = 48, so a change to that text
// must change the number too.
constexpr std::string_view kPlainToTls =
    "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\nContent-Length: 48\r\n\r\n"
    "Client sent an HTTP request to an HTTPS server.\n";

class TPlainConnection final : public TServerConnection {
public:
    TPlainConnection(THttpServing& serving, tcp::socket socket, std::string address,
                     std::string remote)
        : TServerConnection(serving, std::move(address), std::move(remote)),
          socket_(std::move(socket)) {}

    void Start() override { ReadRequest(); }

private:
    void ReadSome(asio::mutable_buffer into, TDone done) override {
        socket_.async_read_some(into, std::move(done));
    }
    // The composed write ends only when both buffers are sent or an error stops it, so `done` runs
    // once with the total of the two. The buffers only point at the caller's bytes, which must
    // stay unchanged until then.
    void Write(asio::const_buffer first, asio::const_buffer second, TDone done) override {
        asio::async_write(socket_, std::array<asio::const_buffer, 2>{first, second},
                          std::move(done));
    }
    // Only the sending half is shut, so the reads that follow in Discard still work. An error is
    // ignored because the client may already be gone.
    void ShutdownSend() override {
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
    }
    // Closing ends any read or write still pending with an error; its handler still runs, which is
    // why handlers ask Closed() first.
    void CloseSocket() override {
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

    tcp::socket socket_;
};

class TTlsConnection final : public TServerConnection {
public:
    TTlsConnection(THttpServing& serving, tcp::socket socket, std::shared_ptr<TTlsContext> tls,
                   std::string address, std::string remote)
        : TServerConnection(serving, std::move(address), std::move(remote)),
          tls_(std::move(tls)),
          stream_(std::move(socket), tls_->Context()) {}

    // The first bytes read as they are: a TLS client's begin with a handshake record, and the
    // handshake goes on from them; anything else is answered in plain text.
    void Start() override {
        // This one deadline spans the first read and the whole handshake: FirstBytes does not
        // renew it for a TLS client, so a slow one gains no time by sending a single byte.
        SetPhase(TPhase::Handshake, TClock::now() + serving_.Options.ReadHeaderTimeout);
        stream_.next_layer().async_read_some(
            buffer_.prepare(kFirstRead),
            [self = Self()](const boost::system::error_code& error, std::size_t got) {
                if (self->Closed()) {
                    return;
                }
                if (error) {
                    self->Close();
                    return;
                }
                // The bytes lie in prepared space until committed; before this, data() would not
                // show them to FirstBytes.
                self->buffer_.commit(got);
                self->FirstBytes();
            });
    }

private:
    // Handlers hold this pointer so that the connection, with its buffers and stream, outlives the
    // operation. It needs an owning shared_ptr, so it cannot be used in the constructor, and the
    // reads begin in Start.
    std::shared_ptr<TTlsConnection> Self() {
        return std::static_pointer_cast<TTlsConnection>(shared_from_this());
    }

    void FirstBytes() {
        // There is a byte to look at: a read into a non-empty buffer that ends without error has
        // brought at least one.
        const auto* first = static_cast<const unsigned char*>(buffer_.data().data());
        if (*first != kTlsHandshakeRecord) {
            serving_.Refusals.Count("plain_http", Remote(), "plain HTTP sent to the TLS port");
            raw_ = true;
            SetPhase(TPhase::Writing, TClock::now() + serving_.Options.IdleTimeout);
            // Written to the TCP layer directly, because Write goes through the TLS stream, which
            // has had no handshake. The text is a constant, so it outlasts the write.
            asio::async_write(stream_.next_layer(), asio::buffer(kPlainToTls),
                              [self = Self()](const boost::system::error_code& error, std::size_t) {
                                  if (!self->Closed()) {
                                      // Linger, not Close, after a sent answer: the rest of the
                                      // client's request may still be arriving.
                                      error ? self->Close() : self->Linger();
                                  }
                              });
            return;
        }
        // The bytes already taken off the socket are handed over here, since the TLS stream could
        // not read them from it again. `used` returns how many the handshake took.
        stream_.async_handshake(
            asio::ssl::stream_base::server, buffer_.data(),
            [self = Self()](const boost::system::error_code& error, std::size_t used) {
                self->Handshaken(error, used);
            });
    }

    void Handshaken(const boost::system::error_code& error, std::size_t used) {
        if (Closed()) {
            return;
        }
        if (error) {
            serving_.Refusals.Count("tls_handshake", Remote(), error.message());
            Close();
            return;
        }
        // The first read went into the same buffer, so without this the handshake's bytes would
        // still stand at its front when ReadRequest runs.
        buffer_.consume(used);
        // A returned text is the reason for refusal, and none lets the client in. It is asked
        // after the handshake and before ReadRequest, so a refused client gets a closed connection
        // and no HTTP answer.
        if (const std::optional<std::string> refused = tls_->RefusePeer(stream_.native_handle())) {
            serving_.Refusals.Count("tls_handshake", Remote(), *refused);
            Close();
            return;
        }
        ReadRequest();
    }

    void ReadSome(asio::mutable_buffer into, TDone done) override {
        if (raw_) {
            stream_.next_layer().async_read_some(into, std::move(done));
        } else {
            stream_.async_read_some(into, std::move(done));
        }
    }
    void Write(asio::const_buffer first, asio::const_buffer second, TDone done) override {
        asio::async_write(stream_, std::array<asio::const_buffer, 2>{first, second},
                          std::move(done));
    }
    // Past the last answer only the TCP side is shut: the connection closes after it, and a
    // TLS shutdown would wait for the client's part.
    void ShutdownSend() override {
        // Set before the reads of Discard, which then take the TCP bytes undecrypted; they are
        // dropped, so their content does not matter.
        raw_ = true;
        boost::system::error_code ignored;
        stream_.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
    }
    void CloseSocket() override {
        boost::system::error_code ignored;
        stream_.next_layer().close(ignored);
    }

    // Members are built in the order declared and destroyed in reverse, so this must stay above
    // `stream_`.
    std::shared_ptr<TTlsContext> tls_;  // outlives the stream, which uses its context
    asio::ssl::stream<tcp::socket> stream_;
    bool raw_ = false;  // reading the TCP side as it is: plain HTTP, or past the last answer
};

}  // namespace

// The connection comes back idle, and nothing is read until Start is called. It must be made as a
// shared_ptr, because its handlers call shared_from_this.
std::shared_ptr<TServerConnection> MakePlainConnection(THttpServing& serving, tcp::socket socket,
                                                       std::string address, std::string remote) {
    return std::make_shared<TPlainConnection>(serving, std::move(socket), std::move(address),
                                              std::move(remote));
}

std::shared_ptr<TServerConnection> MakeTlsConnection(THttpServing& serving, tcp::socket socket,
                                                     std::shared_ptr<TTlsContext> tls,
                                                     std::string address, std::string remote) {
    return std::make_shared<TTlsConnection>(serving, std::move(socket), std::move(tls),
                                            std::move(address), std::move(remote));
}
