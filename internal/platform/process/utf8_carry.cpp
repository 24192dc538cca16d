// The tail of a read that a later read may complete: at most three bytes,
// looked at from the end back to their lead byte, and the line they end.
#include "internal/platform/process/utf8_carry.h"

#include "internal/platform/windows/utf.h"

namespace zelto::process {
namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the sequence a lead byte starts; 0 for ASCII, continuation
// bytes and bytes that start nothing (C0, C1, F5..FF).
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The second byte is narrower than a plain continuation after four leads:
// E0 and F0 would be overlong forms, F4 beyond U+10FFFF. ED may go on with
// A0..BF, the lone surrogates, which the host's text rule keeps.
bool secondByteFits(unsigned char lead, unsigned char second) {
    switch (lead) {
        case 0xE0: return second >= 0xA0;
        case 0xF0: return second >= 0x90;
        case 0xF4: return second <= 0x8F;
        default: return true;
    }
}

}  // namespace

std::size_t incompleteUtf8Tail(std::string_view bytes) {
    for (std::size_t back = 1; back <= kMaxUtf8Carry && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if (isContinuation(byte)) continue;
        const std::size_t length = sequenceLength(byte);
        // ASCII, a byte that starts nothing, or a sequence the read holds whole.
        if (back >= length) return 0;
        if (back >= 2 && !secondByteFits(byte, static_cast<unsigned char>(bytes[bytes.size() - back + 1]))) return 0;
        const std::string_view before = bytes.substr(0, bytes.size() - back);
        const std::size_t lineFeed = before.rfind('\n');
        const std::string_view lastLine = lineFeed == std::string_view::npos ? before : before.substr(lineFeed + 1);
        return win::isValidUtf8(lastLine) ? back : 0;
    }
    // Only continuation bytes within reach: no lead byte that could complete.
    return 0;
}

}  // namespace zelto::process
