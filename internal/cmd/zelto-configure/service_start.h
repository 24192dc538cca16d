// The installer's start of the service, and what counts as started: the
// service RUNNING or START_PENDING. "Already running" from StartServiceW
// alone proves neither: a service whose old child is still ending on its
// Ctrl-Break is STOP_PENDING, and would reach STOPPED with nobody to start
// it again.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "internal/cmd/zelto-configure/configure_common.h"
#include "internal/platform/windows/result.h"

namespace zelto::configure {

// How long the start waits for a stopping service to reach STOPPED: polls
// of the service's state, `interval` apart. The installer's 60 seconds are
// longer than Windows Installer's own wait in StopServices, so a child that
// outlived that wait still gets a while to end.
// Every poll sleeps one interval first, whatever the state that called for
// it, so the wait lasts polls x interval. `sleep` is the clock's stand-in
// for tests.
struct StartWait {
    std::chrono::milliseconds interval{250};
    int polls = 240;
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
};

// Starts the service when the configuration key holds a program; without
// one the host would only refuse to start. A program given as an absolute
// path that is not there (yet) is not started either: the host could only
// fail; the notice says so. RUNNING or START_PENDING count as
// started (a repair may run this again); STOP_PENDING is waited out and the
// service started once STOPPED. A service still stopping after the wait, or
// in any other state, is a failure that says so.
Status startConfiguredService(const Notice& notice, const StartWait& wait = {});

}  // namespace zelto::configure
