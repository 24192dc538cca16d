// Fake file lookups for program resolution. Test-only code.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/fake/fake_core.h"

namespace zelto::win::fake {

class FakeFiles final : public FileApi {
public:
    explicit FakeFiles(FakeCore& core) : core_(core) {}
    void addFile(const std::u16string& path);
    void addDirectory(const std::u16string& path);
    // A second name for an existing file, as a link or a hard link gives.
    void addAlias(const std::u16string& alias, const std::u16string& target);
    void setCurrentDirectory(std::u16string path);
    Result<Information> fileInformation(const std::u16string& path) override;
    Result<std::u16string> getCurrentDirectory() override;

private:
    FakeCore& core_;
    std::mutex mutex_;
    std::map<std::string, Information> files_;
    std::uint64_t nextIndex_ = 1;
    std::u16string currentDirectory_ = u"C:\\windows";
};

}  // namespace zelto::win::fake
