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
    if (win::isValidUtf8(bytes)) return out_.Write(bytes);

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

}  // namespace zelto::host
