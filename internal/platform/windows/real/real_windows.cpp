// Gathers the real concerns into one boundary.
#include "internal/platform/windows/real/real_windows.h"

namespace zelto::win::real {

WindowsApi windows() {
    return WindowsApi{&registry(), &eventLog(), &service(), &console(), &process(),
                      &files(),    &messages(), &timeZone(), &environment(), &exit(), &serviceControl(), &jobs()};
}

}  // namespace zelto::win::real
