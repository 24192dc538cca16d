// Starting a thread as a result instead of an exception: std::thread throws
// std::system_error when the system refuses a thread, and nothing may be
// thrown across modules. Every thread of the host starts here; nothing else
// belongs here but the test hook that makes a start fail.
#pragma once

#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "internal/platform/windows/result.h"

namespace zelto {
namespace threadstart {

// Starts still to succeed before the one that fails; -1: none fails.
inline std::atomic<int> startsBeforeFailure{-1};

// Whether this start is the one the test hook makes fail; counts it.
inline bool failThisStart() {
    int before = startsBeforeFailure.load();
    while (before >= 0 && !startsBeforeFailure.compare_exchange_weak(before, before - 1)) {
    }
    return before == 0;
}

}  // namespace threadstart

// Test hook: the start after `skip` more successful ones fails as when the
// system has no resources for a thread. One failure; never set in the host.
inline void failThreadStartAfter(int skip) {
    threadstart::startsBeforeFailure = skip;
}
inline void clearThreadStartFailure() {
    threadstart::startsBeforeFailure = -1;
}

// A started thread running `body`, or the system's reason for refusing it
// ("Resource temporarily unavailable"); then `body` never runs.
template <class Body>
Result<std::thread> startThread(Body&& body) {
    try {
        if (threadstart::failThisStart())
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::forward<Body>(body));
    } catch (const std::system_error& refused) {
        return Error(refused.code().message());
    } catch (const std::bad_alloc&) {
        return Error("out of memory");
    }
}

}  // namespace zelto
