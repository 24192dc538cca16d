// Fake message tables for FormatMessageW.
#include "internal/platform/windows/fake/fake_messages.h"

#include <algorithm>
#include <cstdio>

#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::win::fake {

// Serves message texts from a map keyed by code and language, filled here with a few defaults that
// set can overwrite and remove can take out. formatMessage copies a match into the caller's buffer
// and reports each failure as a length of 0.
FakeMessages::FakeMessages(FakeCore& core) : core_(core) {
    // Wine's texts, which end in CR LF as Windows' do.
    set(2, u"File not found.\r\n");
    set(5, u"Access denied.\r\n");
    set(6, u"Invalid handle.\r\n");
    set(109, u"Broken pipe.\r\n");
    set(193, u"Bad EXE format.\r\n");
    set(267, u"The directory name is invalid.\r\n");
    set(1063, u"Service controller connect failed.\r\n");
}

void FakeMessages::set(std::uint32_t code, std::u16string text, std::uint32_t languageId) {
    std::lock_guard lock(mutex_);
    texts_[{code, languageId}] = std::move(text);
}

void FakeMessages::remove(std::uint32_t code) {
    std::lock_guard lock(mutex_);
    std::erase_if(texts_, [&](const auto& entry) { return entry.first.first == code; });
}

std::uint32_t FakeMessages::formatMessage(std::uint32_t flags, std::uint32_t messageId, std::uint32_t languageId,
                                          std::span<char16_t> buffer) {
    char call[96];
    std::snprintf(call, sizeof call, "FormatMessageW flags=0x%x id=%u lang=0x%x size=%zu", flags, messageId, languageId,
                  buffer.size());
    core_.record(call);
    // Language 0 has a fault name of its own, so a test can fail that lookup while one with a
    // stated language still works, or the reverse.
    if (core_.fault(languageId == 0 ? "FormatMessageW/0" : "FormatMessageW")) return 0;
    std::lock_guard lock(mutex_);
    auto it = texts_.find({messageId, languageId});
    // Language 0 falls back to the first entry for the code, which is the lowest language id in
    // the map's order. A nonzero language must match exactly.
    if (it == texts_.end() && languageId == 0) {
        it = std::find_if(texts_.begin(), texts_.end(), [&](const auto& e) { return e.first.first == messageId; });
    }
    if (it == texts_.end()) return 0;
    // FormatMessageW fails when the text and its NUL do not fit.
    if (it->second.size() + 1 > buffer.size()) return 0;
    std::copy(it->second.begin(), it->second.end(), buffer.begin());
    buffer[it->second.size()] = u'\0';
    // The length leaves out the NUL: "Access denied.\r\n" gives 16 but needs a buffer of 17.
    return static_cast<std::uint32_t>(it->second.size());
}

}  // namespace zelto::win::fake
