// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/HttpReply.h"
#include "http/ServiceLog.h"
#include "http/WebConfig.h"

namespace boost::asio {
class io_context;
}

struct THttpRequestState;
struct THttpServing;
struct TLaterLink;
class TServerConnection;
class TTlsContext;

// What a path is to the server, asked when a request's headers are in.
struct THttpRoute {
    std::string_view Name = "other";  // its label in the counts; outlives the server
    bool Post = false;                // POST only, a body allowed; else GET and HEAD, no body
    std::string_view WrongMethod = "only GET and HEAD";  // the line of its 405
    bool Negotiated = false;  // its answers differ by Accept-Encoding (Vary)
};

// An answer given later, once, from any thread: the connection waits for it, suspended.
class THttpLater {
public:
    void Reply(THttpReply reply) const;

private:
    friend class TServerConnection;
    THttpLater(std::shared_ptr<TLaterLink> link, std::weak_ptr<TServerConnection> connection,
               std::uint64_t serial)
        : link_(std::move(link)), connection_(std::move(connection)), serial_(serial) {}
    std::shared_ptr<TLaterLink> link_;
    std::weak_ptr<TServerConnection> connection_;
    std::uint64_t serial_;
};

// One whole request as the event loop hands it to the handler. Its fields are the connection's
// memory, read during THttpHandler::Serve only; its answer is given at once (Reply), or after
// Defer() from any thread, through what Defer() returns.
class THttpExchange {
public:
    THttpExchange(TServerConnection& connection, const THttpRequestState& request, bool stopping,
                  std::size_t connections)
        : connection_(connection),
          request_(request),
          stopping_(stopping),
          connections_(connections) {}

    std::string_view Path() const;
    bool IsHead() const;
    // When the request came whole: its time counts from then.
    std::chrono::steady_clock::time_point Arrived() const;
    // The query's argument, percent-decoded; the first of that name.
    std::optional<std::string_view> Argument(const char* key) const;
    std::optional<std::string_view> Header(const char* key) const;
    // Whether a header's list (Accept, Accept-Encoding) names `wanted` with a weight above 0
    // ("gzip", "gzip;q=0.5", but not "gzip;q=0").
    bool Accepts(const char* header, std::string_view wanted) const;
    // Connections open now, and whether the server is shutting down.
    std::size_t Connections() const { return connections_; }
    bool Stopping() const { return stopping_; }

    void Reply(THttpReply reply) { reply_ = std::move(reply); }
    THttpLater Defer();

    // For the server: what the handler did.
    std::optional<THttpReply>& Given() { return reply_; }
    bool Deferred() const { return deferred_; }

private:
    TServerConnection& connection_;
    const THttpRequestState& request_;
    bool stopping_;
    std::size_t connections_;
    std::optional<THttpReply> reply_;
    bool deferred_ = false;
};

// What a server serves: called from its event loop, so never waiting there itself.
class THttpHandler {
public:
    virtual ~THttpHandler() = default;
    virtual THttpRoute RouteOf(std::string_view path) const = 0;
    // A whole request, past the server's own checks (framing, size, method, user).
    virtual void Serve(THttpExchange& exchange) = 0;
    // Every answer as it goes out, by its route's name and its status.
    virtual void Answered(std::string_view route, unsigned status) = 0;
    // At shutdown, once no new connection comes and the grace has passed: ends whatever waits,
    // every deferred answer given before it returns.
    virtual void EndWork() = 0;
};

struct THttpServerOptions {
    // Each "ADDRESS:PORT", "[IPv6]:PORT", or ":PORT" for every address (IPv6 and IPv4 on one
    // socket where the system has IPv6); port 0 picks a free one. Each is served.
    std::vector<std::string> Listen;
    // Serve the sockets systemd passes (socket activation) instead of Listen.
    bool SystemdSocket = false;
    // A request's head must come whole within this of its first byte (a TLS handshake too).
    std::chrono::seconds ReadHeaderTimeout{5};
    // The whole request, head and body, within this of its first byte.
    std::chrono::seconds ReadTimeout{10};
    // A connection idle before its first request or between requests is closed after this; a
    // client must also take each block of its answer within it.
    std::chrono::seconds IdleTimeout{10};
    unsigned MaxConnections = 512;
    std::string Realm;                         // of basic authentication
    std::optional<std::string> WebConfigFile;  // read again by CheckWebConfig
    // The event loop to serve on, for a caller that runs work of its own there (made by
    // THttpServer::NewLoop); none: the server makes its own. Either way the server runs it on
    // its thread and stops it at Shutdown, after EndWork; a loop serves one server, once.
    std::shared_ptr<boost::asio::io_context> Loop;
};

// The web configuration file read again and checked, ready to take effect; or why not.
struct TCheckedWebConfig {
    std::optional<std::string> Failure;
    std::optional<TWebConfig> Config;  // none: no file, nothing to change
    std::shared_ptr<TTlsContext> Tls;
};

// An HTTP/1.1 server on one event loop (Boost.Asio's io_context, on a thread of its own) that
// serves every connection; a request whose answer must wait is deferred (THttpExchange::Defer)
// and holds no thread. No client, nor a crowd of them, can hold what an honest one needs:
//
// - at most MaxConnections at once; when all are held, a newcomer from an address holding fewer
//   than the address holding the most takes the place of one of the latter's that is idle or
//   mid-head, the oldest; else the newcomer is closed (ConnectionSlots.h);
// - a request's head must come whole within ReadHeaderTimeout, the whole request within
//   ReadTimeout, and an idle connection goes after IdleTimeout;
// - requests are read strictly (RFC 9112): 16 KiB of head, 64 headers, 64 query arguments,
//   16 KiB of body, and whatever is ambiguous is refused at once (RequestHead.h), the connection
//   closed after the answer;
// - password checks run on two threads, a few at a time from one address;
// - what is turned away is counted by reason (Rejected) and logged at warn, rate-limited.
//
// The web configuration adds TLS (OpenSSL) and basic authentication.
class THttpServer {
public:
    // Listens and serves until destroyed. Throws std::runtime_error when it cannot listen, or
    // when the TLS configuration cannot be put in effect.
    THttpServer(THttpHandler& handler, THttpServerOptions options, TWebConfig web,
                TServiceLog& log);
    ~THttpServer();
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // An event loop for THttpServerOptions::Loop, made as the server makes its own: for one
    // thread, so that work posted from the loop's own thread (a deferred answer given there)
    // is queued without waking it.
    static std::shared_ptr<boost::asio::io_context> NewLoop();

    // The bound ports in Listen's order (or systemd's); Port() is the first.
    const std::vector<std::uint16_t>& Ports() const { return ports_; }
    std::uint16_t Port() const { return ports_.front(); }
    // The same as "ADDRESS:PORT" texts ("[::]:9917" for every address).
    const std::vector<std::string>& Addresses() const { return addresses_; }

    // The connections and requests turned away, by reason (THttpRefusals::kReasons), each count
    // since the start. Safe from any thread.
    std::vector<std::pair<std::string_view, std::uint64_t>> Rejected() const;

    // The web configuration file read again and checked, nothing changed yet; switching TLS on
    // or off needs a restart. Then TakeWebConfig puts it in effect for new connections.
    TCheckedWebConfig CheckWebConfig() const;
    void TakeWebConfig(TCheckedWebConfig checked);

    // Closes every listener at once, lets the requests in flight finish until `grace` has
    // passed, then ends the handler's work (EndWork), gives the answers a moment to be written,
    // and stops.
    void Shutdown(std::chrono::milliseconds grace);

private:
    THttpServerOptions options_;
    std::unique_ptr<THttpServing> serving_;
    std::vector<std::uint16_t> ports_;
    std::vector<std::string> addresses_;
    bool running_ = false;
};
