// The in-memory Windows for tests: every concern of the boundary, one fault
// table and one handle table. Constructing it installs it as api(); the
// destructor puts back what was installed before.
#pragma once

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/fake/fake_console.h"
#include "internal/platform/windows/fake/fake_core.h"
#include "internal/platform/windows/fake/fake_environment.h"
#include "internal/platform/windows/fake/fake_eventlog.h"
#include "internal/platform/windows/fake/fake_exit.h"
#include "internal/platform/windows/fake/fake_files.h"
#include "internal/platform/windows/fake/fake_messages.h"
#include "internal/platform/windows/fake/fake_process.h"
#include "internal/platform/windows/fake/fake_registry.h"
#include "internal/platform/windows/fake/fake_service.h"
#include "internal/platform/windows/fake/fake_service_control.h"
#include "internal/platform/windows/fake/fake_timezone.h"

namespace zelto::win::fake {

class FakeWindows {
public:
    FakeWindows();
    ~FakeWindows();
    FakeWindows(const FakeWindows&) = delete;
    FakeWindows& operator=(const FakeWindows&) = delete;

    // fake.fail("ReportEventW", ERROR_ACCESS_DENIED): see FakeCore::fail.
    void fail(std::string_view function, std::uint32_t code, int times = -1, int skip = 0) {
        core.fail(function, code, times, skip);
    }

    FakeCore core;
    FakeRegistry registry{core};
    FakeEventLog eventLog{core};
    FakeScm scm{core};
    FakeConsole console{core};
    FakeProcesses processes{core};
    FakeFiles files{core};
    FakeMessages messages{core};
    FakeTimeZone timeZone{core};
    FakeEnvironment environment{core};
    FakeExit exit{core};
    FakeServiceControl serviceControl{core};

private:
    WindowsApi previous_;
};

}  // namespace zelto::win::fake
