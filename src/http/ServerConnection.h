// SPDX-License-Identifier: MIT
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/HttpRefusals.h"
#include "http/HttpRequestState.h"
#include "http/HttpServer.h"
#include "http/PasswordChecks.h"
#include "http/ResponseBody.h"
#include "http/TlsContext.h"

// What the server and its connections share. The connections' list and every connection are
// the event loop's alone; the rest says which thread may touch it.
struct THttpServing {
    THttpServing(THttpHandler& handler, TServiceLog& log, const THttpServerOptions& options)
        : LoopHeld(options.Loop ? options.Loop : THttpServer::NewLoop()),
          Loop(*LoopHeld),
          Handler(handler),
          Log(log),
          Options(options),
          Refusals(log) {}

    // The server's own, or the caller's (THttpServerOptions::Loop), whose other work runs there
    // too.
    std::shared_ptr<boost::asio::io_context> LoopHeld;
    boost::asio::io_context& Loop;
    THttpHandler& Handler;
    TServiceLog& Log;
    const THttpServerOptions& Options;
    THttpRefusals Refusals;  // any thread
    std::shared_ptr<TLaterLink> Link;
    std::atomic<bool> Stopping{false};

    std::mutex ConfigMutex;  // any thread, for these two
    std::shared_ptr<TBasicAuth> Auth;
    std::shared_ptr<TTlsContext> Tls;  // none: plain HTTP
    bool TlsOn = false;

    // The loop's own.
    std::vector<boost::asio::ip::tcp::acceptor> Listeners;
    boost::asio::steady_timer Sweeper{Loop};
    std::thread Thread;

    std::list<std::shared_ptr<TServerConnection>> Open;  // oldest first
    std::atomic<std::size_t> OpenCount{0};
    // How many of Open each client address holds, so that a newcomer turned away at the limit
    // costs no walk over every connection.
    std::unordered_map<std::string, std::size_t> Held;

    // Requests between their first byte and their answer written, for the drain.
    std::mutex BusyMutex;
    std::condition_variable Idle;
    std::size_t Busy = 0;

    // Declared last: destroyed first, its threads joined before the rest goes.
    std::unique_ptr<TPasswordChecks> Passwords;

    std::shared_ptr<TBasicAuth> CurrentAuth() {
        const std::lock_guard lock(ConfigMutex);
        return Auth;
    }
    std::shared_ptr<TTlsContext> CurrentTls() {
        const std::lock_guard lock(ConfigMutex);
        return Tls;
    }
};

// The way from THttpLater, on any thread, to the event loop: none once the loop is gone.
struct TLaterLink {
    std::mutex Mutex;
    boost::asio::io_context* Loop = nullptr;
};

// One client's connection: its requests read one at a time, each answered before the next is
// read. The I/O itself (plain TCP, or TLS) is the derived class's.
class TServerConnection : public std::enable_shared_from_this<TServerConnection> {
public:
    using TClock = std::chrono::steady_clock;
    enum class TPhase { Handshake, Idle, Head, Body, Working, Writing, Closing, Closed };
    using TDone = std::function<void(const boost::system::error_code&, std::size_t)>;

    TServerConnection(THttpServing& serving, std::string address, std::string remote);
    virtual ~TServerConnection() = default;
    TServerConnection(const TServerConnection&) = delete;
    TServerConnection& operator=(const TServerConnection&) = delete;

    virtual void Start() = 0;
    // Closes the socket now; the handlers still pending find it closed and end.
    void Close();
    // From the sweep: closed, and counted, when its phase's time is up.
    void Expire(TClock::time_point now);
    // A deferred answer, back on the loop; ignored unless `serial` is the request waiting.
    void Answer(std::uint64_t serial, THttpReply reply);
    THttpLater Later();
    // A password check's outcome, on the loop: its refusal, or none to serve the request.
    void Checked(std::uint64_t serial, std::optional<THttpReply> refusal);

    // Whether a newcomer may take its slot: idle, its head (or handshake) not yet whole, or an
    // answer whose client has taken none of it for kStalledWrite (it sends requests and reads no
    // answers). A request in service, or an answer being read, is never cut.
    bool Evictable(TClock::time_point now) const {
        if (phase_ == TPhase::Writing) {
            return now - (deadline_ - serving_.Options.IdleTimeout) >= kStalledWrite;
        }
        return phase_ == TPhase::Idle || phase_ == TPhase::Head || phase_ == TPhase::Handshake;
    }
    static constexpr auto kStalledWrite = std::chrono::seconds(1);
    bool Idle() const { return phase_ == TPhase::Idle; }
    const std::string& Address() const { return address_; }
    const std::string& Remote() const { return remote_; }
    std::list<std::shared_ptr<TServerConnection>>::iterator Place;

protected:
    virtual void ReadSome(boost::asio::mutable_buffer into, TDone done) = 0;
    virtual void Write(boost::asio::const_buffer first, boost::asio::const_buffer second,
                       TDone done) = 0;
    // The socket's sending side shut (the client reads the end of our answer), and closed.
    virtual void ShutdownSend() = 0;
    virtual void CloseSocket() = 0;

    // The first request (after a handshake); a refusal at the handshake's stage.
    void ReadRequest();
    void Refuse(const THttpRefusal& refusal);
    void SetPhase(TPhase phase, TClock::time_point deadline);
    void Linger();
    bool Closed() const { return phase_ == TPhase::Closed; }

    THttpServing& serving_;
    boost::beast::flat_buffer buffer_;

private:
    void ReadMore();
    void Parse();
    bool TakeHead();
    void Whole();
    void CheckUser();
    void Serve();
    void Send(THttpReply reply, bool close);
    void WriteBody();
    void Written(const boost::system::error_code& error);
    void Finished();
    void Discard();
    void LogRequest();

    std::string address_;
    std::string remote_;
    TPhase phase_ = TPhase::Idle;
    TClock::time_point deadline_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    std::unique_ptr<THttpRequestState> request_;
    std::uint64_t serial_ = 0;
    bool headTaken_ = false;
    bool lineWhole_ = false;  // the request line's end has come
    unsigned version_ = 11;
    std::string method_;
    bool keepAlive_ = false;
    TClock::time_point started_;
    // The answer going out.
    std::string head_;
    std::string out_;
    std::unique_ptr<TResponseBody> body_;
    bool chunked_ = false;
    bool bodyEnds_ = false;
    bool close_ = false;
    unsigned status_ = 0;
    std::uint64_t bytes_ = 0;
};

// The two kinds, made by the server for each accepted socket.
std::shared_ptr<TServerConnection> MakePlainConnection(THttpServing& serving,
                                                       boost::asio::ip::tcp::socket socket,
                                                       std::string address, std::string remote);
std::shared_ptr<TServerConnection> MakeTlsConnection(THttpServing& serving,
                                                     boost::asio::ip::tcp::socket socket,
                                                     std::shared_ptr<TTlsContext> tls,
                                                     std::string address, std::string remote);

// Runs `job` on the event loop, if it is still there.
void PostToLoop(TLaterLink& link, std::function<void()> job);
