// SPDX-License-Identifier: MIT
#include "batch/LookupThreads.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

struct TLookupThreads::TShared {
    std::vector<std::string> Names;
    std::atomic<std::size_t> Next{0};
    std::atomic<bool> Stop{false};
    std::mutex Mutex;
    std::vector<std::pair<std::size_t, TQueryClock::time_point>> Started;
    std::vector<TAnswer> Answers;
};

TLookupThreads::~TLookupThreads() {
    if (shared_) {
        shared_->Stop = true;
    }
}

void TLookupThreads::Add(const THost& host, std::uint32_t server) {
    // A name written twice ("Game.Example.", "game.example") is looked up once.
    const auto [entry, added] = nameIndex_.emplace(host.Key(), names_.size());
    if (added) {
        names_.push_back(host.Name);
        waiting_.emplace_back();
    }
    waiting_[entry->second].push_back(server);
}

void TLookupThreads::Start(const TNameResolver& resolver, std::chrono::milliseconds bound) {
    bound_ = bound;
    nameIndex_ = {};
    namesLeft_ = names_.size();
    nameDone_.assign(names_.size(), false);
    startedAt_.assign(names_.size(), TQueryClock::time_point::max());
    shared_ = std::make_shared<TShared>();
    shared_->Names = std::move(names_);
    // A look-up that throws finds nothing; it must not end the thread.
    const TLookup guarded = [resolver, bound](const std::string& name) {
        try {
            return resolver ? resolver(name, TQueryClock::now() + bound) : TResolveOutcome{};
        } catch (...) {
            return TResolveOutcome{};
        }
    };
    const std::size_t count = std::min(kThreads, shared_->Names.size());
    for (std::size_t i = 0; i < count; ++i) {
        try {
            std::thread([shared = shared_, guarded] { Work(*shared, guarded); }).detach();
        } catch (const std::system_error&) {
            if (i == 0) {
                throw std::runtime_error("cannot start a thread for host look-ups");
            }
            break;  // fewer look-ups at once
        }
    }
}

void TLookupThreads::Work(TShared& shared, const TLookup& lookup) {
    while (!shared.Stop) {
        const std::size_t index = shared.Next++;
        if (index >= shared.Names.size()) {
            return;
        }
        {
            const std::lock_guard lock(shared.Mutex);
            shared.Started.emplace_back(index, TQueryClock::now());
        }
        TAnswer answer;
        answer.Name = index;
        const TResolveOutcome found = lookup(shared.Names[index]);
        answer.Resolved.Address = FirstAddress(found);
        answer.TimedOut = found.Status == TResolveStatus::TimedOut;
        if (!answer.Resolved.Address) {
            answer.Resolved.Why = TAddressError::HostNotFound;
        } else if (!answer.Resolved.Address->IsQueryable()) {
            answer.Resolved.Address.reset();
            answer.Resolved.Why = TAddressError::NotQueryable;
        }
        const std::lock_guard lock(shared.Mutex);
        shared.Answers.push_back(answer);
    }
}

void TLookupThreads::Collect(const TOnEnd& onEnd) {
    if (!shared_) {
        return;
    }
    started_.clear();
    answered_.clear();
    {
        const std::lock_guard lock(shared_->Mutex);
        started_.swap(shared_->Started);
        answered_.swap(shared_->Answers);
    }
    for (const auto& [name, at] : started_) {
        startedAt_[name] = at;
        bounds_.push({at + bound_, static_cast<std::uint32_t>(name), 0});
    }
    for (const TAnswer& answer : answered_) {
        if (answer.TimedOut || !End(answer.Name)) {
            continue;  // a resolver that gave up at the bound: the bound ends it, below
        }
        onEnd({waiting_[answer.Name], answer.Resolved, startedAt_[answer.Name], false});
        Release(answer.Name);
    }
    const auto now = TQueryClock::now();
    while (!bounds_.empty() && bounds_.top().At <= now) {
        const std::uint32_t name = bounds_.top().Server;
        bounds_.pop();
        if (End(name)) {
            onEnd({waiting_[name], {}, startedAt_[name], true});
            Release(name);
        }
    }
}

bool TLookupThreads::End(std::size_t name) {
    if (nameDone_[name]) {
        return false;
    }
    nameDone_[name] = true;
    --namesLeft_;
    return true;
}

void TLookupThreads::Release(std::size_t name) {
    waiting_[name].clear();
    waiting_[name].shrink_to_fit();
}
