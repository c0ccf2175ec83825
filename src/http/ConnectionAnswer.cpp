// SPDX-License-Identifier: MIT
// A connection's answer written: the head, then the body whole (with its Content-Length) or a
// block at a time (chunked, or to the connection's end for HTTP/1.0), each block within the
// idle time; then the request's log line, and the next request or the connection's end.
#include <boost/beast/http/status.hpp>

#include <cstdio>
#include <ctime>

#include "http/ServerConnection.h"

namespace http = boost::beast::http;

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::size_t kStreamBlock = 64 * 1024;
constexpr std::size_t kDiscardBlock = 16 * 1024;
// After the last answer of a closed connection, what the client still sends is read and
// dropped for this long, so that our close does not reset the answer away.
constexpr auto kLinger = std::chrono::seconds(1);
// Compressed only where it pays: long answers, not one-line refusals.
constexpr std::size_t kGzipFrom = 512;

// The Date header's value, made again once a second.
const std::string& HttpDate() {
    thread_local std::time_t made = 0;
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != made) {
        std::tm parts{};
        ::gmtime_r(&now, &parts);
        char line[64];
        const std::size_t size =
            std::strftime(line, sizeof line, "%a, %d %b %Y %H:%M:%S GMT", &parts);
        text.assign(line, size);
        made = now;
    }
    return text;
}

void AddHeader(std::string& head, std::string_view name, std::string_view value) {
    head.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

void TServerConnection::Send(THttpReply reply, bool close) {
    const THttpRoute route = request_ ? request_->Route : THttpRoute{};
    const bool isHead = request_ && request_->IsHead;
    serving_.Handler.Answered(route.Name, reply.Status);
    status_ = reply.Status;
    const bool gzip =
        request_ && request_->Gzip && reply.Status == 200 &&
        (reply.Stream || reply.Deflated || reply.Body.size() + reply.Trailer.size() > kGzipFrom);
    const bool streamed = (reply.Stream || reply.Deflated) && !isHead;
    close_ = close || !keepAlive_ || serving_.Stopping || (streamed && version_ < 11);
    chunked_ = streamed && version_ >= 11;
    head_.clear();
    head_.append("HTTP/1.1 ").append(std::to_string(reply.Status)).append(" ");
    head_.append(View(http::obsolete_reason(http::int_to_status(reply.Status)))).append("\r\n");
    AddHeader(head_, "Date", HttpDate());
    AddHeader(head_, "Content-Type", reply.ContentType);
    if (gzip) {
        AddHeader(head_, "Content-Encoding", "gzip");
    }
    if (route.Negotiated) {
        AddHeader(head_, "Vary", "Accept-Encoding");
    }
    if (reply.Status == 405) {
        AddHeader(head_, "Allow", route.Post ? "POST" : "GET, HEAD");
    }
    if (reply.Status == 401) {
        AddHeader(head_, "WWW-Authenticate", "Basic realm=\"" + serving_.Options.Realm + "\"");
    }
    if (close_) {
        AddHeader(head_, "Connection", "close");
    } else if (version_ < 11) {
        AddHeader(head_, "Connection", "keep-alive");
    }
    bytes_ = 0;
    SetPhase(TPhase::Writing, TClock::now() + serving_.Options.IdleTimeout);
    if (streamed) {
        if (chunked_) {
            AddHeader(head_, "Transfer-Encoding", "chunked");
        }
        head_.append("\r\n");
        body_ = std::make_unique<TResponseBody>(std::move(reply), gzip);
        bodyEnds_ = false;
        WriteBody();
        return;
    }
    reply.Stream.reset();
    reply.Deflated.reset();
    out_ = TResponseBody(std::move(reply), gzip).All();
    AddHeader(head_, "Content-Length", std::to_string(out_.size()));
    head_.append("\r\n");
    if (isHead) {
        out_.clear();
    }
    bodyEnds_ = true;
    Write(boost::asio::buffer(head_), boost::asio::buffer(out_),
          [self = shared_from_this()](const boost::system::error_code& error, std::size_t sent) {
              self->bytes_ += sent;
              self->Written(error);
          });
}

// The next block of a streamed body, framed as a chunk when chunked; the last chunk goes with
// the body's last block.
void TServerConnection::WriteBody() {
    std::string block(kStreamBlock, '\0');
    const std::size_t got = body_->Read(block.data(), block.size());
    block.resize(got);
    bodyEnds_ = got < kStreamBlock;
    out_.clear();
    if (chunked_) {
        if (got > 0) {
            char size[24];
            const int length = std::snprintf(size, sizeof size, "%zx\r\n", got);
            out_.append(size, static_cast<std::size_t>(length)).append(block).append("\r\n");
        }
        if (bodyEnds_) {
            out_.append("0\r\n\r\n");
        }
    } else {
        out_ = std::move(block);
    }
    Write(boost::asio::buffer(head_), boost::asio::buffer(out_),
          [self = shared_from_this()](const boost::system::error_code& error, std::size_t sent) {
              self->bytes_ += sent;
              self->Written(error);
          });
}

void TServerConnection::Written(const boost::system::error_code& error) {
    if (Closed()) {
        return;
    }
    if (error) {
        Close();  // the client went before its answer
        return;
    }
    head_.clear();
    if (!bodyEnds_) {
        SetPhase(TPhase::Writing, TClock::now() + serving_.Options.IdleTimeout);
        WriteBody();
        return;
    }
    Finished();
}

void TServerConnection::Finished() {
    LogRequest();
    body_.reset();
    out_.clear();
    if (close_) {
        Linger();
        return;
    }
    ReadRequest();
}

void TServerConnection::Linger() {
    ShutdownSend();
    buffer_.consume(buffer_.size());
    SetPhase(TPhase::Closing, TClock::now() + kLinger);
    Discard();
}

void TServerConnection::Discard() {
    ReadSome(buffer_.prepare(kDiscardBlock),
             [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                 if (self->Closed()) {
                     return;
                 }
                 if (error) {
                     self->Close();
                     return;
                 }
                 self->Discard();
             });
}

void TServerConnection::LogRequest() {
    if (!serving_.Log.Logs(TLogLevel::Debug)) {
        return;
    }
    const double seconds =
        request_ ? std::chrono::duration<double>(TClock::now() - request_->Started).count() : 0;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.6f", seconds);
    const std::string status = std::to_string(status_);
    const std::string bytes = std::to_string(bytes_);
    const std::string_view method = method_.empty() ? std::string_view("-") : method_;
    const std::string_view path = request_ ? std::string_view(request_->Target.Path) : "-";
    serving_.Log.Debug("request", {{"method", method},
                                   {"path", path},
                                   {"status", status},
                                   {"bytes", bytes},
                                   {"duration", duration},
                                   {"remote", Remote()}});
}
