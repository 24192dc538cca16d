// Environment block rules. Windows looks variables up in a block it assumes is
// sorted by upper-cased name, and a child without SYSTEMROOT cannot load some
// system DLLs, so both are made sure of here.
#include "internal/platform/process/environment_block.h"

#include <algorithm>

#include "internal/platform/text/unicode_case.h"
#include "internal/platform/windows/utf.h"

namespace zelto::process {
namespace {

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The units of a text as the block holds them. Strict decoding: anything that
// is not valid UTF-8, a surrogate's three-byte form included, becomes U+FFFD.
void appendBlockUnits(std::string_view text, std::u16string& units) {
    for (std::size_t at = 0; at < text.size();) {
        const win::Utf8Step step = win::decodeUtf8(text, at);
        const char32_t cp = step.valid ? step.codePoint : U'\uFFFD';
        if (cp >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(cp);
        }
        at += step.length;
    }
}

// A name as Windows compares it, ignoring case: unit by unit, each upper-cased
// by Windows's own rule, on the text the child will see. Two names that equal
// here are one variable to the child, whose lookups would find only the first.
std::u16string comparedName(std::string_view name) {
    std::u16string units;
    appendBlockUnits(name, units);
    for (char16_t& unit : units) unit = text::upperCaseUnit(unit);
    return units;
}

// The name for merging: "=C:" keeps its leading "=".
std::optional<std::u16string> mergeName(std::string_view entry) {
    const std::size_t equals = entry.find('=', entry.starts_with('=') ? 1 : 0);
    if (equals == std::string_view::npos) return std::nullopt;
    return comparedName(entry.substr(0, equals));
}

// The sort key: what stands before the first "=", upper-cased in ASCII only.
std::string sortKey(std::string_view entry) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) return {};
    std::string key(entry.substr(0, equals));
    std::transform(key.begin(), key.end(), key.begin(), asciiUpper);
    return key;
}

}  // namespace

std::vector<std::string> dedupEnvironment(const std::vector<std::string>& entries) {
    std::vector<std::string> kept;
    std::vector<std::u16string> seen;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->empty()) continue;
        if (const auto name = mergeName(*it)) {
            if (std::find(seen.begin(), seen.end(), *name) != seen.end()) continue;
            seen.push_back(*name);
        }
        kept.push_back(*it);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

Result<std::u16string> environmentBlock(const std::vector<std::string>& entries,
                                        const std::optional<std::string>& hostSystemRoot) {
    std::vector<std::string> block = dedupEnvironment(entries);
    const bool hasSystemRoot = std::any_of(block.begin(), block.end(), [](const std::string& entry) {
        const std::size_t equals = entry.find('=');
        return equals != std::string::npos && comparedName(std::string_view(entry).substr(0, equals)) == u"SYSTEMROOT";
    });
    if (!hasSystemRoot) block.push_back("SYSTEMROOT=" + hostSystemRoot.value_or(""));

    // Stable, so a list already in order stays exactly as it is.
    std::stable_sort(block.begin(), block.end(), [](const std::string& a, const std::string& b) {
        const std::string keyA = sortKey(a);
        const std::string keyB = sortKey(b);
        return std::lexicographical_compare(keyA.begin(), keyA.end(), keyB.begin(), keyB.end(),
                                            [](char x, char y) {
                                                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                                            });
    });

    std::u16string encoded;
    for (const auto& entry : block) {
        if (entry.find('\0') != std::string::npos) return Failure{Error("invalid argument")};
        appendBlockUnits(entry, encoded);
        encoded += u'\0';
    }
    encoded += u'\0';
    return encoded;
}

}  // namespace zelto::process
