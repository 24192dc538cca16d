// The child's environment block: whatever the entries, the block is ended by
// two NULs and holds no empty entry, names are unique ignoring case as Windows
// compares them, entries are sorted by their ASCII-upper-cased names, a list
// already in order keeps its order, and the last entry of a name is the one
// kept. The expectations are computed here by rules written apart from the
// launcher's; only the case of one UTF-16 unit is the shared table's, which
// its own test checks against the Unicode data files.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/process/environment_block.h"
#include "internal/platform/text/unicode_case.h"
#include "internal/platform/windows/utf.h"

namespace {

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

// A name as the child's Windows compares it: its UTF-16 units in the block
// (what is not valid UTF-8 is U+FFFD there), each upper-cased.
std::u16string compared(std::string_view name) {
    std::u16string units;
    for (std::size_t at = 0; at < name.size();) {
        const zelto::win::Utf8Step step = zelto::win::decodeUtf8(name, at);
        at += step.length;
        const char32_t cp = step.valid ? step.codePoint : U'\uFFFD';
        if (cp < 0x10000) {
            units += zelto::text::upperCaseUnit(static_cast<char16_t>(cp));
        } else {
            units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return units;
}

// "=C:=C:\dir" is named "=C:"; an entry without "=" has no name.
std::optional<std::u16string> nameOf(std::string_view entry) {
    std::size_t equals = entry.find('=');
    if (equals == 0) equals = entry.find('=', 1);
    if (equals == std::string_view::npos) return std::nullopt;
    return compared(entry.substr(0, equals));
}

std::string sortKeyOf(std::string_view entry) {
    const std::size_t equals = entry.find('=');
    return equals == std::string_view::npos ? std::string() : asciiUpper(entry.substr(0, equals));
}

bool keyLess(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

// What must stay, in the order given: per name the last entry, where it stood.
std::vector<std::string> expectedEntries(const std::vector<std::string>& entries,
                                         const std::optional<std::string>& systemRoot) {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].empty()) continue;
        const auto name = nameOf(entries[i]);
        bool laterWins = false;
        for (std::size_t j = i + 1; name && j < entries.size() && !laterWins; ++j)
            laterWins = nameOf(entries[j]) == name;
        if (!laterWins) kept.push_back(entries[i]);
    }
    const bool hasSystemRoot = std::any_of(kept.begin(), kept.end(), [](const std::string& entry) {
        const std::size_t equals = entry.find('=');
        return equals != std::string::npos && compared(std::string_view(entry).substr(0, equals)) == u"SYSTEMROOT";
    });
    if (!hasSystemRoot) kept.push_back("SYSTEMROOT=" + systemRoot.value_or(""));
    return kept;
}

// Bytes at or above 0x80 become whole characters, so that entries are valid
// UTF-8 and come back from the block unchanged: pairs of one letter in two
// cases, letters whose case does not round-trip (final sigma, Kelvin sign),
// and characters beyond the BMP.
std::string validated(std::string_view raw) {
    static const char* const wide[] = {"\xc3\xa4", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc3\x84",
                                       "\xcf\x83", "\xce\xa3", "\xcf\x82", "\xe2\x84\xaa",
                                       "\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"};
    std::string out;
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) out += c;
        else out += wide[byte % std::size(wide)];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte: whether entries are made valid UTF-8, and whether the
    // host has a SYSTEMROOT. The rest: entries separated by line feeds.
    const bool valid = (data[0] & 1) != 0;
    const std::optional<std::string> systemRoot =
        (data[0] & 2) != 0 ? std::optional<std::string>("C:\\Windows") : std::nullopt;
    std::vector<std::string> entries;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (;;) {
        const std::size_t end = rest.find('\n');
        const std::string_view raw = rest.substr(0, end);
        entries.push_back(valid ? validated(raw) : std::string(raw));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }

    const std::vector<std::string> expected = expectedEntries(entries, systemRoot);
    const auto block = zelto::process::environmentBlock(entries, systemRoot);
    const bool holdsNul = std::any_of(expected.begin(), expected.end(), [](const std::string& entry) {
        return entry.find('\0') != std::string::npos;
    });
    if (holdsNul) {
        if (block.ok() || block.error().text() != "invalid argument") std::abort();
        return 0;
    }
    if (!block.ok()) std::abort();

    const std::u16string& units = *block;
    if (units.size() < 2 || units[units.size() - 1] != u'\0' || units[units.size() - 2] != u'\0') std::abort();
    std::vector<std::u16string> encoded;
    for (std::size_t at = 0; at + 1 < units.size();) {
        const std::size_t end = units.find(u'\0', at);
        if (end == at) std::abort();  // an empty entry would end the block early
        encoded.push_back(units.substr(at, end - at));
        at = end + 1;
    }
    if (encoded.size() != expected.size()) std::abort();
    if (!valid) return 0;

    std::vector<std::string> got;
    for (const auto& entry : encoded) got.push_back(zelto::win::fromUtf16(entry));
    for (std::size_t i = 0; i + 1 < got.size(); ++i)
        if (keyLess(sortKeyOf(got[i + 1]), sortKeyOf(got[i]))) std::abort();
    for (std::size_t i = 0; i < got.size(); ++i)
        for (std::size_t j = i + 1; j < got.size(); ++j)
            if (nameOf(got[i]) && nameOf(got[i]) == nameOf(got[j])) std::abort();
    std::vector<std::string> sortedGot = got, sortedExpected = expected;
    std::sort(sortedGot.begin(), sortedGot.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    if (sortedGot != sortedExpected) std::abort();
    const bool inOrder = std::is_sorted(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        return keyLess(sortKeyOf(a), sortKeyOf(b));
    });
    if (inOrder && got != expected) std::abort();
    return 0;
}
