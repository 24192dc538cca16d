// The Unicode classes of the text rule against the Unicode data files
// themselves, read here independently of the generator, so that a fault in
// the generator or a stale table shows up. Needs Debian's unicode-data.
#include "internal/platform/text/unicode_printable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zelto::text {
namespace {

// One more than the last code point, U+10FFFF, so a vector of this size can be indexed by any code
// point.
constexpr char32_t kCodePoints = 0x110000;

// Printable by UnicodeData.txt: categories L, M, N, P, S, and the ASCII space.
std::vector<bool> printableFromData(std::ifstream& data) {
    // Code points without a row keep this false, so unassigned ones count as not printable.
    std::vector<bool> printable(kCodePoints, false);
    printable[0x20] = true;
    std::string line;
    // Lives outside the loop because a range takes two rows: the First row sets it and the Last
    // row uses it.
    char32_t rangeFirst = 0;
    while (std::getline(data, line)) {
        std::istringstream fields(line);
        std::string code, name, category;
        std::getline(fields, code, ';');
        std::getline(fields, name, ';');
        std::getline(fields, category, ';');
        const auto value = static_cast<char32_t>(std::stoul(code, nullptr, 16));
        // Large blocks are listed only by their ends. For 4E00 and 9FFF the first row is just
        // remembered, and the second fills everything between them with its own category.
        if (name.ends_with(", First>")) {
            rangeFirst = value;
            continue;
        }
        const char32_t first = name.ends_with(", Last>") ? rangeFirst : value;
        const bool isPrintableCategory = std::string("LMNPS").find(category.at(0)) != std::string::npos;
        // The space has category Zs, so without the second condition its own row would undo the
        // true set at the start.
        for (char32_t c = first; c <= value; ++c) printable[c] = isPrintableCategory || c == 0x20;
    }
    return printable;
}

// Reads rows such as "0009..000D ; White_Space # ..." or with a single code point, and skips blank
// lines, comments and other properties.
std::vector<bool> whiteSpaceFromPropList(std::ifstream& props) {
    std::vector<bool> white(kCodePoints, false);
    std::string line;
    while (std::getline(props, line)) {
        const auto semicolon = line.find(';');
        if (line.empty() || line[0] == '#' || semicolon == std::string::npos) continue;
        const auto property = line.find_first_not_of(' ', semicolon + 1);
        const auto propertyEnd = line.find_first_of(" #", property);
        // The whole name is compared, so Pattern_White_Space, a different property in the same
        // file, does not match.
        if (line.substr(property, propertyEnd - property) != "White_Space") continue;
        const std::string range = line.substr(0, line.find_first_of(" ;"));
        const auto dots = range.find("..");
        // Without dots the position is npos and substr takes the whole text, so "0020" gives first
        // = last = 0x20, while "0009..000D" gives 9 to 0xD.
        const auto first = static_cast<char32_t>(std::stoul(range.substr(0, dots), nullptr, 16));
        const auto last =
            dots == std::string::npos ? first : static_cast<char32_t>(std::stoul(range.substr(dots + 2), nullptr, 16));
        for (char32_t c = first; c <= last; ++c) white[c] = true;
    }
    return white;
}

// Walks the whole code space, surrogates and unassigned code points included, and compares both
// functions with the vectors built from the files. It is skipped unless both files open.
TEST(UnicodePrintable, EveryCodePointMatchesTheUnicodeDataFiles) {
    std::ifstream data(ZELTO_UNICODE_DATA_DIR "/UnicodeData.txt");
    std::ifstream props(ZELTO_UNICODE_DATA_DIR "/PropList.txt");
    if (!data || !props) GTEST_SKIP() << "no Unicode data files in " << ZELTO_UNICODE_DATA_DIR;

    const std::vector<bool> printable = printableFromData(data);
    const std::vector<bool> white = whiteSpaceFromPropList(props);
    int mismatches = 0;
    // One code point can fail both checks, so up to eleven mismatches may be reported before the
    // loop stops.
    for (char32_t c = 0; c < kCodePoints && mismatches < 10; ++c) {
        if (isPrintable(c) != printable[c]) {
            ++mismatches;
            ADD_FAILURE() << "isPrintable(U+" << std::hex << std::uint32_t{c} << ") should be " << printable[c];
        }
        if (isWhiteSpace(c) != white[c]) {
            ++mismatches;
            ADD_FAILURE() << "isWhiteSpace(U+" << std::hex << std::uint32_t{c} << ") should be " << white[c];
        }
    }
}

// Runs without the data files, and also asks about 0x110000, which lies past the end of the
// vectors above and must be in neither class.
TEST(UnicodePrintable, LandmarksOfTheTextRule) {
    struct Case {
        char32_t c;
        bool printable;
        bool white;
    };
    // U+FFFD is printable here although the quoting test expects it to force quotes, so that rule
    // does not come from this class.
    const Case cases[] = {
        {U' ', true, true},          {U'\t', false, true},      {0x7F, false, false},   {0xA0, false, true},
        {0xAD, false, false},        {0xDF, true, false},       {0x0301, true, false},  {0x2028, false, true},
        {0x3000, false, true},       {0x4E00, true, false},     {0x9FFF, true, false},  {0xD800, false, false},
        {0xE000, false, false},      {0xFFFD, true, false},     {0x1F600, true, false}, {0xE0001, false, false},
        {0x10FFFF, false, false},    {0x110000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << std::uint32_t{c.c});
        EXPECT_EQ(isPrintable(c.c), c.printable);
        EXPECT_EQ(isWhiteSpace(c.c), c.white);
    }
}

}  // namespace
}  // namespace zelto::text
