// The fake console: AllocConsole, the Ctrl events sent, and the console's
// text: its output code page and the pages to decode, 437 (the OEM page of a
// US Windows), 1252 (its ANSI page), and the double-byte pages 932 (Japanese)
// and 936 (Simplified Chinese) for the characters the tests use. Test-only code.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/fake/fake_core.h"

namespace zelto::win::fake {

class FakeConsole final : public ConsoleApi {
public:
    explicit FakeConsole(FakeCore& core) : core_(core) {}
    struct CtrlEvent {
        std::uint32_t ctrlEvent;
        std::uint32_t processGroupId;
    };
    std::vector<CtrlEvent> ctrlEvents() const;
    // Where a Ctrl event that was sent successfully goes: the fake processes,
    // so a scripted child can end on Ctrl-Break.
    void onCtrlEvent(std::function<void(std::uint32_t ctrlEvent, std::uint32_t processGroupId)> deliver);
    int allocations() const;
    // What GetConsoleOutputCP answers; 437 until set.
    void setOutputCodePage(std::uint32_t codePage);
    Status allocConsole() override;
    Status generateConsoleCtrlEvent(std::uint32_t ctrlEvent, std::uint32_t processGroupId) override;
    std::uint32_t getConsoleOutputCP() override;
    // 437, 1252, 932 and 936 only.
    bool isValidCodePage(std::uint32_t codePage) override;
    // 437 and 1252, and CP_ACP (0) and CP_OEMCP (1) as 1252 and 437. 932 and
    // 936 know ASCII and a small table of two-byte characters: a lead byte
    // without its trail byte, or a pair outside the table, fails with
    // ERROR_NO_UNICODE_TRANSLATION as an undefined one does on Windows. Any
    // other page fails with ERROR_INVALID_PARAMETER, as Windows answers for
    // one it does not know.
    Result<std::u16string> multiByteToWideChar(std::uint32_t codePage, std::string_view bytes) override;
    // The full lead-byte ranges of 932 and 936; false for any other page.
    bool isDBCSLeadByteEx(std::uint32_t codePage, unsigned char byte) override;

private:
    FakeCore& core_;
    mutable std::mutex mutex_;
    std::vector<CtrlEvent> events_;
    int allocations_ = 0;
    std::uint32_t outputCodePage_ = 437;
    std::function<void(std::uint32_t, std::uint32_t)> deliver_;
};

}  // namespace zelto::win::fake
