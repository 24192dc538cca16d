// The fake console: AllocConsole, the Ctrl events sent, and the console's text.
#include "internal/platform/windows/fake/fake_console.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::win::fake {
namespace {

// Plays the console for tests: it notes Ctrl events and allocations, passes events on to a
// callback, and decodes bytes from a few code pages through the tables below. AllocConsole,
// GenerateConsoleCtrlEvent and MultiByteToWideChar are journalled in FakeCore first and then ask
// it for an injected fault, which becomes the returned error. The console's own state is guarded
// by mutex_, which is not held while FakeCore looks up a fault or the callback runs. Decoding
// takes one of two ways: the double-byte pages consume pairs, the others map each byte to one
// unit.
constexpr std::uint32_t kAnsiCodePage = 0;
constexpr std::uint32_t kOemCodePage = 1;

// The units of the bytes 0x80..0xFF, as Windows' tables give them.
constexpr char16_t kCodePage437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// 0x80..0x9F; from 0xA0 up 1252 is Latin-1. Windows maps the five bytes
// 1252 leaves undefined to the control characters of the same value.
constexpr char16_t kCodePage1252From80[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The two-byte characters of 932 and 936 that the tests write: "エラー: ファイル"
// and "错误：文件", as Windows' tables give them.
struct DoubleByteCharacter {
    // The page is part of the key: a pair is found only under the page it is listed for.
    std::uint32_t codePage;
    unsigned char lead;
    unsigned char trail;
    char16_t unit;
};
constexpr DoubleByteCharacter kDoubleByteCharacters[] = {
    {932, 0x83, 0x47, 0x30A8}, {932, 0x83, 0x89, 0x30E9}, {932, 0x81, 0x5B, 0x30FC}, {932, 0x83, 0x74, 0x30D5},
    {932, 0x83, 0x40, 0x30A1}, {932, 0x83, 0x43, 0x30A4}, {932, 0x83, 0x8B, 0x30EB}, {936, 0xB4, 0xED, 0x9519},
    {936, 0xCE, 0xF3, 0x8BEF}, {936, 0xA3, 0xBA, 0xFF1A}, {936, 0xCE, 0xC4, 0x6587}, {936, 0xBC, 0xFE, 0x4EF6},
};

bool isDoubleBytePage(std::uint32_t codePage) { return codePage == 932 || codePage == 936; }

// The ranges differ by page: B4 starts a pair in 936 but not in 932, where A0 to DF lie outside
// both ranges.
bool isLeadByte(std::uint32_t codePage, unsigned char byte) {
    if (codePage == 932) return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    if (codePage == 936) return byte >= 0x81 && byte <= 0xFE;
    return false;
}

// Bytes below 80 stand for themselves and a lead byte takes the next byte with it. 83 47 in page
// 932 gives the one unit 30A8; the 47 is not read as the letter G. The first undecodable byte or
// pair fails the whole call, and no partial text is returned.
Result<std::u16string> decodeDoubleByte(std::uint32_t codePage, std::string_view bytes) {
    std::u16string units;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte < 0x80) {
            units.push_back(byte);
            continue;
        }
        // The end is tested before the trail byte is fetched, as the increment below would
        // otherwise read past the last byte.
        if (!isLeadByte(codePage, byte) || at + 1 == bytes.size()) return Failure{systemError(code::noUnicodeTranslation)};
        const auto trail = static_cast<unsigned char>(bytes[++at]);
        const auto* found = std::find_if(std::begin(kDoubleByteCharacters), std::end(kDoubleByteCharacters),
                                         [&](const DoubleByteCharacter& c) {
                                             return c.codePage == codePage && c.lead == byte && c.trail == trail;
                                         });
        if (found == std::end(kDoubleByteCharacters)) return Failure{systemError(code::noUnicodeTranslation)};
        units.push_back(found->unit);
    }
    return units;
}

// The table starts at byte 80, so 81 reads entry 1 and gives 00FC.
char16_t decode437(unsigned char byte) { return byte < 0x80 ? byte : kCodePage437[byte - 0x80]; }
char16_t decode1252(unsigned char byte) {
    // Only 80 to 9F need the table: 80 becomes 20AC, while E9 keeps its value as 00E9.
    return byte >= 0x80 && byte < 0xA0 ? kCodePage1252From80[byte - 0x80] : byte;
}

}  // namespace

std::vector<FakeConsole::CtrlEvent> FakeConsole::ctrlEvents() const {
    // The caller gets a copy made under the lock, so events sent later do not change it.
    std::lock_guard lock(mutex_);
    return events_;
}

void FakeConsole::onCtrlEvent(std::function<void(std::uint32_t, std::uint32_t)> deliver) {
    std::lock_guard lock(mutex_);
    deliver_ = std::move(deliver);
}

int FakeConsole::allocations() const {
    std::lock_guard lock(mutex_);
    return allocations_;
}

void FakeConsole::setOutputCodePage(std::uint32_t codePage) {
    std::lock_guard lock(mutex_);
    outputCodePage_ = codePage;
}

Status FakeConsole::allocConsole() {
    core_.record("AllocConsole");
    // An injected failure returns before the count, so allocations() tells successful calls only.
    if (auto code = core_.fault("AllocConsole")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    ++allocations_;
    return {};
}

Status FakeConsole::generateConsoleCtrlEvent(std::uint32_t ctrlEvent, std::uint32_t processGroupId) {
    core_.record("GenerateConsoleCtrlEvent " + std::to_string(ctrlEvent) + " " + std::to_string(processGroupId));
    // The callback is copied under the lock and called after it is released. It may then use this
    // console again, which would deadlock on the non-recursive mutex otherwise.
    std::function<void(std::uint32_t, std::uint32_t)> deliver;
    {
        std::lock_guard lock(mutex_);
        // The event is stored before the fault is looked up: ctrlEvents() also lists events whose
        // sending failed, whereas the callback gets only the successful ones.
        events_.push_back({ctrlEvent, processGroupId});
        deliver = deliver_;
    }
    if (auto code = core_.fault("GenerateConsoleCtrlEvent")) return Failure{systemError(*code)};
    if (deliver) deliver(ctrlEvent, processGroupId);
    return {};
}

std::uint32_t FakeConsole::getConsoleOutputCP() {
    core_.record("GetConsoleOutputCP");
    std::lock_guard lock(mutex_);
    return outputCodePage_;
}

bool FakeConsole::isValidCodePage(std::uint32_t codePage) {
    // The aliases 0 and 1 are not accepted here, although multiByteToWideChar decodes them.
    return codePage == 437 || codePage == 1252 || isDoubleBytePage(codePage);
}

Result<std::u16string> FakeConsole::multiByteToWideChar(std::uint32_t codePage, std::string_view bytes) {
    // Records the number as it was passed, so a call with page 1 shows as 1 and not as 437.
    core_.record("MultiByteToWideChar " + std::to_string(codePage));
    if (auto code = core_.fault("MultiByteToWideChar")) return Failure{systemError(*code)};
    if (isDoubleBytePage(codePage)) return decodeDoubleByte(codePage, bytes);
    // Stays null for a page that neither line below knows, which is how the unknown page is told
    // apart.
    char16_t (*decode)(unsigned char) = nullptr;
    if (codePage == 437 || codePage == kOemCodePage) decode = decode437;
    if (codePage == 1252 || codePage == kAnsiCodePage) decode = decode1252;
    if (decode == nullptr) return Failure{systemError(code::invalidParameter)};
    std::u16string units;
    units.reserve(bytes.size());
    for (const char byte : bytes) units.push_back(decode(static_cast<unsigned char>(byte)));
    return units;
}

bool FakeConsole::isDBCSLeadByteEx(std::uint32_t codePage, unsigned char byte) { return isLeadByte(codePage, byte); }

}  // namespace zelto::win::fake
