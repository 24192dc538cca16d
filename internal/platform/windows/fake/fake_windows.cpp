// Installs the fake Windows for the life of a test.
#include "internal/platform/windows/fake/fake_windows.h"

namespace zelto::win::fake {

FakeWindows::FakeWindows() : previous_(api()) {
    install(WindowsApi{&registry, &eventLog, &scm, &console, &processes, &files, &messages, &timeZone, &environment,
                       &exit});
}

FakeWindows::~FakeWindows() {
    exit.release();
    install(previous_);
}

}  // namespace zelto::win::fake
