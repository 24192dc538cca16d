// The case of UTF-16 units against UnicodeData.txt itself, read here
// independently of the generator, so that a fault in the generator or a stale
// table shows up. Needs Debian's unicode-data.
#include "internal/platform/text/unicode_case.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zelto::text {
namespace {

// Fields 12 and 13 of UnicodeData.txt: simple upper and lower case.
struct CaseMappings {
    // Only code points with a mapping have an entry; a missing key means that the character maps
    // to itself.
    std::map<char32_t, char32_t> upper;
    std::map<char32_t, char32_t> lower;
};

// Reads one row per line, with fields separated by semicolons. A row must begin with a hexadecimal
// code point, since std::stoul throws when it finds no number.
CaseMappings caseMappingsFromData(std::ifstream& data) {
    CaseMappings mappings;
    std::string line;
    while (std::getline(data, line)) {
        std::istringstream in(line);
        std::vector<std::string> fields;
        for (std::string field; std::getline(in, field, ';');) fields.push_back(field);
        // getline yields no field after a final semicolon, so a row with an empty last field comes
        // out one short. Padding to 15 keeps the indexes below in range.
        fields.resize(15);
        const auto code = static_cast<char32_t>(std::stoul(fields[0], nullptr, 16));
        // An empty field means no mapping and is left out. The row of U+0061 has 0041 here, which
        // gives upper[0x61] = 0x41.
        if (!fields[12].empty()) mappings.upper[code] = static_cast<char32_t>(std::stoul(fields[12], nullptr, 16));
        if (!fields[13].empty()) mappings.lower[code] = static_cast<char32_t>(std::stoul(fields[13], nullptr, 16));
    }
    return mappings;
}

// Builds the expected answer for each unit from the two maps, starting from the unit itself and
// replacing it only when the round trip holds.
TEST(UnicodeCase, EveryUnitMatchesTheRoundTripOfUnicodeDataTxt) {
    std::ifstream data(ZELTO_UNICODE_DATA_DIR "/UnicodeData.txt");
    // A system without the data skips the test instead of failing it; the landmarks below need no
    // file.
    if (!data) GTEST_SKIP() << "no Unicode data files in " << ZELTO_UNICODE_DATA_DIR;
    const CaseMappings mappings = caseMappingsFromData(data);
    int mismatches = 0;
    int mapped = 0;
    // The counter is wider than a UTF-16 unit so that it can pass 0xFFFF and end the loop; a
    // char16_t would wrap to 0. Ten mismatches are enough to show a stale table without flooding
    // the output.
    for (char32_t c = 0; c <= 0xFFFF && mismatches < 10; ++c) {
        char32_t expected = c;
        // An upper case beyond the BMP does not fit in one unit, so the unit is then expected to
        // stay as it is.
        if (const auto up = mappings.upper.find(c); up != mappings.upper.end() && up->second <= 0xFFFF) {
            const auto back = mappings.lower.find(up->second);
            // U+017F shows why the way back matters: its upper case is U+0053, whose lower case is
            // U+0073 and not U+017F, so it must stay.
            if (back != mappings.lower.end() && back->second == c) expected = up->second;
        }
        const char16_t got = upperCaseUnit(static_cast<char16_t>(c));
        if (got != expected) {
            ++mismatches;
            // The casts make the stream print numbers: C++20 deletes the output of char16_t and
            // char32_t to a narrow stream.
            ADD_FAILURE() << "upperCaseUnit(U+" << std::hex << std::uint32_t{c} << ") is U+" << std::uint32_t{got}
                          << ", should be U+" << std::uint32_t{expected};
        }
        // Counted from the function's answers. Data without any mappings would agree with a
        // function that changes nothing, and the count below catches that.
        if (got != c) ++mapped;
    }
    // Unicode 15 has 1,163 such pairs, Wine 8's RtlUpcaseUnicodeChar the same.
    EXPECT_GT(mapped, 1000);
}

TEST(UnicodeCase, LandmarksOfWindowsNameComparison) {
    struct Case {
        const char* what;
        char16_t unit;
        char16_t upper;
    };
    const Case cases[] = {
        {"ASCII", u'a', u'A'},
        {"ASCII upper case stays", u'Z', u'Z'},
        {"not a letter", u'_', u'_'},
        {"Latin-1", u'\u00E4', u'\u00C4'},
        {"y with diaeresis leaves Latin-1", u'\u00FF', u'\u0178'},
        {"alternating Latin Extended-A", u'\u0101', u'\u0100'},
        {"Greek sigma", u'\u03C3', u'\u03A3'},
        {"final sigma does not round-trip", u'\u03C2', u'\u03C2'},
        {"Cyrillic", u'\u0451', u'\u0401'},
        {"Armenian", u'\u0561', u'\u0531'},
        {"Cherokee small letters", u'\uAB70', u'\u13A0'},
        {"fullwidth", u'\uFF5A', u'\uFF3A'},
        {"dotless i does not round-trip", u'\u0131', u'\u0131'},
        {"long s does not round-trip", u'\u017F', u'\u017F'},
        {"micro sign does not round-trip", u'\u00B5', u'\u00B5'},
        {"Kelvin sign has no upper case", u'\u212A', u'\u212A'},
        {"sharp s has no simple upper case", u'\u00DF', u'\u00DF'},
        {"title-case dz stays", u'\u01C5', u'\u01C5'},
        {"lower-case dz", u'\u01C6', u'\u01C4'},
        {"high surrogate of Deseret", u'\xD801', u'\xD801'},
        {"low surrogate of Deseret small long i", u'\xDC28', u'\xDC28'},
        {"last unit", u'\uFFFF', u'\uFFFF'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(std::uint32_t{upperCaseUnit(c.unit)}, std::uint32_t{c.upper});
    }
}

}  // namespace
}  // namespace zelto::text
