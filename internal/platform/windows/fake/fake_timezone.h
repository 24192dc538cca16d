// The fake time zone. Test-only code.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/fake/fake_core.h"

namespace zelto::win::fake {

// Gives tests a TimeZoneApi whose information and call count are held in memory. The mutex is
// mutable so that the const calls() can lock it, and the FakeCore is held by reference, so it must
// outlive this object.
class FakeTimeZone final : public TimeZoneApi {
public:
    explicit FakeTimeZone(FakeCore& core) : core_(core) {}
    void set(const Information& information);
    int calls() const;
    Result<Information> getTimeZoneInformation() override;

private:
    FakeCore& core_;
    mutable std::mutex mutex_;
    Information information_{};
    int calls_ = 0;
};

}  // namespace zelto::win::fake
