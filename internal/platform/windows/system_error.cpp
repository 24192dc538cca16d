// System error texts from the message tables, through the boundary.
#include "internal/platform/windows/system_error.h"

#include <array>
#include <string_view>

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/utf.h"

namespace zelto::win {
namespace {
// FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS
constexpr std::uint32_t kFlags = 0x3200;
constexpr std::uint32_t kEnglishUs = 0x0409;
constexpr std::size_t kBufferUnits = 300;
}  // namespace

std::string systemMessage(std::uint32_t code) {
    std::array<char16_t, kBufferUnits> buffer{};
    std::uint32_t units = api().messages->formatMessage(kFlags, code, kEnglishUs, buffer);
    // Language 0 leaves the choice to the system, for machines without the English texts.
    if (units == 0) units = api().messages->formatMessage(kFlags, code, 0, buffer);
    if (units == 0) return "winapi error #" + std::to_string(code);
    // The count is capped so that the view stays inside the buffer. Message table texts usually
    // end in CR LF, which the loop below strips so that the text can stand within a line.
    std::u16string_view text(buffer.data(), units < kBufferUnits ? units : kBufferUnits);
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n')) text.remove_suffix(1);
    return fromUtf16(text);
}

Error systemError(std::uint32_t code) {
    // Caught before the lookup, as 0 is Windows' code for success and its message would describe
    // one.
    if (code == 0) return Error("invalid argument");
    return Error(systemMessage(code), code);
}

}  // namespace zelto::win
