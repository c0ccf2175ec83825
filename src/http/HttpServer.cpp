// SPDX-License-Identifier: MIT
#include "http/HttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "address/HostPort.h"
#include "address/NativeAddress.h"
#include "http/HttpRequestState.h"
#include "http/PasswordChecks.h"
#include "http/ResponseBody.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::size_t kStreamBlock = 64 * 1024;
// Two password checks at once keep bcrypt from taking every core; each client address has at
// most this many waiting, so that one sending wrong passwords fast delays nobody else.
constexpr std::size_t kAuthThreads = 2;
constexpr std::size_t kAuthPerAddress = 4;

ssize_t ReadBody(void* cls, std::uint64_t, char* buffer, std::size_t max) {
    try {
        const std::size_t count = static_cast<TResponseBody*>(cls)->Read(buffer, max);
        return count == 0 ? MHD_CONTENT_READER_END_OF_STREAM : static_cast<ssize_t>(count);
    } catch (...) {
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
}

void FreeBody(void* cls) {
    delete static_cast<TResponseBody*>(cls);
}

std::optional<std::string_view> HeaderValue(MHD_Connection* connection, const char* key) {
    const char* value = nullptr;
    std::size_t size = 0;
    if (MHD_lookup_connection_value_n(connection, MHD_HEADER_KIND, key, std::strlen(key), &value,
                                      &size) != MHD_YES ||
        value == nullptr) {
        return std::nullopt;
    }
    return std::string_view(value, size);
}

THttpReply Failed(const char* what) {
    return PlainReply(500, std::string("internal error: ") + what);
}

// TLS 1.2 and 1.3 alone, as the web configuration's default min_version and max_version say.
constexpr const char* kTlsPriorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

// This server takes the certificate and key alone from tls_server_config: a file that asks for
// more (other versions, suites, curves, client certificates) is refused, not half applied.
std::optional<std::string> UnappliedTls(const TWebConfig& web) {
    const TWebConfig plain;
    const struct {
        const char* Key;
        bool Given;
    } keys[] = {
        {"min_version", web.MinVersion != plain.MinVersion},
        {"max_version", web.MaxVersion != plain.MaxVersion},
        {"cipher_suites", !web.CipherSuites.empty()},
        {"curve_preferences", !web.CurvePreferences.empty()},
        {"prefer_server_cipher_suites", !web.PreferServerCipherSuites},
        {"client_auth_type", web.ClientAuth != plain.ClientAuth},
        {"client_allowed_sans", !web.ClientAllowedSans.empty()},
    };
    for (const auto& key : keys) {
        if (web.Tls && key.Given) {
            return std::string("tls_server_config: ") + key.Key +
                   " is not applied by this HTTP server (libmicrohttpd); only cert_file and "
                   "key_file are";
        }
    }
    return std::nullopt;
}

}  // namespace

struct THttpServer::TShared {
    TShared(THttpHandler& handler, TServiceLog& log, const THttpServerOptions& options, bool tls)
        : Handler(handler), Log(log), Options(options), Tls(tls) {}

    THttpHandler& Handler;
    TServiceLog& Log;
    const THttpServerOptions& Options;
    TRequestGuard* Guard = nullptr;
    bool Tls = false;

    std::mutex AuthMutex;
    std::shared_ptr<TBasicAuth> Auth;

    std::atomic<std::size_t> Connections{0};
    std::mutex ActiveMutex;
    std::condition_variable Idle;
    std::size_t Active = 0;  // requests between their headers and their end
    std::atomic<bool> Stopping{false};

    // Declared last: destroyed first, running what it holds before the rest goes.
    std::unique_ptr<TPasswordChecks> Passwords;

    std::shared_ptr<TBasicAuth> CurrentAuth() {
        const std::lock_guard lock(AuthMutex);
        return Auth;
    }
};

namespace {

using TShared = THttpServer::TShared;
using TRequest = THttpRequestState;

MHD_Response* ResponseOf(THttpReply reply, bool gzip, bool isHead) {
    if ((reply.Stream || reply.Deflated) && !isHead) {
        auto source = std::make_unique<TResponseBody>(std::move(reply), gzip);
        MHD_Response* response = MHD_create_response_from_callback(
            MHD_SIZE_UNKNOWN, kStreamBlock, &ReadBody, source.get(), &FreeBody);
        if (response) {
            // The response owns the source now: FreeBody deletes it with the response.
            static_cast<void>(source.release());
        }
        return response;
    }
    reply.Stream.reset();
    reply.Deflated.reset();
    std::string body = TResponseBody(std::move(reply), gzip).All();
    return MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
}

MHD_Result Queue(TShared& shared, MHD_Connection* connection, TRequest& request, THttpReply reply) {
    request.Queued = true;
    shared.Handler.Answered(request.Route.Name, reply.Status);
    // Compressed only where it pays: long answers, not one-line refusals.
    const bool gzip =
        request.Gzip && reply.Status == 200 &&
        (reply.Stream || reply.Deflated || reply.Body.size() + reply.Trailer.size() > 512);
    const unsigned status = reply.Status;
    const std::string contentType = reply.ContentType;
    MHD_Response* response = ResponseOf(std::move(reply), gzip, request.IsHead);
    if (!response) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType.c_str());
    if (gzip) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip");
    }
    if (request.Route.Negotiated) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, "Accept-Encoding");
    }
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW,
                                request.Route.Post ? "POST" : "GET, HEAD");
    }
    if (status == MHD_HTTP_UNAUTHORIZED) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE,
                                ("Basic realm=\"" + shared.Options.Realm + "\"").c_str());
    }
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

// The handler's turn, on the event loop: its answer now, or none while it is deferred.
MHD_Result Serve(TShared& shared, MHD_Connection* connection, TRequest& request) {
    THttpExchange exchange(connection, request, shared.Stopping, shared.Connections.load());
    try {
        shared.Handler.Serve(exchange);
    } catch (const std::exception& error) {
        if (exchange.Deferred()) {
            return MHD_NO;  // libmicrohttpd closes the connection
        }
        return Queue(shared, connection, request, Failed(error.what()));
    }
    if (std::optional<THttpReply>& reply = exchange.Given()) {
        return Queue(shared, connection, request, std::move(*reply));
    }
    return exchange.Deferred() ? MHD_YES : Queue(shared, connection, request, Failed("no answer"));
}

// The answer of one password check: the check's, or 429 when it is dropped unrun.
struct TCheckAnswer {
    TCheckAnswer(MHD_Connection* connection, TRequest& request)
        : Connection(connection), Request(request) {}
    TCheckAnswer(const TCheckAnswer&) = delete;
    TCheckAnswer& operator=(const TCheckAnswer&) = delete;
    ~TCheckAnswer() {
        if (!Given) {
            Give(PlainReply(429, "too many password checks waiting from your address; try again"));
        }
    }
    // None: the password passed, and the loop serves the request when resumed.
    void Give(std::optional<THttpReply> refusal) {
        Given = true;
        {
            const std::lock_guard lock(Request.Mutex);
            Request.UserChecked = !refusal;
            Request.Reply = std::move(refusal);
        }
        MHD_resume_connection(Connection);
    }

    MHD_Connection* Connection;
    TRequest& Request;
    bool Given = false;
};

// Whose turn a password check waits for: the client's IPv4 address, or its IPv6 /64 (one
// network's hosts share one place, as one host's addresses would otherwise each get one).
std::string ClientKey(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const std::optional<TSocketAddr> client =
        info ? SocketApi::FromNative(info->client_addr, info->client_addr->sa_family == AF_INET6
                                                            ? sizeof(sockaddr_in6)
                                                            : sizeof(sockaddr_in))
             : std::nullopt;
    if (!client) {
        return "unknown";
    }
    if (client->Host.IsIPv4()) {
        return FormatHost(client->Host);
    }
    std::array<std::uint8_t, 16> network = client->Host.Bytes();
    std::fill(network.begin() + 8, network.end(), std::uint8_t{0});
    return FormatHost(TIpAddress::FromIPv6(network)) + "/64";
}

// A whole request with a user to check: at once when the pair passed before, else bcrypt on a
// pool's thread while the connection waits suspended; then served on the loop.
MHD_Result CheckUser(TShared& shared, MHD_Connection* connection, TRequest& request) {
    const std::shared_ptr<TBasicAuth> auth = shared.CurrentAuth();
    if (!auth || !auth->Required() || request.UserChecked) {
        request.UserChecked = false;
        return Serve(shared, connection, request);
    }
    if (!request.User || !request.Password) {
        return Queue(shared, connection, request,
                     PlainReply(401, "this exporter asks for a user and password"));
    }
    if (auth->Remembered(*request.User, *request.Password)) {
        return Serve(shared, connection, request);
    }
    MHD_suspend_connection(connection);
    request.Suspended = true;
    // The answer, given once: by the check, or when the check is dropped unrun (refused at
    // once, given way to a newcomer, or at shutdown) as it is destroyed.
    auto answer = std::make_shared<TCheckAnswer>(connection, request);
    shared.Passwords->Post(ClientKey(connection), [answer, auth] {
        std::optional<THttpReply> refusal;
        try {
            if (!auth->Check(*answer->Request.User, *answer->Request.Password)) {
                refusal = PlainReply(401, "wrong user or password");
            }
        } catch (const std::exception& error) {
            refusal = Failed(error.what());
        }
        answer->Give(std::move(refusal));
    });
    return MHD_YES;
}

// The first call, when the headers are in. A request refused then is answered at once: a body
// it brought is never read, and the connection is closed after the answer.
MHD_Result Begin(TShared& shared, MHD_Connection* connection, const char* url, const char* method,
                 void** context) {
    auto made = std::make_unique<TRequest>();
    made->Path = url;
    made->Route = shared.Handler.RouteOf(made->Path);
    made->IsHead = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    TRequest& request = *made.release();
    *context = &request;
    {
        const std::lock_guard lock(shared.ActiveMutex);
        ++shared.Active;
    }
    const bool methodFits = request.Route.Post
                                ? std::strcmp(method, MHD_HTTP_METHOD_POST) == 0
                                : request.IsHead || std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
    if (MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr) >
        static_cast<int>(THttpServer::kMaxHeaders)) {
        return Queue(
            shared, connection, request,
            PlainReply(MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "too many request headers"));
    }
    if (!methodFits) {
        return Queue(
            shared, connection, request,
            PlainReply(MHD_HTTP_METHOD_NOT_ALLOWED, std::string(request.Route.WrongMethod)));
    }
    // Refused now, while an answer can still go out before the body.
    if (const auto length = HeaderValue(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
        length && (length->size() > 9 || std::strtoull(std::string(*length).c_str(), nullptr, 10) >
                                             THttpServer::kMaxBodyBytes)) {
        return Queue(shared, connection, request,
                     PlainReply(MHD_HTTP_CONTENT_TOO_LARGE, "request body too large"));
    }
    return MHD_YES;
}

// Resumed: a deferred answer is here, or the user's password passed.
MHD_Result Resumed(TShared& shared, MHD_Connection* connection, TRequest& request) {
    std::optional<THttpReply> reply;
    bool checked = false;
    {
        const std::lock_guard lock(request.Mutex);
        reply = std::move(request.Reply);
        request.Reply.reset();
        checked = request.UserChecked;
    }
    if (reply) {
        return Queue(shared, connection, request, std::move(*reply));
    }
    if (checked) {
        request.Suspended = false;
        return CheckUser(shared, connection, request);
    }
    return MHD_YES;
}

// The request is whole: what the server reads of it, then the user's check and the handler.
MHD_Result Whole(TShared& shared, MHD_Connection* connection, TRequest& request) {
    shared.Guard->Whole(connection);
    request.Arrived = TClock::now();
    if (request.BodyBytes > 0 && !request.Route.Post) {
        return Queue(shared, connection, request, PlainReply(400, "a GET carries no body"));
    }
    request.Gzip = AcceptsIn(HeaderValue(connection, MHD_HTTP_HEADER_ACCEPT_ENCODING), "gzip");
    char* password = nullptr;
    if (char* user = MHD_basic_auth_get_username_password(connection, &password)) {
        request.User = user;
        MHD_free(user);
    }
    if (password) {
        request.Password = password;
        MHD_free(password);
    }
    return CheckUser(shared, connection, request);
}

MHD_Result HandleRequest(TShared& shared, MHD_Connection* connection, const char* url,
                         const char* method, std::size_t* uploadSize, void** context) {
    auto* request = static_cast<TRequest*>(*context);
    if (request == nullptr) {
        return Begin(shared, connection, url, method, context);
    }
    if (request->Queued) {
        *uploadSize = 0;
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        // A body is read and dropped (no route reads one), within its bound.
        request->BodyBytes += *uploadSize;
        *uploadSize = 0;
        // A chunked body past the bound: no answer can go out in the middle of a body, so the
        // connection is closed.
        return request->BodyBytes > THttpServer::kMaxBodyBytes ? MHD_NO : MHD_YES;
    }
    if (request->Suspended) {
        return Resumed(shared, connection, *request);
    }
    return Whole(shared, connection, *request);
}

MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char*, std::size_t* uploadSize, void** context) {
    auto& shared = *static_cast<TShared*>(cls);
    try {
        return HandleRequest(shared, connection, url, method, uploadSize, context);
    } catch (const std::exception& error) {
        auto* request = static_cast<TRequest*>(*context);
        if (!request || request->Queued || request->Suspended) {
            return MHD_NO;  // libmicrohttpd closes the connection
        }
        try {
            return Queue(shared, connection, *request, Failed(error.what()));
        } catch (...) {
            return MHD_NO;
        }
    } catch (...) {
        return MHD_NO;
    }
}

void OnConnection(void* cls, MHD_Connection* connection, void**,
                  MHD_ConnectionNotificationCode event) {
    auto& shared = *static_cast<TShared*>(cls);
    try {
        if (event == MHD_CONNECTION_NOTIFY_STARTED) {
            ++shared.Connections;
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (info) {
                shared.Guard->Opened(connection, info->connect_fd);
            }
        } else {
            --shared.Connections;
            shared.Guard->Closed(connection);
        }
    } catch (...) {
        // The guard's map could not grow: the connection is served without its deadline.
    }
}

// At MaxConnections the newest is closed at once (libmicrohttpd at its own limit would leave it
// waiting in the listening queue instead); those open keep being served. A connection whose
// client has just closed it holds no place: the loop may not have read its end yet.
MHD_Result OnAccept(void* cls, const sockaddr*, socklen_t) {
    const auto& shared = *static_cast<const TShared*>(cls);
    const std::size_t open = shared.Connections.load();
    if (open < shared.Options.MaxConnections) {
        return MHD_YES;
    }
    return open - shared.Guard->PeersGone() < shared.Options.MaxConnections ? MHD_YES : MHD_NO;
}

void OnLog(void* cls, const char* format, va_list arguments) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, arguments);
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '.')) {
        text.remove_suffix(1);
    }
    static_cast<TShared*>(cls)->Log.Debug("http", {{"event", text}});
}

void OnCompleted(void* cls, MHD_Connection* connection, void** context,
                 MHD_RequestTerminationCode) {
    auto& shared = *static_cast<TShared*>(cls);
    delete static_cast<TRequest*>(*context);
    *context = nullptr;
    shared.Guard->Answered(connection);
    {
        const std::lock_guard lock(shared.ActiveMutex);
        --shared.Active;
    }
    shared.Idle.notify_all();
}

}  // namespace

THttpServer::THttpServer(THttpHandler& handler, THttpServerOptions options, TWebConfig web,
                         TServiceLog& log)
    : options_(std::move(options)),
      guard_(options_.ReadTimeout),
      shared_(std::make_unique<TShared>(handler, log, options_, web.Tls)) {
    shared_->Guard = &guard_;
    if (!web.Users.empty()) {
        shared_->Auth = std::make_shared<TBasicAuth>(std::move(web.Users));
    }
    if (const std::optional<std::string> unapplied = UnappliedTls(web)) {
        throw std::runtime_error(options_.WebConfigFile.value_or("web configuration") + ": " +
                                 *unapplied);
    }
    if (web.Tls) {
        TTlsCredentials::MakeCurrent(std::make_shared<TTlsCredentials>(web.CertPem, web.KeyPem));
    }
    shared_->Passwords = std::make_unique<TPasswordChecks>(kAuthThreads, kAuthPerAddress);
    StartDaemon(Listen(options_.Listen), web.Tls);
}

int THttpServer::Listen(const std::string& listen) {
    const std::optional<TSocketAddr> listenAt = ReadListenAddress(listen);
    if (!listenAt) {
        throw std::runtime_error(
            "--web.listen-address needs ADDRESS:PORT, an IPv4 address or an IPv6 one in "
            "brackets: " +
            listen);
    }
    const SocketApi::TNativeAddress address = SocketApi::ToNative(*listenAt);
    const int family = address.Storage.ss_family;
    listenSocket_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (listenSocket_ < 0 ||
        ::setsockopt(listenSocket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listenSocket_, address.Get(), address.Length) != 0 ||
        ::listen(listenSocket_, 128) != 0) {
        const std::string reason = std::strerror(errno);
        if (listenSocket_ >= 0) {
            ::close(listenSocket_);
        }
        throw std::runtime_error("cannot listen on " + listen + ": " + reason);
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    ::getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&bound), &size);
    port_ = SocketApi::FromNative(&bound, size).value_or(TSocketAddr{}).Port;
    return family;
}

void THttpServer::StartDaemon(int family, bool tls) {
    const bool v6 = family == AF_INET6;
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL |
                           MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG | (v6 ? MHD_USE_IPv6 : 0) |
                           (tls ? MHD_USE_TLS : 0);
    // The certificate is asked for at every handshake, so that a reload changes it.
    MHD_OptionItem certificate[] = {
        {tls ? MHD_OPTION_HTTPS_CERT_CALLBACK : MHD_OPTION_END, 0, TTlsCredentials::Callback()},
        {tls ? MHD_OPTION_HTTPS_PRIORITIES : MHD_OPTION_END, 0, const_cast<char*>(kTlsPriorities)},
        {MHD_OPTION_END, 0, nullptr},
    };
    const unsigned limit = options_.MaxConnections;
    daemon_ = MHD_start_daemon(flags, 0, &OnAccept, shared_.get(), &OnRequest, shared_.get(),
                               MHD_OPTION_EXTERNAL_LOGGER, &OnLog, shared_.get(),           //
                               MHD_OPTION_NOTIFY_CONNECTION, &OnConnection, shared_.get(),  //
                               MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, shared_.get(),    //
                               MHD_OPTION_LISTEN_SOCKET, listenSocket_,                     //
                               MHD_OPTION_CONNECTION_LIMIT, limit + 1,                      //
                               MHD_OPTION_PER_IP_CONNECTION_LIMIT, limit / 2,               //
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, kMaxRequestBytes,        //
                               MHD_OPTION_CONNECTION_TIMEOUT,
                               static_cast<unsigned>(options_.ReadTimeout.count()),  //
                               MHD_OPTION_ARRAY, certificate,                        //
                               MHD_OPTION_END);
    if (!daemon_) {
        ::close(listenSocket_);
        throw std::runtime_error("cannot start the HTTP server on " + options_.Listen);
    }
}

THttpServer::~THttpServer() {
    Shutdown(std::chrono::milliseconds(0));
}

void THttpServer::Shutdown(std::chrono::milliseconds grace) {
    if (!daemon_) {
        return;
    }
    shared_->Stopping = true;
    // No new connections from here on; those open finish what they asked.
    const int listening = MHD_quiesce_daemon(daemon_);
    {
        std::unique_lock lock(shared_->ActiveMutex);
        shared_->Idle.wait_for(lock, grace, [this] { return shared_->Active == 0; });
    }
    // What still waits ends now, its answers given (each resumes its connection), before the
    // event loop stops.
    shared_->Handler.EndWork();
    shared_->Passwords.reset();
    {
        // The answers just resumed, a moment to be written.
        std::unique_lock lock(shared_->ActiveMutex);
        shared_->Idle.wait_for(lock, std::chrono::milliseconds(grace.count() > 0 ? 500 : 0),
                               [this] { return shared_->Active == 0; });
    }
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    if (listening >= 0) {
        ::close(listening);
    }
}

TCheckedWebConfig THttpServer::CheckWebConfig() const {
    TCheckedWebConfig checked;
    if (!options_.WebConfigFile) {
        return checked;
    }
    const std::string& file = *options_.WebConfigFile;
    TWebConfigRead read = ReadWebConfig(file);
    if (!read.Config) {
        checked.Failure = read.Error;
    } else if (read.Config->Tls != shared_->Tls) {
        checked.Failure =
            file + ": switching TLS " + (read.Config->Tls ? "on" : "off") + " needs a restart";
    } else if (const std::optional<std::string> unapplied = UnappliedTls(*read.Config)) {
        checked.Failure = file + ": " + *unapplied;
    } else if (read.Config->Tls) {
        try {
            checked.Credentials =
                std::make_shared<TTlsCredentials>(read.Config->CertPem, read.Config->KeyPem);
        } catch (const std::exception& failure) {
            checked.Failure = file + ": " + failure.what();
        }
    }
    if (!checked.Failure) {
        checked.Config = std::move(read.Config);
    }
    return checked;
}

void THttpServer::TakeWebConfig(TCheckedWebConfig checked) {
    if (checked.Failure || !checked.Config) {
        return;
    }
    auto auth = checked.Config->Users.empty()
                    ? nullptr
                    : std::make_shared<TBasicAuth>(std::move(checked.Config->Users));
    {
        const std::lock_guard lock(shared_->AuthMutex);
        shared_->Auth = std::move(auth);
    }
    if (checked.Credentials) {
        TTlsCredentials::MakeCurrent(std::move(checked.Credentials));
    }
}
