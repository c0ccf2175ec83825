// SPDX-License-Identifier: MIT
// The server's own work on its event loop: the listeners' accepts and who gets a slot, the
// sweep of deadlines, and the drain at shutdown.
#include "http/HttpServer.h"

#include <boost/asio/post.hpp>

#include <future>
#include <stdexcept>

#include "http/ConnectionSlots.h"
#include "http/Listeners.h"
#include "http/ServerConnection.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

using TClock = std::chrono::steady_clock;

// Two password checks at once keep bcrypt from taking every core; a few may wait from one
// address, so that one client's guesses hold up nobody else's.
constexpr std::size_t kPasswordThreads = 2;
constexpr std::size_t kPasswordsPerAddress = 4;
constexpr auto kSweepEvery = std::chrono::milliseconds(100);
// With no descriptor left, accepting pauses this long after shedding a few idle connections.
constexpr auto kDescriptorPause = std::chrono::milliseconds(100);
constexpr std::size_t kShedAtOnce = 8;
// What an accept that failed otherwise waits before the next, so that it never spins.
constexpr auto kAcceptPause = std::chrono::milliseconds(10);
// After EndWork, the answers it gave are written within this.
constexpr auto kLastWrites = std::chrono::milliseconds(500);

std::vector<TSlotView> SlotViews(const THttpServing& serving) {
    std::vector<TSlotView> views;
    views.reserve(serving.Open.size());
    const auto now = TClock::now();
    for (const auto& connection : serving.Open) {
        views.push_back({connection->Address(), connection->Evictable(now)});
    }
    return views;
}

// Whether a newcomer from `address` may take a slot at all (as ChooseEvicted decides, from the
// counts alone): a crowd's reconnecting newcomer is turned away without a walk over every slot.
bool MayEvict(const std::unordered_map<std::string, std::size_t>& held,
              const std::string& address) {
    std::size_t most = 0;
    for (const auto& [holder, count] : held) {
        most = std::max(most, count);
    }
    const auto own = held.find(address);
    return (own == held.end() ? 0 : own->second) + 1 < most;
}

// The client's address as text (IPv4 as itself even on a dual-stack socket), and ip:port.
std::pair<std::string, std::string> ClientOf(const tcp::endpoint& remote) {
    asio::ip::address address = remote.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    std::string host = address.to_string();
    std::string at = address.is_v6() ? "[" + host + "]" : host;
    return {std::move(host), at + ":" + std::to_string(remote.port())};
}

// At the limit a newcomer takes the place of one of the crowd's, or is closed.
void Admit(THttpServing& serving, tcp::socket socket) {
    boost::system::error_code error;
    const tcp::endpoint remote = socket.remote_endpoint(error);
    if (error) {
        return;  // gone already
    }
    auto [address, at] = ClientOf(remote);
    if (serving.Open.size() >= serving.Options.MaxConnections) {
        const std::optional<std::size_t> evicted = MayEvict(serving.Held, address)
                                                       ? ChooseEvicted(SlotViews(serving), address)
                                                       : std::nullopt;
        if (!evicted) {
            serving.Refusals.Count("limit", at, "every connection slot is held");
            return;
        }
        const auto victim = *std::next(serving.Open.begin(), static_cast<long>(*evicted));
        serving.Refusals.Count("evicted", victim->Remote(),
                               "its slot went to a client from an address holding fewer");
        victim->Close();
    }
    // Only a connection that stays is worth a system call more.
    socket.set_option(tcp::no_delay(true), error);
    std::shared_ptr<TTlsContext> tls = serving.TlsOn ? serving.CurrentTls() : nullptr;
    std::shared_ptr<TServerConnection> connection =
        tls ? MakeTlsConnection(serving, std::move(socket), std::move(tls), std::move(address),
                                std::move(at))
            : MakePlainConnection(serving, std::move(socket), std::move(address), std::move(at));
    ++serving.Held[connection->Address()];
    serving.Open.push_back(connection);
    connection->Place = std::prev(serving.Open.end());
    ++serving.OpenCount;
    connection->Start();
}

// No descriptor for a new connection: a few idle ones go, the crowd's first.
void Shed(THttpServing& serving) {
    for (std::size_t i = 0; i < kShedAtOnce; ++i) {
        const std::optional<std::size_t> chosen = ChooseEvicted(SlotViews(serving), {});
        if (!chosen) {
            return;
        }
        (*std::next(serving.Open.begin(), static_cast<long>(*chosen)))->Close();
    }
}

void Accept(THttpServing& serving, std::size_t listener);

void AcceptLater(THttpServing& serving, std::size_t listener, TClock::duration pause) {
    auto timer = std::make_shared<asio::steady_timer>(serving.Loop, pause);
    timer->async_wait([&serving, listener, timer](const boost::system::error_code& error) {
        if (!error && serving.Listeners[listener].is_open()) {
            Accept(serving, listener);
        }
    });
}

void Accept(THttpServing& serving, std::size_t listener) {
    serving.Listeners[listener].async_accept(
        [&serving, listener](const boost::system::error_code& error, tcp::socket socket) {
            if (error == asio::error::operation_aborted || !serving.Listeners[listener].is_open()) {
                return;
            }
            if (error == asio::error::no_descriptors ||
                error.value() == ENFILE) {  // EMFILE, ENFILE
                serving.Refusals.Count("descriptors", "", "accept: too many open files");
                Shed(serving);
                AcceptLater(serving, listener, kDescriptorPause);
                return;
            }
            if (error) {
                serving.Log.Debug("http accept failed", {{"err", error.message()}});
                AcceptLater(serving, listener, kAcceptPause);
                return;
            }
            Admit(serving, std::move(socket));
            Accept(serving, listener);
        });
}

// Every deadline looked at, a few times a second: one timer for all the connections.
void Sweep(THttpServing& serving) {
    serving.Sweeper.expires_after(kSweepEvery);
    serving.Sweeper.async_wait([&serving](const boost::system::error_code& error) {
        if (error) {
            return;
        }
        const TClock::time_point now = TClock::now();
        for (auto it = serving.Open.begin(); it != serving.Open.end();) {
            const std::shared_ptr<TServerConnection> connection = *it++;
            connection->Expire(now);
        }
        Sweep(serving);
    });
}

void RunLoop(THttpServing& serving) {
    for (;;) {
        try {
            serving.Loop.run();
            return;
        } catch (const std::exception& error) {
            serving.Log.Error("http event loop", {{"err", error.what()}});
        }
    }
}

// `job` on the loop, waited for.
void OnLoop(THttpServing& serving, std::function<void()> job) {
    std::promise<void> done;
    asio::post(serving.Loop, [&] {
        job();
        done.set_value();
    });
    done.get_future().wait();
}

bool WaitIdle(THttpServing& serving, std::chrono::milliseconds bound) {
    std::unique_lock lock(serving.BusyMutex);
    return serving.Idle.wait_for(lock, bound, [&] { return serving.Busy == 0; });
}

}  // namespace

std::shared_ptr<asio::io_context> THttpServer::NewLoop() {
    return std::make_shared<asio::io_context>(1);
}

THttpServer::THttpServer(THttpHandler& handler, THttpServerOptions options, TWebConfig web,
                         TServiceLog& log)
    : options_(std::move(options)),
      serving_(std::make_unique<THttpServing>(handler, log, options_)) {
    THttpServing& serving = *serving_;
    serving.Link = std::make_shared<TLaterLink>();
    serving.Link->Loop = &serving.Loop;
    if (web.Tls) {
        serving.Tls = std::make_shared<TTlsContext>(web);
        serving.TlsOn = true;
    }
    if (!web.Users.empty()) {
        serving.Auth = std::make_shared<TBasicAuth>(std::move(web.Users));
    }
    serving.Passwords = std::make_unique<TPasswordChecks>(kPasswordThreads, kPasswordsPerAddress);
    serving.Listeners = options_.SystemdSocket ? SystemdListeners(serving.Loop)
                                               : BindListeners(serving.Loop, options_.Listen);
    for (std::size_t i = 0; i < serving.Listeners.size(); ++i) {
        const auto bound = serving.Listeners[i].local_endpoint();
        ports_.push_back(bound.port());
        const std::string host = bound.address().to_string();
        addresses_.push_back((bound.address().is_v6() ? "[" + host + "]" : host) + ":" +
                             std::to_string(bound.port()));
        Accept(serving, i);
    }
    Sweep(serving);
    serving.Thread = std::thread([&serving] { RunLoop(serving); });
    running_ = true;
}

THttpServer::~THttpServer() {
    try {
        Shutdown(std::chrono::milliseconds(0));
    } catch (const std::exception& error) {
        // The loop's thread could not be joined, or the handler's EndWork threw: nothing is
        // left to answer, and a destructor cannot say so otherwise.
        serving_->Log.Error("http shutdown", {{"err", error.what()}});
    }
}

std::vector<std::pair<std::string_view, std::uint64_t>> THttpServer::Rejected() const {
    return serving_->Refusals.Counts();
}

void THttpServer::Shutdown(std::chrono::milliseconds grace) {
    if (!running_) {
        return;
    }
    running_ = false;
    THttpServing& serving = *serving_;
    serving.Stopping = true;
    // No new connection from here on: the kernel refuses them. Those open stay until the
    // requests in flight are done: a request they send meanwhile is answered (Stopping() tells
    // the handler, /-/ready says 503) with Connection: close.
    OnLoop(serving, [&serving] {
        for (tcp::acceptor& listener : serving.Listeners) {
            boost::system::error_code ignored;
            listener.close(ignored);
        }
    });
    WaitIdle(serving, grace);
    // What still waits ends now, its answers given (each posted to the loop), and the password
    // checks run or dropped; then a moment to write them.
    serving.Handler.EndWork();
    OnLoop(serving, [&serving] { serving.Passwords.reset(); });
    WaitIdle(serving, grace.count() > 0 ? std::chrono::milliseconds(kLastWrites)
                                        : std::chrono::milliseconds(0));
    {
        const std::lock_guard lock(serving.Link->Mutex);
        serving.Link->Loop = nullptr;
    }
    serving.Loop.stop();
    serving.Thread.join();
    serving.Open.clear();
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
    } else if (read.Config->Tls != serving_->TlsOn) {
        checked.Failure =
            file + ": switching TLS " + (read.Config->Tls ? "on" : "off") + " needs a restart";
    } else if (read.Config->Tls) {
        try {
            checked.Tls = std::make_shared<TTlsContext>(*read.Config);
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
    const std::lock_guard lock(serving_->ConfigMutex);
    serving_->Auth = std::move(auth);
    if (checked.Tls) {
        serving_->Tls = std::move(checked.Tls);
    }
}
