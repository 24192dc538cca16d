// Installs the fake Windows for the life of a test.
#include "internal/platform/windows/fake/fake_windows.h"

namespace zelto::win::fake {

FakeWindows::FakeWindows() : previous_(api()) {
    install(WindowsApi{&registry, &eventLog, &scm, &console, &processes, &files, &messages, &timeZone, &environment,
                       &exit, &serviceControl, &processes});
    // A Ctrl-Break that the console sends reaches the scripted children.
    console.onCtrlEvent([this](std::uint32_t ctrlEvent, std::uint32_t group) {
        processes.deliverCtrlEvent(ctrlEvent, group);
    });
}

FakeWindows::~FakeWindows() {
    exit.release();
    // The relay can still be reporting after the dispatcher has returned; it
    // reaches the fake through api() until it is done.
    scm.joinServiceMain();
    install(previous_);
}

}  // namespace zelto::win::fake
