// Fake file lookups for program resolution.
#include "internal/platform/windows/fake/fake_files.h"

#include <algorithm>
#include <cstdio>

#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::win::fake {

void FakeFiles::addFile(const std::u16string& path) {
    std::lock_guard lock(mutex_);
    files_[asciiLower(fromUtf16(path))] = Information{0x20, 0x1234, nextIndex_++};
}

void FakeFiles::addDirectory(const std::u16string& path) {
    std::lock_guard lock(mutex_);
    files_[asciiLower(fromUtf16(path))] = Information{0x10, 0x1234, nextIndex_++};
}

void FakeFiles::addAlias(const std::u16string& alias, const std::u16string& target) {
    std::lock_guard lock(mutex_);
    // The target must be added first, as at throws for an unknown path. The alias is a snapshot:
    // adding the target again gives that path a new index and leaves the alias with the old one.
    files_[asciiLower(fromUtf16(alias))] = files_.at(asciiLower(fromUtf16(target)));
}

void FakeFiles::setCurrentDirectory(std::u16string path) {
    std::lock_guard lock(mutex_);
    currentDirectory_ = std::move(path);
}

Result<FileApi::Information> FakeFiles::fileInformation(const std::u16string& path) {
    core_.record("GetFileInformationByHandle " + fromUtf16(path));
    if (auto code = core_.fault("GetFileInformationByHandle")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    auto it = files_.find(asciiLower(fromUtf16(path)));
    if (it == files_.end()) return Failure{systemError(code::fileNotFound)};
    return it->second;
}

Result<std::u16string> FakeFiles::getCurrentDirectory() {
    if (auto code = core_.fault("GetCurrentDirectoryW")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    return currentDirectory_;
}

}  // namespace zelto::win::fake
