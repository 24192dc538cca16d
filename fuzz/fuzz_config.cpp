// The configuration read: any registry value, of any type and size, and a
// registry that misreports sizes, never makes loadConfig read past its data
// (ASan watches every buffer), and the working directory is derived from the
// path alone and never grows beyond the "." or ".\" that cleaning may add.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/cmd/zelto-service/config_windows.h"
#include "internal/platform/windows/fake/fake_windows.h"

namespace {

constexpr const char* kKey = "Software\\Vorlund\\Zelto";

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::vector<std::byte> bytes(std::size_t n) {
        n = std::min(n, size_ - at_);
        std::vector<std::byte> out(n);
        for (auto& b : out) b = static_cast<std::byte>(data_[at_++]);
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void checkWorkingDirectory(const std::string& path) {
    const std::string directory = zelto::host::workingDirectory(path);
    if (directory.empty() || directory.size() > path.size() + 2) std::abort();
    if (zelto::host::workingDirectory(path) != directory) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    zelto::win::fake::FakeWindows fake;
    fake.registry.addKey(kKey);
    const char* names[] = {"", "Arguments", "Environment"};
    for (const char* name : names) {
        const std::uint8_t shape = input.byte();
        if (shape == 0xFF) continue;  // value missing
        const std::uint32_t type = shape % 9;
        fake.registry.setValue(kKey, name, type, input.bytes(input.byte() * 2u + (shape >> 7)));
    }
    // A registry that lies: success with more bytes than the buffer holds,
    // or "more data" that asks for no more room.
    const std::uint8_t lie = input.byte();
    if (lie % 4 == 1) {
        fake.registry.onQuery([lie](std::string_view, std::size_t buffer) -> std::optional<
                                                                              zelto::win::RegistryApi::ValueQuery> {
            return zelto::win::RegistryApi::ValueQuery{0, 1, static_cast<std::uint32_t>(buffer + lie)};
        });
    } else if (lie % 4 == 2) {
        fake.registry.onQuery([](std::string_view, std::size_t buffer) -> std::optional<
                                                                           zelto::win::RegistryApi::ValueQuery> {
            return zelto::win::RegistryApi::ValueQuery{234, 7, static_cast<std::uint32_t>(buffer)};
        });
    }

    const auto loaded = zelto::host::loadConfig();
    if (loaded.ok()) {
        if (loaded->WorkingDirectory != zelto::host::workingDirectory(loaded->ServicePath)) std::abort();
        checkWorkingDirectory(loaded->ServicePath);
    }
    if (!fake.core.openHandles().empty()) std::abort();

    // The parsers on exactly sized data.
    const auto rest = input.bytes(size);
    const std::span<const std::byte> exact(rest);
    (void)zelto::host::parseStringValue(1, exact);
    (void)zelto::host::parseMultiStringValue(7, exact);
    checkWorkingDirectory(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
