// Fake message tables for FormatMessageW. Test-only code.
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

// Answers formatMessage from texts held in memory, which a test changes through set and remove;
// one mutex guards the map, so that may happen while other threads format.
class FakeMessages final : public MessageApi {
public:
    explicit FakeMessages(FakeCore& core);
    void set(std::uint32_t code, std::u16string text, std::uint32_t languageId = 0x0409);
    void remove(std::uint32_t code);
    std::uint32_t formatMessage(std::uint32_t flags, std::uint32_t messageId, std::uint32_t languageId,
                                std::span<char16_t> buffer) override;

private:
    FakeCore& core_;
    std::mutex mutex_;
    // The key is the code, then the language id; this order decides which text language 0 falls
    // back to.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::u16string> texts_;
};

}  // namespace zelto::win::fake
