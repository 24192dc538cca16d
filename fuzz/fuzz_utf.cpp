// UTF-8 <-> UTF-16: any UTF-16 text without NUL survives the trip through
// UTF-8 unchanged (lone surrogates included), any byte string reaches a
// fixed point after one conversion, and the check for valid UTF-8 and the
// count of units agree with the conversion's own steps.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "internal/platform/windows/utf.h"

using zelto::win::decodeUtf8;
using zelto::win::fromUtf16;
using zelto::win::isValidUtf8;
using zelto::win::toUtf16;
using zelto::win::toWindowsTextInto;
using zelto::win::utf16LengthIfValid;

namespace {

// Valid when no step of toUtf16 replaces a byte: a lone surrogate's form is
// kept as its unit, anything else must decode.
bool convertsWhole(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const auto byte = [&](std::size_t k) {
            return at + k < bytes.size() ? static_cast<unsigned char>(bytes[at + k]) : 0u;
        };
        if (byte(0) == 0xED && byte(1) >= 0xA0 && byte(1) <= 0xBF && (byte(2) & 0xC0) == 0x80) {
            at += 3;
            continue;
        }
        const auto step = decodeUtf8(bytes, at);
        if (!step.valid) return false;
        at += step.length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    std::u16string units;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit != 0) units.push_back(unit);
    }
    if (toUtf16(fromUtf16(units)) != units) std::abort();

    const std::u16string once = toUtf16(bytes);
    const std::u16string cut = once.substr(0, once.find(u'\0'));
    if (toUtf16(fromUtf16(once)) != cut) std::abort();
    for (char16_t unit : once)
        if (unit == 0 && bytes.find('\0') == std::string::npos) std::abort();
    const bool valid = isValidUtf8(bytes);
    if (valid != convertsWhole(bytes)) std::abort();
    if (utf16LengthIfValid(bytes) != (valid ? std::optional(once.size()) : std::nullopt)) std::abort();
    std::u16string into = u"left from an earlier text";
    const bool refused = !toWindowsTextInto(bytes, into).ok();
    if (into != once || refused != (bytes.find('\0') != std::string::npos)) std::abort();
    return 0;
}
