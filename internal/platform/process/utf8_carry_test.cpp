// The tail a read keeps for the next: every cut inside a character is kept,
// nothing that can never become a character is.
#include "internal/platform/process/utf8_carry.h"

#include <gtest/gtest.h>

#include <string>

namespace zelto::process {
namespace {

TEST(Utf8Carry, EveryCutInsideACharacterKeepsTheBytesBeforeTheCut) {
    const char* const characters[] = {
        "\xC3\xBC",          // ü, two bytes
        "\xE2\x82\xAC",      // €, three
        "\xF0\x9F\x98\x80",  // U+1F600, four
        "\xF4\x8F\xBF\xBF",  // U+10FFFF, the last
        "\xED\x9F\xBF",      // U+D7FF, just below the surrogates
        "\xED\xA0\x80",      // a lone surrogate's three-byte form, which the host keeps as one unit
    };
    for (const std::string character : characters) {
        for (std::size_t cut = 1; cut < character.size(); ++cut) {
            const std::string read = "log " + character.substr(0, cut);
            SCOPED_TRACE(testing::PrintToString(read));
            EXPECT_EQ(incompleteUtf8Tail(read), cut);
        }
        SCOPED_TRACE(testing::PrintToString(character));
        EXPECT_EQ(incompleteUtf8Tail("log " + character), 0u) << "a whole character";
        EXPECT_EQ(incompleteUtf8Tail(character + character.substr(0, 1)), 1u) << "a whole one, then a cut one";
        EXPECT_EQ(incompleteUtf8Tail("\xFC\n" + character.substr(0, 1)), 1u) << "only the last line counts";
    }
}

TEST(Utf8Carry, NothingThatCanNeverBecomeACharacterIsKept) {
    struct Case {
        const char* what;
        std::string read;
    };
    const Case cases[] = {
        {"nothing", ""},
        {"ASCII", "plain line\n"},
        {"a byte that starts nothing", "x\xC0"},
        {"C1, whose only sequences are overlong", "x\xC1"},
        {"F5, beyond U+10FFFF", "x\xF5"},
        {"FF", "\xFF"},
        {"a continuation without its lead", "x\x80"},
        {"three continuations: no lead within reach", "\xBC\x80\x80\x80"},
        {"a two-byte sequence with a continuation too many", "\xC3\xBC\x80"},
        {"E0 80, an overlong three-byte form", "x\xE0\x80"},
        {"F0 8F, an overlong four-byte form", "x\xF0\x8F"},
        {"F4 90, beyond U+10FFFF", "x\xF4\x90"},
        {"a lead cut off by ASCII", "\xC3x"},
        {"a lead cut off by another lead", "\xE2\xC3\xBC"},
        {"cp1252 text that ends in plain ASCII", "Gr\xFC\xDF" "e\r\n"},
        {"a cp1252 line whose last byte looks like a lead", "\xDCn\xEF" "c\xF6" "d\xE9"},
        {"the same after a UTF-8 line", "\xC3\xBC\n\xDCn\xEF" "c\xF6" "d\xE9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(incompleteUtf8Tail(c.read), 0u);
    }
}

}  // namespace
}  // namespace zelto::process
