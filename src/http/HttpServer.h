// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/HttpReply.h"
#include "http/RequestGuard.h"
#include "http/ServiceLog.h"
#include "http/TlsCredentials.h"
#include "http/WebConfig.h"

struct MHD_Connection;
struct MHD_Daemon;
struct THttpRequestState;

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
    friend class THttpExchange;
    THttpLater(MHD_Connection* connection, THttpRequestState* request)
        : connection_(connection), request_(request) {}
    MHD_Connection* connection_;
    THttpRequestState* request_;
};

// One whole request as the event loop hands it to the handler. Its fields are the connection's
// memory, read during THttpHandler::Serve only; its answer is given at once (Reply), or after
// Defer() from any thread, through what Defer() returns.
class THttpExchange {
public:
    THttpExchange(MHD_Connection* connection, THttpRequestState& request, bool stopping,
                  std::size_t connections)
        : connection_(connection),
          request_(request),
          stopping_(stopping),
          connections_(connections) {}

    std::string_view Path() const;
    bool IsHead() const;
    // When the request came whole: its time counts from then.
    std::chrono::steady_clock::time_point Arrived() const;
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
    MHD_Connection* connection_;
    THttpRequestState& request_;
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
    std::string Listen;  // "ADDRESS:PORT", "[IPv6]:PORT"; port 0 picks a free one
    // A connection that has not sent a whole request within this is closed.
    std::chrono::seconds ReadTimeout{10};
    unsigned MaxConnections = 512;             // half of them at most from one address
    std::string Realm;                         // of basic authentication
    std::optional<std::string> WebConfigFile;  // read again by CheckWebConfig
};

// The web configuration file read again and checked, ready to take effect; or why not.
struct TCheckedWebConfig {
    std::optional<std::string> Failure;
    std::optional<TWebConfig> Config;  // none: no file, nothing to change
    std::shared_ptr<TTlsCredentials> Credentials;
};

// An HTTP server over libmicrohttpd's event loop: one thread polls every connection (epoll),
// and a request whose answer must wait is suspended (THttpExchange::Defer), so that a waiting
// connection holds no thread and no client can hold one for long:
//
// - at most MaxConnections at once, half of them from one address; past them a new connection
//   is closed at once, and those already open keep being served;
// - a connection that has not sent a whole request within ReadTimeout of its start, or of its
//   previous answer, is closed, also one that sends a byte now and then (TRequestGuard);
// - 16 KiB for the request line and headers, at most 64 headers, 16 KiB of body;
// - two password checks at once.
//
// The web configuration adds TLS and basic authentication.
class THttpServer {
public:
    // Listens and serves until destroyed. Throws std::runtime_error when it cannot listen, or
    // when the TLS certificate and key are no pair.
    THttpServer(THttpHandler& handler, THttpServerOptions options, TWebConfig web,
                TServiceLog& log);
    ~THttpServer();
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    std::uint16_t Port() const { return port_; }
    TRequestGuard& Guard() { return guard_; }

    // The web configuration file read again and checked, nothing changed yet; switching TLS on
    // or off needs a restart. Then TakeWebConfig puts it in effect.
    TCheckedWebConfig CheckWebConfig() const;
    void TakeWebConfig(TCheckedWebConfig checked);

    // Stops accepting connections, lets the answers in flight finish until `grace` has passed,
    // then ends the handler's work (EndWork) and closes what is left.
    void Shutdown(std::chrono::milliseconds grace);

    static constexpr std::size_t kMaxRequestBytes = 16 * 1024;
    static constexpr std::size_t kMaxBodyBytes = 16 * 1024;
    static constexpr unsigned kMaxHeaders = 64;

    // What the request callbacks share; public for the callbacks in the .cpp only.
    struct TShared;

private:
    // Binds the listening socket; returns its address family.
    int Listen(const std::string& listen);
    void StartDaemon(int family, bool tls);

    THttpServerOptions options_;
    TRequestGuard guard_;  // outlives the daemon, which reports to it until it stops
    std::unique_ptr<TShared> shared_;
    MHD_Daemon* daemon_ = nullptr;
    int listenSocket_ = -1;
    std::uint16_t port_ = 0;
};
