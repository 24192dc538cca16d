// Faults, handles and journal of the fake Windows.
#include "internal/platform/windows/fake/fake_core.h"

#include <cstdio>

namespace zelto::win::fake {

// Holds the state that the parts of the fake Windows share, namely faults and hooks by function
// name, open handles, refused closes and the journal, all under one mutex. A faked call asks
// fault() whether it should fail, and that first runs the hook set for the name. The getters
// return copies, so a test can inspect them while other threads go on calling.
void FakeCore::fail(std::string_view function, std::uint32_t code, int times, int skip) {
    std::lock_guard lock(mutex_);
    // Setting a fault again replaces the earlier one along with its remaining counts.
    faults_[std::string(function)] = Fault{code, times, skip};
}

void FakeCore::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void FakeCore::onCall(std::string_view function, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hooks_[std::string(function)] = std::move(hook);
}

std::optional<std::uint32_t> FakeCore::fault(std::string_view function) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        if (auto it = hooks_.find(function); it != hooks_.end()) hook = it->second;
    }
    // Runs on a copy with the mutex released, so a hook may call fail() or onCall() itself. A
    // fault it sets for this function already applies to the present call.
    if (hook) hook();
    std::lock_guard lock(mutex_);
    auto it = faults_.find(function);
    if (it == faults_.end()) return std::nullopt;
    Fault& f = it->second;
    // Skipped calls are used up first: with times 1 and skip 2, two calls succeed, the third fails
    // and the fourth succeeds again.
    if (f.skip > 0) {
        --f.skip;
        return std::nullopt;
    }
    const std::uint32_t code = f.code;
    // A negative count is never lowered, so that fault stays until it is replaced or cleared.
    if (f.times > 0 && --f.times == 0) faults_.erase(it);
    return code;
}

Handle FakeCore::openHandle(std::string description) {
    std::lock_guard lock(mutex_);
    // Values only grow, the first being 0x1004, and are not handed out again. A second close
    // therefore cannot hit a newer handle and ends up in badCloses_.
    nextHandle_ += 4;
    auto handle = reinterpret_cast<Handle>(nextHandle_);
    handles_[handle] = std::move(description);
    return handle;
}

bool FakeCore::closeHandle(Handle handle) {
    std::lock_guard lock(mutex_);
    if (handles_.erase(handle) == 1) return true;
    char text[64];
    std::snprintf(text, sizeof text, "close of handle %p that is not open", handle);
    badCloses_.emplace_back(text);
    return false;
}

bool FakeCore::isOpen(Handle handle) const {
    std::lock_guard lock(mutex_);
    return handles_.contains(handle);
}

std::string FakeCore::describe(Handle handle) const {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(handle);
    return it == handles_.end() ? std::string() : it->second;
}

std::vector<std::string> FakeCore::openHandles() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> open;
    for (const auto& [handle, description] : handles_) open.push_back(description);
    return open;
}

std::vector<std::string> FakeCore::badCloses() const {
    std::lock_guard lock(mutex_);
    return badCloses_;
}

void FakeCore::record(std::string call) {
    std::lock_guard lock(mutex_);
    journal_.push_back(std::move(call));
}

std::vector<std::string> FakeCore::journal() const {
    std::lock_guard lock(mutex_);
    return journal_;
}

void FakeCore::clearJournal() {
    std::lock_guard lock(mutex_);
    journal_.clear();
}

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

}  // namespace zelto::win::fake
