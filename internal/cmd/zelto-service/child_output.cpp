// The child's lines in the console's code page, made UTF-8 for the writer.
// Most children write UTF-8 or ASCII, so the common run costs one read-only
// check; only a run that needs a change is copied.
#include "internal/cmd/zelto-service/child_output.h"

#include <string>

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/utf.h"

namespace zelto::host {
namespace {

// fromUtf16 ends at a NUL unit; a NUL byte the child wrote stays instead,
// for the writer to show as U+FFFD like any other.
void appendUtf8(std::string& out, std::u16string_view units) {
    for (;;) {
        const std::size_t nul = units.find(u'\0');
        out += win::fromUtf16(units.substr(0, nul));
        if (nul == std::u16string_view::npos) return;
        out += '\0';
        units.remove_prefix(nul + 1);
    }
}

}  // namespace

WriteResult childOutputDecoder::Write(std::string_view bytes) {
    // The count comes with the check at little cost, and spares the writer
    // a second pass over the read.
    if (const auto units = win::utf16LengthIfValid(bytes)) return out_.WriteValidUtf8(bytes, *units);

    std::string text;
    text.reserve(bytes.size() + bytes.size() / 2);
    // The console's page is read once per write, at the first line that
    // needs it: current for what the child wrote last (a batch file may run
    // chcp), without a call per line.
    std::optional<std::uint32_t> codePage = codePage_;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t lineFeed = bytes.find('\n', at);
        const std::size_t end = lineFeed == std::string_view::npos ? bytes.size() : lineFeed + 1;
        const std::string_view line = bytes.substr(at, end - at);
        at = end;
        if (win::isValidUtf8(line)) {
            text += line;
            continue;
        }
        if (!codePage) codePage = win::api().console->getConsoleOutputCP();
        if (auto units = win::api().console->multiByteToWideChar(*codePage, line))
            appendUtf8(text, *units);
        else
            text += line;
    }
    const WriteResult written = out_.Write(text);
    if (written.error) return {0, written.error};
    return {written.count < text.size() ? 0 : bytes.size(), std::nullopt};
}

std::size_t childOutputDecoder::incompleteCharacterTail(std::string_view bytes) {
    // A lead byte is never ASCII: most reads end here, with no call.
    if (bytes.empty() || static_cast<unsigned char>(bytes.back()) < 0x80) return 0;
    // Write passes a line that is valid UTF-8 as it is, so no byte of it
    // waits. Looked at before the page: text in a language other than
    // English mostly ends a read on a whole multi-byte character, and
    // GetConsoleOutputCP is a round trip to the console for each such read.
    const std::size_t lineFeed = bytes.rfind('\n');
    if (win::isValidUtf8(lineFeed == std::string_view::npos ? bytes : bytes.substr(lineFeed + 1))) return 0;
    const std::uint32_t codePage = codePage_ ? *codePage_ : win::api().console->getConsoleOutputCP();
    // A byte that is no lead byte ends a character (alone, or as a trail
    // byte), and a line feed is one of them, so the character boundary last
    // before the end is found walking back over lead bytes only: in a run of
    // them, pairs are whole characters, and an odd one out is the cut one.
    const std::bitset<128> leadBytes = leadBytesFromHigh(codePage);
    std::size_t leads = 0;
    for (; leads < bytes.size(); ++leads) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - 1 - leads]);
        if (byte < 0x80 || !leadBytes[byte - 0x80]) break;
    }
    return leads % 2;
}

std::bitset<128> childOutputDecoder::leadBytesFromHigh(std::uint32_t codePage) {
    std::lock_guard lock(leadBytesMutex_);
    if (leadBytes_.codePage != codePage) {
        leadBytes_.codePage = codePage;
        for (unsigned byte = 0x80; byte <= 0xFF; ++byte)
            leadBytes_.fromHigh[byte - 0x80] =
                win::api().console->isDBCSLeadByteEx(codePage, static_cast<unsigned char>(byte));
    }
    return leadBytes_.fromHigh;
}

}  // namespace zelto::host
