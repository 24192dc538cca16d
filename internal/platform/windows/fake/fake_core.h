// What every concern of the fake Windows shares: injected faults, the table of
// open handles (for leak checks) and a journal of calls. Test-only code.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/windows/handles.h"

namespace zelto::win::fake {

class FakeCore {
public:
    // The next `times` calls of `function` (its Win32 name, e.g.
    // "ReportEventW") fail with `code`, after `skip` calls that succeed.
    // times < 0: every call from then on.
    void fail(std::string_view function, std::uint32_t code, int times = -1, int skip = 0);
    void clearFaults();
    // Runs the function's hook, if one is set, then consumes one injected
    // fault for the function, if one is due.
    std::optional<std::uint32_t> fault(std::string_view function);
    // `hook` runs at every later call of `function` (its Win32 name) as the
    // call looks up its fault, on the caller's thread and without the fake's
    // locks held: it can raise a stop signal in the middle of a step. An
    // empty hook removes it.
    void onCall(std::string_view function, std::function<void()> hook);

    Handle openHandle(std::string description);
    // False when the handle is not open (a double close, or a stray value).
    bool closeHandle(Handle handle);
    bool isOpen(Handle handle) const;
    std::string describe(Handle handle) const;
    std::vector<std::string> openHandles() const;
    std::vector<std::string> badCloses() const;

    void record(std::string call);
    std::vector<std::string> journal() const;
    void clearJournal();

private:
    struct Fault {
        std::uint32_t code;
        int times;
        int skip;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Fault, std::less<>> faults_;
    std::map<std::string, std::function<void()>, std::less<>> hooks_;
    std::map<Handle, std::string> handles_;
    std::uintptr_t nextHandle_ = 0x1000;
    std::vector<std::string> badCloses_;
    std::vector<std::string> journal_;
};

// Lower-cased ASCII copy, for the case-insensitive names of Windows.
std::string asciiLower(std::string_view text);

}  // namespace zelto::win::fake
