// The fake time zone.
#include "internal/platform/windows/fake/fake_timezone.h"

#include <algorithm>
#include <cstdio>

#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::win::fake {

void FakeTimeZone::set(const Information& information) {
    std::lock_guard lock(mutex_);
    // Replaces the whole structure, so later queries return exactly what was passed here.
    information_ = information;
}

int FakeTimeZone::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

Result<TimeZoneApi::Information> FakeTimeZone::getTimeZoneInformation() {
    {
        std::lock_guard lock(mutex_);
        // The count has its own lock scope, so it includes queries that an injected fault makes
        // fail, and mutex_ is free again when core_ is called.
        ++calls_;
    }
    if (auto code = core_.fault("GetTimeZoneInformation")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    return information_;
}

}  // namespace zelto::win::fake
