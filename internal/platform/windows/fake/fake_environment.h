// The fake process environment. Test-only code.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/fake/fake_core.h"

namespace zelto::win::fake {

// Serves the process environment and command line from memory, so tests decide what code behind
// EnvironmentApi sees; reading the whole block can also be made to fail through FakeCore.
class FakeEnvironment final : public EnvironmentApi {
public:
    explicit FakeEnvironment(FakeCore& core) : core_(core) {}
    // Entries NAME=value in the system's order; names compare without case.
    void set(std::u16string name, std::u16string value);
    void unset(const std::u16string& name);
    // Replaces the whole list as given: duplicates and entries without = are kept, which set()
    // would not produce for a plain name.
    void setEntries(std::vector<std::u16string> entries);
    void setCommandLine(std::u16string commandLine);
    std::u16string getCommandLine() override;
    std::optional<std::u16string> getEnvironmentVariable(const std::u16string& name) override;
    Result<std::vector<std::u16string>> getEnvironmentStrings() override;

private:
    FakeCore& core_;
    std::mutex mutex_;
    std::vector<std::u16string> entries_;
    std::u16string commandLine_;
};

}  // namespace zelto::win::fake
