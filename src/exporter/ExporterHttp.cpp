// SPDX-License-Identifier: MIT
#include "exporter/ExporterHttp.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "address/HostPort.h"
#include "exporter/ProbeTarget.h"
#include "exporter/ResponseBody.h"
#include "exporter/TlsCredentials.h"
#include "query/NativeAddress.h"

namespace {

using TClock = std::chrono::steady_clock;

// The block size libmicrohttpd is told for a streamed body, 65536 bytes. Queue passes it on, and
// ReadBody is then asked again and again to fill a buffer until the source runs dry.
constexpr std::size_t kStreamBlock = 64 * 1024;
// The targets file's batches (one a scrape budget, four budgets at most) and reloads; scrapes
// themselves wait without a thread. Two password checks at once keep bcrypt from taking every core.
constexpr std::size_t kScrapeThreads = 8;
// Reloads and the exporter's batches share this queue. A reload that finds it full is answered 503
// by Hand; a batch job is reported to the exporter as not taken.
constexpr std::size_t kScrapeQueue = 64;
constexpr std::size_t kAuthThreads = 2;
constexpr std::size_t kAuthQueue = 64;
constexpr const char* kRealm = "ostrevan-exporter";

// None when the key is missing, and also when it came without a value, which libmicrohttpd reports
// as a null pointer. The view points into the connection's own memory, so what has to outlive the
// event loop's turn goes through Copy.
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

std::optional<std::string> Copy(std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

// Strips spaces and tabs only, the blanks HTTP allows around list items: " gzip\t" becomes "gzip",
// and text that is all blanks becomes empty.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Whether an Accept or Accept-Encoding list names `wanted` with a weight above 0
// ("gzip", "gzip;q=0.5", but not "gzip;q=0").
bool Accepts(std::optional<std::string_view> list, std::string_view wanted) {
    if (!list) {
        return false;
    }
    std::string_view rest = *list;
    while (!rest.empty()) {
        // Takes one item off the list each round. For "br, gzip;q=0.5" and wanted "gzip", the
        // first round skips "br"; the second trims the name to "gzip", reads the parameters
        // "q=0.5" and returns true, as 0.5 is above 0. After the last item rest is empty, which
        // ends the loop. The first item with the wanted name decides, and a wildcard does not
        // count as naming it.
        const std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::size_t semicolon = item.find(';');
        const std::string_view name = Trim(item.substr(0, semicolon));
        if (name != wanted) {
            continue;
        }
        if (semicolon == std::string_view::npos) {
            return true;
        }
        const std::string_view parameters = Trim(item.substr(semicolon + 1));
        if (parameters.rfind("q=", 0) != 0) {
            return true;
        }
        // The copy gives strtod the terminating zero that a view into the header lacks. Text that
        // is no number reads as 0, so the item counts as refused.
        return std::strtod(std::string(parameters.substr(2)).c_str(), nullptr) > 0;
    }
    return false;
}

// Called by libmicrohttpd on its thread each time it has room for more of a streamed body. The
// position is ignored because the source reads strictly forward. Nothing left has to be turned
// into END_OF_STREAM, since a plain 0 would mean "ask again later". No exception may pass through
// the C library's frames; END_WITH_ERROR closes the connection instead, so the client sees a
// broken body rather than one that looks complete.
ssize_t ReadBody(void* cls, std::uint64_t, char* buffer, std::size_t max) {
    try {
        const std::size_t count = static_cast<TResponseBody*>(cls)->Read(buffer, max);
        return count == 0 ? MHD_CONTENT_READER_END_OF_STREAM : static_cast<ssize_t>(count);
    } catch (...) {
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
}

// Runs once the last reference to the response is gone, whether the body was sent to its end or
// the client left early.
void FreeBody(void* cls) {
    delete static_cast<TResponseBody*>(cls);
}

THttpReply Plain(unsigned status, std::string line) {
    THttpReply reply;
    reply.Status = status;
    reply.Body = std::move(line) + "\n";
    return reply;
}

// One request, from its headers to its answer; the connection's context in libmicrohttpd.
struct TRequest {
    std::string Path;
    // Views one of HandlerOf's string literals, not Path, so it stays valid for as long as the
    // program runs.
    std::string_view Handler = "other";
    bool IsHead = false;
    std::size_t BodyBytes = 0;
    bool Queued = false;     // an answer went out already (a refusal before the body)
    bool Suspended = false;  // handed to a pool; the answer comes in Reply
    // What the handlers read, copied on the event loop so that no pool thread reads the
    // connection's own memory.
    std::optional<std::string> Target;
    bool Debug = false;                // /probe's debug=true
    std::optional<std::string> LogId;  // /logs' id
    std::optional<std::string> ScrapeTimeout;
    bool OpenMetrics = false;
    bool Gzip = false;
    std::optional<std::string> User;
    std::optional<std::string> Password;
    std::chrono::steady_clock::time_point Arrived;

    // Guards Reply alone, which a pool or exporter thread writes and the event loop takes. The
    // other fields are filled in by the event loop before the request is handed over, so they need
    // no lock.
    std::mutex Mutex;
    std::optional<THttpReply> Reply;
};

// Maps a path to a fixed set of names, the seven pages and "other", so that the request counters
// cannot grow with whatever paths clients make up. The match is exact: "/probe/" is "other". The
// path comes from libmicrohttpd without its query string.
std::string_view HandlerOf(std::string_view path) {
    for (const std::string_view known :
         {"/", "/probe", "/metrics", "/logs", "/-/healthy", "/-/ready", "/-/reload"}) {
        if (path == known) {
            return known;
        }
    }
    return "other";
}

}  // namespace

// What libmicrohttpd's callbacks get as their cls pointer: the state shared by the event loop, the
// pools and the thread that calls Shutdown or Reload. TExporterHttp owns it, and it has to outlive
// the daemon.
struct TExporterHttp::TShared {
    TShared(TExporterHttp& http, TExporter& exporter, bool tls)
        : Http(http), Exporter(exporter), Tls(tls) {}

    TExporterHttp& Http;
    TExporter& Exporter;
    std::string WebConfigFile;  // empty: none
    // Fixed when the daemon starts, because TLS is one of its start flags. Reload compares a new
    // configuration with it and refuses a change.
    bool Tls = false;

    std::mutex AuthMutex;
    // Null when no users are configured, and then no password is asked for. AuthMutex covers the
    // pointer, not the checks made through it.
    std::shared_ptr<TBasicAuth> Auth;

    std::atomic<std::size_t> Connections{0};
    std::mutex ActiveMutex;
    std::condition_variable Idle;
    // Raised by HandleRequest's first call and lowered by OnCompleted. Shutdown waits on Idle for
    // it to reach 0; a kept-alive connection between requests does not count.
    std::size_t Active = 0;  // requests between their headers and their end
    std::atomic<bool> Stopping{false};

    // Declared last: destroyed first, each running what it holds before the rest goes.
    std::unique_ptr<TWorkPool> Probes;
    std::unique_ptr<TWorkPool> Scrapes;
    std::unique_ptr<TWorkPool> Passwords;

    // Hands out a reference of the caller's own, so a password check under way keeps its users
    // alive while Reload swaps in new ones.
    std::shared_ptr<TBasicAuth> CurrentAuth() {
        const std::lock_guard lock(AuthMutex);
        return Auth;
    }
};

namespace {

using TShared = TExporterHttp::TShared;

// Turns a reply into a libmicrohttpd response and queues it. It runs on the event loop, once for a
// request; a result of MHD_NO closes the connection.
MHD_Result Queue(TShared& shared, MHD_Connection* connection, TRequest& request, THttpReply reply) {
    // Set before anything that can throw, so that OnRequest closes the connection after a failure
    // here instead of trying to queue a second answer.
    request.Queued = true;
    shared.Exporter.Stats().CountRequest(request.Handler, reply.Status);
    // Compressed only where it pays: metrics, not one-line refusals.
    const bool gzip =
        request.Gzip && reply.Status == 200 &&
        (reply.Stream || reply.Deflated || reply.Body.size() + reply.Trailer.size() > 512);
    // Copied out first, because the reply is moved into the body below while the headers still
    // need these two.
    const unsigned status = reply.Status;
    const std::string contentType = reply.ContentType;
    MHD_Response* response = nullptr;
    if ((reply.Stream || reply.Deflated) && !request.IsHead) {
        auto source = std::make_unique<TResponseBody>(std::move(reply), gzip);
        response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock, &ReadBody,
                                                     source.get(), &FreeBody);
        if (response) {
            // The response owns the source now: FreeBody deletes it with the response.
            static_cast<void>(source.release());
        }
    } else {
        // A HEAD sends no body, so the streamed part is dropped here rather than rendered for
        // nothing. Replies that never had one come this way too.
        reply.Stream.reset();
        reply.Deflated.reset();
        std::string body = TResponseBody(std::move(reply), gzip).All();
        // The text is a local that ends with this block, so libmicrohttpd must take its own copy.
        response = MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
    }
    if (!response) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType.c_str());
    if (gzip) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip");
    }
    // These two pages come compressed or plain depending on the request. A cache is told so on the
    // plain answers as well, otherwise it could hand a gzip body to a client that cannot read it.
    if (request.Handler == "/metrics" || request.Handler == "/probe") {
        MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, "Accept-Encoding");
    }
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW,
                                request.Handler == "/-/reload" ? "POST" : "GET, HEAD");
    }
    if (status == MHD_HTTP_UNAUTHORIZED) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE,
                                (std::string("Basic realm=\"") + kRealm + "\"").c_str());
    }
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    // Gives up only this function's reference; a queued response is kept by the connection until
    // it has been sent.
    MHD_destroy_response(response);
    return queued;
}

// A pool's answer: kept for the event loop, which is woken for it.
void Finish(MHD_Connection* connection, TRequest& request, THttpReply reply) {
    {
        const std::lock_guard lock(request.Mutex);
        request.Reply = std::move(reply);
    }
    // The reply has to be in place before this call, as the event loop may look for it at once.
    // From here on the loop can send the answer and OnCompleted can delete the request, so no
    // caller may touch either of them after Finish.
    MHD_resume_connection(connection);
}

THttpReply Failed(const char* what) {
    return Plain(500, std::string("internal error: ") + what);
}

std::optional<THttpReply> Route(TShared& shared, TRequest& request, MHD_Connection* connection,
                                bool onLoop, bool authChecked);

// Runs `work` on `pool` for a request that waits meanwhile without a thread: suspended when it
// is the event loop that hands it over (a pool's thread hands over one suspended already).
std::optional<THttpReply> Hand(TWorkPool& pool, MHD_Connection* connection, TRequest& request,
                               bool onLoop, std::function<std::optional<THttpReply>()> work) {
    // Suspended before the post, since a worker may finish, and resume the connection, before Post
    // has even returned.
    if (onLoop) {
        MHD_suspend_connection(connection);
        request.Suspended = true;
    }
    const bool posted = pool.Post([connection, &request, work = std::move(work)] {
        std::optional<THttpReply> reply;
        try {
            reply = work();
        } catch (const std::exception& error) {
            reply = Failed(error.what());
        } catch (...) {
            reply = Failed("unknown");
        }
        // None means that work has passed the request on, to another pool or to the exporter,
        // which calls Finish itself. The request may be gone by then, so nothing here touches it.
        if (reply) {
            Finish(connection, request, std::move(*reply));
        }
    });
    if (!posted) {
        // On the event loop the connection is already suspended, so even a refusal has to go
        // through Finish. On a pool's thread it is returned instead, and the job that called Hand
        // finishes with it; finishing here too would answer twice.
        THttpReply busy = Plain(503, "too many requests waiting; try again");
        if (onLoop) {
            Finish(connection, request, std::move(busy));
            return std::nullopt;
        }
        return busy;
    }
    return std::nullopt;
}

// What a whole request gets: its answer now, or none when a pool answers it later.
std::optional<THttpReply> Route(TShared& shared, TRequest& request, MHD_Connection* connection,
                                bool onLoop, bool authChecked) {
    // Comes before any page is looked at, so with users configured the health pages and unknown
    // paths ask for a password as well.
    if (const std::shared_ptr<TBasicAuth> auth = shared.CurrentAuth();
        auth && auth->Required() && !authChecked) {
        if (!request.User || !request.Password) {
            return Plain(401, "this exporter asks for a user and password");
        }
        // A pair that Remembered accepts goes on right here on the event loop; any other waits for
        // the slow Check on the Passwords pool.
        if (!auth->Remembered(*request.User, *request.Password)) {
            return Hand(*shared.Passwords, connection, request, onLoop,
                        [&shared, &request, connection, auth]() -> std::optional<THttpReply> {
                            if (!auth->Check(*request.User, *request.Password)) {
                                return Plain(401, "wrong user or password");
                            }
                            // Runs the routing again from that pool's thread: onLoop is false
                            // because the connection is suspended already, and authChecked is true
                            // so that the request does not come back to this check, even if a
                            // reload has changed the users meanwhile.
                            return Route(shared, request, connection, false, true);
                        });
        }
    }
    TExporter& exporter = shared.Exporter;
    const std::string_view path = request.Path;
    if (path == "/-/healthy") {
        return Plain(200, "Healthy");
    }
    if (path == "/-/ready") {
        return shared.Stopping ? Plain(503, "Stopping") : Plain(200, "Ready");
    }
    if (path == "/") {
        return exporter.Index();
    }
    if (path == "/logs") {
        return exporter.Logs(request.LogId);
    }
    if (path == "/-/reload") {
        // Goes to a pool because it reads files and may wait for another reload, either of which
        // would hold up every connection if done on the event loop.
        return Hand(*shared.Scrapes, connection, request, onLoop, [&shared] {
            std::string error;
            return shared.Http.Reload(&error) ? Plain(200, "reloaded")
                                              : Plain(500, "reload failed: " + error);
        });
    }
    if (path == "/metrics") {
        // Waits without a thread: the batch's thread, or the exporter's timer at the scrape's
        // deadline, hands the answer back.
        if (onLoop) {
            MHD_suspend_connection(connection);
            request.Suspended = true;
        }
        // The callback may run before Metrics returns, when fresh results serve the scrape. That
        // is why the suspension comes first, and why nothing below looks at the request.
        exporter.Metrics({request.ScrapeTimeout, request.Arrived, request.OpenMetrics,
                          shared.Connections.load()},
                         [connection, &request](THttpReply reply) {
                             Finish(connection, request, std::move(reply));
                         });
        return std::nullopt;
    }
    if (path == "/probe") {
        // With no allow list the refusal needs neither a place nor a suspension, so it is returned
        // at once.
        if (!exporter.ProbeEnabled()) {
            return exporter.Probe(request.Target, request.ScrapeTimeout, request.OpenMetrics,
                                  request.Debug);
        }
        std::optional<TProbeSlot> slot = exporter.ReserveProbe();
        if (!slot) {
            return exporter.ProbesBusy();
        }
        // The probe's questions wait on the probes' thread, holding none of the HTTP side's;
        // only a name's look-up is handed to a thread that may wait for it.
        auto held = std::make_shared<TProbeSlot>(std::move(*slot));
        // The place is held through a shared pointer because std::function needs a copyable
        // callable and TProbeSlot can only be moved. Once moved into Probe, the slot left behind
        // has a null count and gives nothing back, so the place is freed just once. If the job is
        // dropped unrun, destroying it frees the place.
        const auto start = [&exporter, &request, connection, held]() -> std::optional<THttpReply> {
            exporter.Probe(std::move(*held), request.Target, request.ScrapeTimeout,
                           request.OpenMetrics, request.Debug,
                           [connection, &request](THttpReply reply) {
                               Finish(connection, request, std::move(reply));
                           });
            return std::nullopt;
        };
        if (TExporter::ProbeLooksUp(request.Target)) {
            return Hand(*shared.Probes, connection, request, onLoop, start);
        }
        if (onLoop) {
            MHD_suspend_connection(connection);
            request.Suspended = true;
        }
        try {
            return start();
        } catch (const std::exception& error) {
            // A Probe that throws has not called its callback, so this is the request's only
            // Finish. When the look-up pool runs start, Hand's own catch does the same.
            Finish(connection, request, Failed(error.what()));
        }
        return std::nullopt;
    }
    return Plain(404, "not found: see / for the exporter's pages");
}

// Called several times for one request, on the event loop: first with a null context when the
// headers are in, then for each piece of the body, then with an upload size of 0 when the request
// is whole, and again after a resume. The fields of TRequest tell these calls apart, and the order
// of the tests below matters. MHD_YES without a queued answer means go on; MHD_NO closes the
// connection.
MHD_Result HandleRequest(TShared& shared, MHD_Connection* connection, const char* url,
                         const char* method, std::size_t* uploadSize, void** context) {
    auto* request = static_cast<TRequest*>(*context);
    // The first call comes when the headers are in. A request refused then is answered at once:
    // a body it brought is never read, and the connection is closed after the answer.
    if (request == nullptr) {
        auto made = std::make_unique<TRequest>();
        made->Path = url;
        made->Handler = HandlerOf(made->Path);
        made->IsHead = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
        // From here the connection's context owns the request, and OnCompleted deletes it.
        request = made.release();
        *context = request;
        {
            const std::lock_guard lock(shared.ActiveMutex);
            ++shared.Active;
        }
        const bool reload = request->Handler == "/-/reload";
        const bool methodFits =
            reload ? std::strcmp(method, MHD_HTTP_METHOD_POST) == 0
                   : request->IsHead || std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
        // With a null iterator the call only counts the headers.
        if (MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr) >
            static_cast<int>(TExporterHttp::kMaxHeaders)) {
            return Queue(
                shared, connection, *request,
                Plain(MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "too many request headers"));
        }
        if (!methodFits) {
            return Queue(shared, connection, *request,
                         Plain(MHD_HTTP_METHOD_NOT_ALLOWED,
                               reload ? "only POST reloads" : "only GET and HEAD"));
        }
        // Refused now, while an answer can still go out before the body.
        if (const auto length = Value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            length && (length->size() > 9 || std::strtoull(std::string(*length).c_str(), nullptr,
                                                           10) > TExporterHttp::kMaxBodyBytes)) {
            // A length of ten digits or more is refused by its size alone, so the number parsed is
            // at most 999999999.
            return Queue(shared, connection, *request,
                         Plain(MHD_HTTP_CONTENT_TOO_LARGE, "request body too large"));
        }
        return MHD_YES;
    }
    if (request->Queued) {
        *uploadSize = 0;
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        // A body is read and dropped (none of the pages takes one), within its bound.
        request->BodyBytes += *uploadSize;
        *uploadSize = 0;
        // A chunked body past the bound: no answer can go out in the middle of a body, so the
        // connection is closed.
        return request->BodyBytes > TExporterHttp::kMaxBodyBytes ? MHD_NO : MHD_YES;
    }
    if (request->Suspended) {
        // Resumed: a pool's answer is here.
        std::optional<THttpReply> reply;
        {
            // Pairs with the lock in Finish, so the reply is seen whole. If none is there yet, the
            // request goes on waiting.
            const std::lock_guard lock(request->Mutex);
            reply = std::move(request->Reply);
        }
        if (!reply) {
            return MHD_YES;
        }
        return Queue(shared, connection, *request, std::move(*reply));
    }

    shared.Http.Guard().Whole(connection);
    // The time a scrape may take is counted from here, so a wait for the Passwords pool uses up
    // part of it.
    request->Arrived = TClock::now();
    // Judged by the bytes that came, not by Content-Length, so a chunked body is caught too. A
    // body sent with a reload is dropped and the reload goes ahead.
    if (request->BodyBytes > 0 && request->Handler != "/-/reload") {
        return Queue(shared, connection, *request, Plain(400, "a GET carries no body"));
    }
    request->Target = Copy(Value(connection, MHD_GET_ARGUMENT_KIND, "target"));
    // Only the exact text "true" turns it on; a missing parameter compares unequal.
    request->Debug = Value(connection, MHD_GET_ARGUMENT_KIND, "debug") == "true";
    request->LogId = Copy(Value(connection, MHD_GET_ARGUMENT_KIND, "id"));
    request->ScrapeTimeout =
        Copy(Value(connection, MHD_HEADER_KIND, "X-Prometheus-Scrape-Timeout-Seconds"));
    request->OpenMetrics = Accepts(Value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT),
                                   "application/openmetrics-text");
    request->Gzip =
        Accepts(Value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING), "gzip");
    char* password = nullptr;
    if (char* user = MHD_basic_auth_get_username_password(connection, &password)) {
        // libmicrohttpd allocates both strings, so they are copied and given back with MHD_free.
        // User and password are tested separately, as either may be missing.
        request->User = user;
        MHD_free(user);
    }
    if (password) {
        request->Password = password;
        MHD_free(password);
    }
    std::optional<THttpReply> reply = Route(shared, *request, connection, true, false);
    if (!reply) {
        return MHD_YES;  // suspended; a pool answers
    }
    return Queue(shared, connection, *request, std::move(*reply));
}

// The boundary to the C library, which no exception may cross. A failure becomes a 500 only while
// the request can still take an answer: not before its context exists, not after one was queued,
// and not while a pool or the exporter may still call Finish for it.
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

// Keeps the count that OnAccept and the metrics read, and tells the guard when a connection's
// socket opens and closes.
void OnConnection(void* cls, MHD_Connection* connection, void**,
                  MHD_ConnectionNotificationCode event) {
    auto& shared = *static_cast<TShared*>(cls);
    TRequestGuard& guard = shared.Http.Guard();
    try {
        if (event == MHD_CONNECTION_NOTIFY_STARTED) {
            ++shared.Connections;
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (info) {
                guard.Opened(connection, info->connect_fd);
            }
        } else {
            --shared.Connections;
            guard.Closed(connection);
        }
    } catch (...) {
        // The guard's map could not grow: the connection is served without its deadline.
    }
}

// At --web.max-connections the newest is closed at once (libmicrohttpd at its own limit would
// leave it waiting in the listening queue instead); those open keep being served.
MHD_Result OnAccept(void* cls, const sockaddr*, socklen_t) {
    const auto& shared = *static_cast<const TShared*>(cls);
    return shared.Connections.load() < shared.Exporter.Config().MaxConnections ? MHD_YES : MHD_NO;
}

// Passes libmicrohttpd's own messages to the exporter's log at debug level. A message is cut at
// 511 characters, and its closing full stops and newlines are removed.
void OnLog(void* cls, const char* format, va_list arguments) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, arguments);
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '.')) {
        text.remove_suffix(1);
    }
    static_cast<TShared*>(cls)->Exporter.Log().Debug("http", {{"event", text}});
}

// The end of every request, answered or broken off. The request is deleted before Active is
// lowered, so when Shutdown sees 0 no counted request is left.
void OnCompleted(void* cls, MHD_Connection* connection, void** context,
                 MHD_RequestTerminationCode) {
    auto& shared = *static_cast<TShared*>(cls);
    delete static_cast<TRequest*>(*context);
    *context = nullptr;
    shared.Http.Guard().Answered(connection);
    {
        const std::lock_guard lock(shared.ActiveMutex);
        --shared.Active;
    }
    shared.Idle.notify_all();
}

}  // namespace

// The daemon is started last, because its callbacks can come at once and use the credentials, the
// users and the pools. A listening address that cannot be read or bound throws.
TExporterHttp::TExporterHttp(TExporter& exporter, const std::string& listen, TWebConfig web)
    : exporter_(exporter),
      guard_(std::chrono::seconds(exporter.Config().ReadTimeoutS)),
      shared_(std::make_unique<TShared>(*this, exporter, web.Tls)) {
    const TExporterConfig& config = exporter_.Config();
    shared_->WebConfigFile = config.WebConfigFile.value_or("");
    if (!web.Users.empty()) {
        shared_->Auth = std::make_shared<TBasicAuth>(std::move(web.Users));
    }
    if (web.Tls) {
        TTlsCredentials::MakeCurrent(std::make_shared<TTlsCredentials>(web.CertPem, web.KeyPem));
    }
    // Only probes of a name wait there, for its look-up; a probe has its place before it is
    // posted, so the queue never holds more than the places.
    const auto places = static_cast<std::size_t>(config.MaxProbes);
    shared_->Probes = std::make_unique<TWorkPool>(places, places);
    shared_->Scrapes = std::make_unique<TWorkPool>(kScrapeThreads, kScrapeQueue);
    shared_->Passwords = std::make_unique<TWorkPool>(kAuthThreads, kAuthQueue);
    // The runner holds a bare pointer to the pool, so Shutdown replaces the runner before it
    // destroys the pool.
    exporter_.SetBatchRunner([pool = shared_->Scrapes.get()](std::function<void()> job) {
        return pool->Post(std::move(job));
    });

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
        // Read before the socket is closed, as close may change errno.
        const std::string reason = std::strerror(errno);
        if (listenSocket_ >= 0) {
            ::close(listenSocket_);
        }
        throw std::runtime_error("cannot listen on " + listen + ": " + reason);
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    ::getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&bound), &size);
    // Asked back from the socket because port 0 lets the system choose one; any other port comes
    // back as given. The number is in network byte order, hence ntohs.
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                     : reinterpret_cast<const sockaddr_in&>(bound).sin_port);

    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL |
                           MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG |
                           (family == AF_INET6 ? MHD_USE_IPv6 : 0) | (web.Tls ? MHD_USE_TLS : 0);
    // The certificate is asked for at every handshake, so that a reload changes it.
    MHD_OptionItem tls[] = {
        {web.Tls ? MHD_OPTION_HTTPS_CERT_CALLBACK : MHD_OPTION_END, 0, TTlsCredentials::Callback()},
        {MHD_OPTION_END, 0, nullptr},
    };
    // The library's own limit is one above the configured one, so that OnAccept is the one to
    // refuse: with 512 allowed, the library's limit is 513 and one address may hold 256. Without
    // TLS the option array starts with its end mark and adds nothing.
    daemon_ = MHD_start_daemon(flags, 0, &OnAccept, shared_.get(), &OnRequest, shared_.get(),
                               MHD_OPTION_EXTERNAL_LOGGER, &OnLog, shared_.get(),           //
                               MHD_OPTION_NOTIFY_CONNECTION, &OnConnection, shared_.get(),  //
                               MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, shared_.get(),    //
                               MHD_OPTION_LISTEN_SOCKET, listenSocket_,                     //
                               MHD_OPTION_CONNECTION_LIMIT, config.MaxConnections + 1,      //
                               MHD_OPTION_PER_IP_CONNECTION_LIMIT, config.MaxConnections / 2,
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, kMaxRequestBytes,  //
                               MHD_OPTION_CONNECTION_TIMEOUT,
                               static_cast<unsigned>(config.ReadTimeoutS),  //
                               MHD_OPTION_ARRAY, tls,                       //
                               MHD_OPTION_END);
    if (!daemon_) {
        ::close(listenSocket_);
        throw std::runtime_error("cannot start the HTTP server on " + listen);
    }
}

// Stops without waiting for requests under way. After an earlier Shutdown it does nothing, as
// daemon_ is null by then.
TExporterHttp::~TExporterHttp() {
    Shutdown(std::chrono::milliseconds(0));
}

// The order of the steps matters: libmicrohttpd must not be stopped while connections are
// suspended, so whatever could still resume one has to end first, with the event loop running to
// send the answers.
void TExporterHttp::Shutdown(std::chrono::milliseconds grace) {
    if (!daemon_) {
        return;
    }
    // From now on /-/ready answers 503, on the connections that are still open.
    shared_->Stopping = true;
    // No new connections from here on; those open finish what they asked.
    const int listening = MHD_quiesce_daemon(daemon_);
    {
        std::unique_lock lock(shared_->ActiveMutex);
        shared_->Idle.wait_for(lock, grace, [this] { return shared_->Active == 0; });
    }
    // Batches still running end now, their answers whole; every pool then gives back what it
    // held (each resumes its connections) before the event loop stops.
    exporter_.Interrupt();
    // Set before the pool goes, so that a scrape asking for a new batch is refused instead of
    // being posted to a pool that no longer exists.
    exporter_.SetBatchRunner([](const std::function<void()>&) { return false; });
    // Look-ups in this pool go on to start probes, so it ends before EndProbes waits for the
    // probes to be answered.
    shared_->Probes.reset();
    exporter_.EndProbes();
    shared_->Scrapes.reset();
    shared_->Passwords.reset();
    {
        // The answers just resumed, a moment to be written.
        std::unique_lock lock(shared_->ActiveMutex);
        // Half a second at most, less once Active reaches 0; a shutdown with no grace does not
        // wait here either.
        shared_->Idle.wait_for(lock, std::chrono::milliseconds(grace.count() > 0 ? 500 : 0),
                               [this] { return shared_->Active == 0; });
    }
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    if (listening >= 0) {
        ::close(listening);
    }
}

// One reload runs at a time. It returns whether the new configuration was taken, and sets why,
// when given, to the reason or to an empty string.
bool TExporterHttp::Reload(std::string* why) {
    const std::lock_guard lock(reloadMutex_);
    TExporterLog& log = exporter_.Log();
    std::string error;
    // Everything is read and checked first; only then does any of it take effect.
    std::optional<TWebConfig> web;
    std::shared_ptr<TTlsCredentials> credentials;
    if (!shared_->WebConfigFile.empty()) {
        TWebConfigRead read = ReadWebConfig(shared_->WebConfigFile);
        if (!read.Config) {
            error = read.Error;
        } else if (read.Config->Tls != shared_->Tls) {
            error = shared_->WebConfigFile + ": switching TLS " +
                    (read.Config->Tls ? "on" : "off") + " needs a restart";
        } else {
            web = std::move(read.Config);
            if (web->Tls) {
                try {
                    credentials = std::make_shared<TTlsCredentials>(web->CertPem, web->KeyPem);
                } catch (const std::exception& failure) {
                    error = shared_->WebConfigFile + ": " + failure.what();
                }
            }
        }
    }
    if (error.empty()) {
        // Last of the checks, because it also puts the new targets to use when it succeeds. An
        // error found earlier skips it, so a bad web configuration leaves the targets as they
        // were, and a bad targets file leaves users and certificate as they were.
        error = exporter_.ReloadTargets().value_or("");
    }
    const bool succeeded = error.empty();
    if (succeeded && web) {
        // An empty user list gives a null pointer, which turns the password check off.
        auto auth = web->Users.empty() ? nullptr : std::make_shared<TBasicAuth>(web->Users);
        {
            const std::lock_guard authLock(shared_->AuthMutex);
            shared_->Auth = std::move(auth);
        }
        if (credentials) {
            TTlsCredentials::MakeCurrent(std::move(credentials));
        }
    }
    exporter_.Stats().CountReload(succeeded);
    if (succeeded) {
        log.Info("configuration reloaded", {{"targets", std::to_string(exporter_.TargetCount())}});
    } else {
        log.Error("reload failed, the previous configuration keeps serving", {{"err", error}});
    }
    if (why) {
        *why = error;
    }
    return succeeded;
}
