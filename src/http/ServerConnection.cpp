// SPDX-License-Identifier: MIT
// A connection's requests, one at a time: the head read and checked, the body within its bound,
// the user's password, the handler, the answer written (a block at a time when it streams), then
// the next request or the connection's end.
#include "http/ServerConnection.h"

#include <openssl/evp.h>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>

#include <utility>

namespace http = boost::beast::http;

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::size_t kReadBlock = 16 * 1024;
bool IsBusy(TServerConnection::TPhase phase) {
    using TPhase = TServerConnection::TPhase;
    return phase == TPhase::Head || phase == TPhase::Body || phase == TPhase::Working ||
           phase == TPhase::Writing;
}

THttpReply Failed(const char* what) {
    return PlainReply(500, std::string("internal error: ") + what);
}

// "Basic dXNlcjpwYXNz": the user and the password, or nothing.
void ReadBasicAuth(std::string_view header, THttpRequestState& request) {
    constexpr std::string_view kBasic = "Basic ";
    if (header.size() <= kBasic.size() || header.substr(0, kBasic.size()) != kBasic ||
        (header.size() - kBasic.size()) % 4 != 0 || header.size() > 4096) {
        return;
    }
    const std::string_view coded = header.substr(kBasic.size());
    std::string plain(coded.size() / 4 * 3, '\0');
    const int size = ::EVP_DecodeBlock(reinterpret_cast<unsigned char*>(plain.data()),
                                       reinterpret_cast<const unsigned char*>(coded.data()),
                                       static_cast<int>(coded.size()));
    if (size < 0) {
        return;
    }
    // EVP_DecodeBlock counts the padding's bytes as zeros.
    const std::size_t padding = coded.size() - coded.find_last_not_of('=') - 1;
    plain.resize(static_cast<std::size_t>(size) - std::min<std::size_t>(padding, 2));
    const std::size_t colon = plain.find(':');
    if (colon == std::string::npos) {
        return;
    }
    request.User = plain.substr(0, colon);
    request.Password = plain.substr(colon + 1);
}

// A password check's way back to its connection on the loop, given once: by the check, or, when
// the check is destroyed unrun, as a refusal to try again.
class TPendingCheck {
public:
    TPendingCheck(std::weak_ptr<TServerConnection> connection, std::shared_ptr<TLaterLink> link,
                  std::uint64_t serial)
        : connection_(std::move(connection)), link_(std::move(link)), serial_(serial) {}
    ~TPendingCheck() {
        if (!answered_) {
            Answer(
                PlainReply(429, "too many password checks waiting from this address; try again"));
        }
    }
    TPendingCheck(const TPendingCheck&) = delete;
    TPendingCheck& operator=(const TPendingCheck&) = delete;

    void Answer(std::optional<THttpReply> refusal) noexcept {
        answered_ = true;
        try {
            PostToLoop(*link_, [weak = connection_, serial = serial_,
                                refusal = std::move(refusal)]() mutable {
                if (const auto connection = weak.lock()) {
                    connection->Checked(serial, std::move(refusal));
                }
            });
        } catch (...) {
            // The loop is gone: so is the connection.
        }
    }

private:
    std::weak_ptr<TServerConnection> connection_;
    std::shared_ptr<TLaterLink> link_;
    std::uint64_t serial_;
    bool answered_ = false;
};

}  // namespace

void PostToLoop(TLaterLink& link, std::function<void()> job) {
    const std::lock_guard lock(link.Mutex);
    if (link.Loop != nullptr) {
        boost::asio::post(*link.Loop, std::move(job));
    }
}

TServerConnection::TServerConnection(THttpServing& serving, std::string address, std::string remote)
    : serving_(serving),
      buffer_(kMaxRequestHeadBytes + kReadBlock),
      address_(std::move(address)),
      remote_(std::move(remote)) {}

void TServerConnection::SetPhase(TPhase phase, TClock::time_point deadline) {
    const bool wasBusy = IsBusy(phase_);
    const bool busy = IsBusy(phase);
    phase_ = phase;
    deadline_ = deadline;
    if (wasBusy != busy) {
        {
            const std::lock_guard lock(serving_.BusyMutex);
            serving_.Busy = busy ? serving_.Busy + 1 : serving_.Busy - 1;
        }
        if (!busy) {
            serving_.Idle.notify_all();
        }
    }
}

void TServerConnection::Close() {
    if (phase_ == TPhase::Closed) {
        return;
    }
    const std::shared_ptr<TServerConnection> self = shared_from_this();
    SetPhase(TPhase::Closed, TClock::time_point::max());
    CloseSocket();
    serving_.Open.erase(Place);
    --serving_.OpenCount;
    if (const auto held = serving_.Held.find(address_);
        held != serving_.Held.end() && --held->second == 0) {
        serving_.Held.erase(held);
    }
}

void TServerConnection::Expire(TClock::time_point now) {
    if (now < deadline_) {
        return;
    }
    switch (phase_) {
        case TPhase::Handshake:
            serving_.Refusals.Count("tls_handshake", remote_, "no TLS handshake in time");
            break;
        case TPhase::Head:
            serving_.Refusals.Count("header_timeout", remote_, "request head not whole in time");
            break;
        case TPhase::Body:
            serving_.Refusals.Count("request_timeout", remote_, "request body not whole in time");
            break;
        case TPhase::Writing:
            serving_.Refusals.Count("write_timeout", remote_, "the answer not taken in time");
            break;
        default:
            break;
    }
    Close();
}

void TServerConnection::ReadRequest() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(kMaxRequestHeadBytes));
    parser_->body_limit(kMaxRequestBodyBytes);
    headTaken_ = false;
    lineWhole_ = false;
    keepAlive_ = false;
    method_.clear();
    request_.reset();
    if (serving_.Stopping && buffer_.size() == 0) {
        Close();  // kept open between requests, and the server is going
        return;
    }
    SetPhase(TPhase::Idle, TClock::now() + serving_.Options.IdleTimeout);
    Parse();
}

void TServerConnection::ReadMore() {
    const std::size_t room = buffer_.max_size() - buffer_.size();
    if (room == 0) {
        Refuse(RefusalOfParseError(http::error::header_limit, lineWhole_));
        return;
    }
    ReadSome(buffer_.prepare(std::min(kReadBlock, room)),
             [self = shared_from_this()](const boost::system::error_code& error, std::size_t got) {
                 if (self->Closed()) {
                     return;
                 }
                 if (error == boost::asio::error::eof &&
                     (self->phase_ == TPhase::Head || self->phase_ == TPhase::Body)) {
                     // Its sending side shut amid a request: it may still read why it failed.
                     self->Refuse({400, "bad_request", "the request ended before it was whole"});
                     return;
                 }
                 if (error) {
                     self->Close();  // the client went, between requests or for good
                     return;
                 }
                 self->buffer_.commit(got);
                 self->Parse();
             });
}

void TServerConnection::Parse() {
    if (phase_ == TPhase::Idle) {
        if (buffer_.size() == 0) {
            ReadMore();
            return;
        }
        started_ = TClock::now();
        SetPhase(TPhase::Head, started_ + serving_.Options.ReadHeaderTimeout);
    }
    if (!headTaken_) {
        // Looked at before the parser consumes them: a line too long is told apart, and a
        // folded header refused rather than joined.
        const auto bytes = buffer_.data();
        const std::string_view head(static_cast<const char*>(bytes.data()), bytes.size());
        lineWhole_ = lineWhole_ || head.find('\n') != std::string_view::npos;
        if (FoldsALine(head)) {
            Refuse({400, "bad_request", "a header folded over lines"});
            return;
        }
    }
    while (!parser_->is_done()) {
        boost::beast::error_code error;
        const std::size_t used = parser_->put(buffer_.data(), error);
        buffer_.consume(used);
        // Amid a body, Beast takes an empty buffer without need_more: nothing taken and
        // nothing said is a wait for bytes too, or the loop would spin here for good.
        if (error == http::error::need_more || (!error && used == 0)) {
            if (used > 0 && buffer_.size() > 0) {
                continue;
            }
            ReadMore();
            return;
        }
        if (error) {
            Refuse(RefusalOfParseError(error, lineWhole_));
            return;
        }
        if (parser_->is_header_done() && !headTaken_ && !TakeHead()) {
            return;
        }
    }
    if (!headTaken_ && !TakeHead()) {
        return;
    }
    Whole();
}

// The head is in: checked, its route found, its method and body weighed before the body is read.
bool TServerConnection::TakeHead() {
    headTaken_ = true;
    const auto& head = parser_->get();
    version_ = head.version();
    method_ = View(head.method_string());
    keepAlive_ = head.keep_alive();
    request_ = std::make_unique<THttpRequestState>();
    request_->Started = started_;
    if (std::optional<THttpRefusal> refusal = CheckRequestHead(head.base(), request_->Target)) {
        Refuse(*refusal);
        return false;
    }
    request_->Route = serving_.Handler.RouteOf(request_->Target.Path);
    request_->IsHead = head.method() == http::verb::head;
    const THttpRoute& route = request_->Route;
    const bool methodFits = route.Post ? head.method() == http::verb::post
                                       : request_->IsHead || head.method() == http::verb::get;
    if (!methodFits) {
        Send(PlainReply(405, std::string(route.WrongMethod)), true);
        return false;
    }
    const auto length = parser_->content_length();
    if (!route.Post && (parser_->chunked() || (length && *length > 0))) {
        Send(PlainReply(400, "a GET carries no body"), true);
        return false;
    }
    if (!parser_->is_done()) {
        SetPhase(TPhase::Body, started_ + serving_.Options.ReadTimeout);
    }
    return true;
}

void TServerConnection::Whole() {
    request_->Message = parser_->release();
    request_->Arrived = TClock::now();
    const auto& fields = request_->Message;
    if (const auto found = fields.find(http::field::accept_encoding); found != fields.end()) {
        request_->Gzip = AcceptsIn(View(found->value()), "gzip");
    }
    if (const auto found = fields.find(http::field::authorization); found != fields.end()) {
        ReadBasicAuth(View(found->value()), *request_);
    }
    ++serial_;
    SetPhase(TPhase::Working, TClock::time_point::max());
    CheckUser();
}

// At once when no user is asked for or the pair passed before; else bcrypt on a thread of the
// password checks, the connection waiting, then back on the loop (Checked).
void TServerConnection::CheckUser() {
    const std::shared_ptr<TBasicAuth> auth = serving_.CurrentAuth();
    if (!auth || !auth->Required()) {
        Serve();
        return;
    }
    if (!request_->User || !request_->Password) {
        Send(PlainReply(401, "this exporter asks for a user and password"), false);
        return;
    }
    if (auth->Remembered(*request_->User, *request_->Password)) {
        Serve();
        return;
    }
    if (!serving_.Passwords) {
        Send(PlainReply(503, "the server is stopping"), false);
        return;
    }
    // The check's answer goes back to the loop whatever becomes of it: run, or dropped by the
    // password checks unrun (its address past its share, or the server stopping), when the
    // answer is a refusal to try again. A false Post means it was dropped already.
    auto pending = std::make_shared<TPendingCheck>(weak_from_this(), serving_.Link, serial_);
    static_cast<void>(serving_.Passwords->Post(
        address_, [pending, auth, user = *request_->User, password = *request_->Password] {
            std::optional<THttpReply> refusal;
            try {
                if (!auth->Check(user, password)) {
                    refusal = PlainReply(401, "wrong user or password");
                }
            } catch (const std::exception& error) {
                refusal = Failed(error.what());
            }
            pending->Answer(std::move(refusal));
        }));
}

void TServerConnection::Checked(std::uint64_t serial, std::optional<THttpReply> refusal) {
    if (serial != serial_ || phase_ != TPhase::Working) {
        return;
    }
    if (refusal) {
        Send(std::move(*refusal), false);
    } else {
        Serve();
    }
}

// The handler's turn: its answer now, or none while it is deferred.
void TServerConnection::Serve() {
    THttpExchange exchange(*this, *request_, serving_.Stopping, serving_.OpenCount.load());
    try {
        serving_.Handler.Serve(exchange);
    } catch (const std::exception& error) {
        Send(Failed(error.what()), false);
        return;
    }
    if (std::optional<THttpReply>& reply = exchange.Given()) {
        Send(std::move(*reply), false);
    } else if (!exchange.Deferred()) {
        Send(Failed("no answer"), false);
    }
}

THttpLater TServerConnection::Later() {
    return {serving_.Link, weak_from_this(), serial_};
}

void TServerConnection::Answer(std::uint64_t serial, THttpReply reply) {
    if (serial != serial_ || phase_ != TPhase::Working) {
        return;
    }
    Send(std::move(reply), false);
}

void TServerConnection::Refuse(const THttpRefusal& refusal) {
    serving_.Refusals.Count(refusal.Reason, remote_, refusal.Line);
    Send(PlainReply(refusal.Status, refusal.Line), true);
}
