// SPDX-License-Identifier: MIT
#include "ExporterHttp.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "ProbeTarget.h"

namespace {

// Connections beyond --max-probes: room for /metrics, the index and the 503 answers themselves.
constexpr unsigned kSpareConnections = 16;
constexpr std::size_t kStreamBlock = 64 * 1024;

std::optional<std::string_view> Value(MHD_Connection* connection, MHD_ValueKind kind,
                                      const char* key) {
    const char* value = nullptr;
    std::size_t size = 0;
    if (MHD_lookup_connection_value_n(connection, kind, key, std::strlen(key), &value, &size) !=
            MHD_YES ||
        value == nullptr) {
        return std::nullopt;
    }
    return std::string_view(value, size);
}

// The body, then the stream's pieces, handed to libmicrohttpd as it asks for them.
struct TStreamState {
    std::string Pending;
    std::size_t Sent = 0;
    std::shared_ptr<TServerMetrics> Stream;
};

ssize_t ReadStream(void* cls, std::uint64_t, char* buffer, std::size_t max) {
    auto* state = static_cast<TStreamState*>(cls);
    while (state->Pending.size() - state->Sent < max && state->Stream) {
        if (state->Sent > 0) {
            state->Pending.erase(0, state->Sent);
            state->Sent = 0;
        }
        if (!state->Stream->Next(state->Pending)) {
            state->Stream.reset();
        }
    }
    const std::size_t count = std::min(max, state->Pending.size() - state->Sent);
    if (count == 0) {
        return MHD_CONTENT_READER_END_OF_STREAM;
    }
    std::memcpy(buffer, state->Pending.data() + state->Sent, count);
    state->Sent += count;
    return static_cast<ssize_t>(count);
}

void FreeStream(void* cls) {
    delete static_cast<TStreamState*>(cls);
}

MHD_Result Answer(MHD_Connection* connection, THttpReply reply, bool isHead) {
    MHD_Response* response = nullptr;
    if (reply.Stream && !isHead) {
        auto state = std::make_unique<TStreamState>();
        state->Pending = std::move(reply.Body);
        state->Stream = std::move(reply.Stream);
        response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock, &ReadStream,
                                                     state.get(), &FreeStream);
        if (response) {
            // The response owns the state now: FreeStream deletes it with the response.
            static_cast<void>(state.release());
        }
    } else {
        response = MHD_create_response_from_buffer(reply.Body.size(), reply.Body.data(),
                                                   MHD_RESPMEM_MUST_COPY);
    }
    if (!response) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.ContentType.c_str());
    if (reply.Status == MHD_HTTP_METHOD_NOT_ALLOWED) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    }
    const MHD_Result queued = MHD_queue_response(connection, reply.Status, response);
    MHD_destroy_response(response);
    return queued;
}

THttpReply Plain(unsigned status, const char* line) {
    THttpReply reply;
    reply.Status = status;
    reply.Body = std::string(line) + "\n";
    return reply;
}

MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char*, std::size_t* uploadSize, void** context) {
    auto& http = *static_cast<TExporterHttp*>(cls);
    TExporter& exporter = http.Exporter();
    const std::string_view path(url);
    const bool isHead = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    std::string_view handler = "other";
    if (path == "/" || path == "/probe" || path == "/metrics" || path == "/logs") {
        handler = path;
    }
    THttpReply reply;
    // The first call comes when the headers are in. A request refused then is answered at once:
    // a body it brought is never read, and the connection is closed after the answer. Any other
    // is answered at the next call, once the request is whole, so that the connection stays open
    // for the scraper's next request.
    static int whole = 0;
    if (*context == nullptr) {
        http.Guard().Whole(connection);
        if (MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr) >
            static_cast<int>(TExporterHttp::kMaxHeaders)) {
            reply = Plain(MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "too many request headers");
        } else if (!isHead && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0) {
            reply = Plain(MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD");
        } else {
            *context = &whole;
            return MHD_YES;
        }
    } else if (*uploadSize != 0) {
        *uploadSize = 0;
        reply = Plain(MHD_HTTP_BAD_REQUEST, "a GET carries no body");
    } else if (path == "/probe") {
        reply = exporter.Probe(
            Value(connection, MHD_GET_ARGUMENT_KIND, "target"),
            Value(connection, MHD_HEADER_KIND, "X-Prometheus-Scrape-Timeout-Seconds"),
            Value(connection, MHD_GET_ARGUMENT_KIND, "debug") == "true");
    } else if (path == "/metrics") {
        reply = exporter.Metrics(
            Value(connection, MHD_HEADER_KIND, "X-Prometheus-Scrape-Timeout-Seconds"));
    } else if (path == "/") {
        reply = exporter.Index();
    } else if (path == "/logs") {
        reply = exporter.Logs(Value(connection, MHD_GET_ARGUMENT_KIND, "id"));
    } else {
        reply = Plain(MHD_HTTP_NOT_FOUND, "not found: see / for the exporter's pages");
    }
    exporter.Stats().CountRequest(handler, reply.Status);
    return Answer(connection, std::move(reply), isHead);
}

void OnConnection(void* cls, MHD_Connection* connection, void**,
                  MHD_ConnectionNotificationCode event) {
    TRequestGuard& guard = static_cast<TExporterHttp*>(cls)->Guard();
    if (event == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info) {
            guard.Opened(connection, info->connect_fd);
        }
    } else {
        guard.Closed(connection);
    }
}

void OnCompleted(void* cls, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
    static_cast<TExporterHttp*>(cls)->Guard().Answered(connection);
}

struct TListenAddress {
    sockaddr_storage Address{};
    socklen_t Size = 0;
};

TListenAddress ParseListen(const std::string& listen) {
    const std::size_t colon = listen.rfind(':');
    if (colon == std::string::npos) {
        throw std::runtime_error("--listen needs ADDRESS:PORT: " + listen);
    }
    std::string host = listen.substr(0, colon);
    const std::string port = listen.substr(colon + 1);
    char* end = nullptr;
    const unsigned long number = std::strtoul(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || number > 65535 ||
        port.find_first_not_of("0123456789") != std::string::npos) {
        throw std::runtime_error("--listen: bad port in " + listen);
    }
    TListenAddress result;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        auto& v6 = reinterpret_cast<sockaddr_in6&>(result.Address);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<std::uint16_t>(number));
        if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) != 1) {
            throw std::runtime_error("--listen: not an IPv6 address: " + host);
        }
        result.Size = sizeof(sockaddr_in6);
        return result;
    }
    auto& v4 = reinterpret_cast<sockaddr_in&>(result.Address);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(number));
    if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) != 1) {
        throw std::runtime_error("--listen: not an IPv4 address (an IPv6 one goes in brackets): " +
                                 host);
    }
    result.Size = sizeof(sockaddr_in);
    return result;
}

}  // namespace

TExporterHttp::TExporterHttp(TExporter& exporter, const std::string& listen)
    : exporter_(exporter), guard_(std::chrono::seconds(exporter.Config().IdleTimeoutS)) {
    const TListenAddress address = ParseListen(listen);
    const int family = address.Address.ss_family;
    listenSocket_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (listenSocket_ < 0 ||
        ::setsockopt(listenSocket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listenSocket_, reinterpret_cast<const sockaddr*>(&address.Address), address.Size) !=
            0 ||
        ::listen(listenSocket_, 64) != 0) {
        const std::string reason = std::strerror(errno);
        if (listenSocket_ >= 0) {
            ::close(listenSocket_);
        }
        throw std::runtime_error("cannot listen on " + listen + ": " + reason);
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    ::getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&bound), &size);
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                     : reinterpret_cast<const sockaddr_in&>(bound).sin_port);

    const TExporterConfig& config = exporter_.Config();
    const unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD |
                           MHD_USE_POLL | MHD_USE_ERROR_LOG |
                           (family == AF_INET6 ? MHD_USE_IPv6 : 0);
    daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &OnRequest, this,       //
        MHD_OPTION_NOTIFY_CONNECTION, &OnConnection, this,  //
        MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, this,    //
        MHD_OPTION_LISTEN_SOCKET, listenSocket_,            //
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(config.MaxProbes) + kSpareConnections,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kMaxRequestBytes,                       //
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(config.IdleTimeoutS),  //
        MHD_OPTION_END);
    if (!daemon_) {
        ::close(listenSocket_);
        throw std::runtime_error("cannot start the HTTP server on " + listen);
    }
}

// libmicrohttpd closes the listening socket as it stops.
TExporterHttp::~TExporterHttp() {
    MHD_stop_daemon(daemon_);
}
