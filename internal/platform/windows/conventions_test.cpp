// The shared conventions against the fake Windows: system error texts, the
// wrap chain, %q quoting and the UTF-8/UTF-16 rules.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>

#include "internal/platform/text/quote.h"
#include "internal/platform/windows/fake/fake_windows_test.h"
#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::win {
namespace {

using fake::FakeWindowsTest;
using ConventionsTest = FakeWindowsTest;

// Checks how Windows error codes turn into message text, how wrapped errors keep their cause, and
// how quoting and the UTF-8/UTF-16 conversions treat valid and faulty input. The ConventionsTest
// cases script messages and faults in the fixture's fake, then compare what systemMessage and
// systemError make of them. The Quote and Utf cases use no fixture: they start from tables of
// exact bytes and units. The later Utf tests build on decodeUtf8, walking the text one step at a
// time to get the answer that the faster block-wise functions have to match.
TEST_F(ConventionsTest, SystemMessageAsksEnglishWithFlags0x3200AndTrimsTrailingLineBreaks) {
    fake.messages.set(5, u"Access is denied.\r\n\r\n");
    EXPECT_EQ(systemMessage(5), "Access is denied.");
    // front() is the first call in the journal, so this holds only while nothing is recorded ahead
    // of the English lookup.
    EXPECT_EQ(fake.core.journal().front(), "FormatMessageW flags=0x3200 id=5 lang=0x409 size=300");
}

TEST_F(ConventionsTest, SystemMessageKeepsInnerLineBreaksAndInserts) {
    fake.messages.set(77, u"line one\r\nline %1 two\n");
    EXPECT_EQ(systemMessage(77), "line one\r\nline %1 two");
}

TEST_F(ConventionsTest, SystemMessageFallsBackToLanguageZeroThenToTheCode) {
    // The message exists for one other language only, so the English lookup misses and the text
    // has to come from the second, language-neutral attempt.
    fake.messages.set(4242, u"Mensaje local.\r\n", 0x0c0a);
    EXPECT_EQ(systemMessage(4242), "Mensaje local.");

    fake.messages.set(5, u"Access denied.\r\n");
    // The two attempts look up their faults under different names, so both must be set to reach
    // the numeric fallback. fail() defaults to every later call, which is why both expectations
    // below see the failure.
    fake.fail("FormatMessageW", 0);
    fake.fail("FormatMessageW/0", 0);
    EXPECT_EQ(systemMessage(5), "winapi error #5");
    // The code is printed as an unsigned decimal: as a signed 32-bit number 0xC0000005 would read
    // -1073741819.
    EXPECT_EQ(systemMessage(0xC0000005), "winapi error #3221225477");
}

TEST_F(ConventionsTest, MessageThatDoesNotFitThe300UnitBufferFallsBack) {
    // The terminating NUL needs a unit too: 300 characters would take 301 units and fail, while
    // 299 plus the NUL fill the buffer exactly.
    fake.messages.set(900, std::u16string(300, u'x'));
    EXPECT_EQ(systemMessage(900), "winapi error #900");
    fake.messages.set(901, std::u16string(299, u'y'));
    EXPECT_EQ(systemMessage(901), std::string(299, 'y'));
}

TEST_F(ConventionsTest, SystemErrorCarriesTheCodeAndCodeZeroIsInvalidArgument) {
    const Error denied = systemError(5);
    EXPECT_EQ(denied.text(), "Access denied.");
    EXPECT_EQ(denied.code(), 5u);

    // Code 0 yields an error without any code, so has_value() is false rather than code() being 0.
    const Error none = systemError(0);
    EXPECT_EQ(none.text(), "invalid argument");
    EXPECT_FALSE(none.code().has_value());
}

TEST_F(ConventionsTest, WrappedCauseStaysReachableThroughEveryLayer) {
    const Error inner = systemError(5);
    const Error middle = Error::wrap("failed to open registry: %w", inner);
    const Error outer = Error::wrap("failed to run service: %w", middle);
    EXPECT_EQ(outer.text(), "failed to run service: failed to open registry: Access denied.");
    // outer has no code of its own, as the last line shows: wrap sets only text and cause. The
    // match on 5 therefore has to come from the innermost error, two causes down.
    EXPECT_TRUE(outer.is(5));
    EXPECT_FALSE(outer.is(2));
    ASSERT_NE(outer.cause(), nullptr);
    ASSERT_NE(outer.cause()->cause(), nullptr);
    EXPECT_EQ(outer.cause()->cause()->code(), 5u);
    EXPECT_FALSE(outer.code().has_value());
}

TEST_F(ConventionsTest, OnlyTheLastPlaceholderTakesTheCause) {
    // The quoted name holds a %w of its own. Were the first one replaced, the text would read
    // source "adeniedb" failed: %w.
    const Error wrapped = Error::wrap("source \"a%wb\" failed: %w", Error("denied"));
    EXPECT_EQ(wrapped.text(), "source \"a%wb\" failed: denied");
}

TEST(Quote, QuotesWithTheEscapesOfTheTextRule) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    // The control-byte case passes its length because a NUL would end the literal early. The
    // literals ending in e are split so that the hex escape \x9f does not swallow the e as another
    // digit. U+00A0 and U+E0001 are well-formed but come out escaped, with four and eight hex
    // digits.
    const Case cases[] = {
        {"Zelto", R"("Zelto")"},
        {R"(a "b" \c)", R"("a \"b\" \\c")"},
        {"\a\b\t\n\v\f\r", R"("\a\b\t\n\v\f\r")"},
        {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
        {"\xff", R"("\xff")"},
        {"Gr\xc3\xb6\xc3\x9f" "e", "\"Gr\xc3\xb6\xc3\x9f" "e\""},
        {"\xc2\xa0", R"("\u00a0")"},
        {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text::quoted(c.text), c.quoted);
    }
}

TEST(Utf, InvalidBytesBecomeReplacementAndLoneSurrogatesRoundTrip) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    // Each byte that cannot be decoded costs one U+FFFD and decoding resumes at the next byte, so
    // the four bytes above U+10FFFF give four units. The three-byte forms of surrogates are the
    // exception: ED A0 80 becomes the single unit D800.
    const Case cases[] = {
        {"abc", u"abc"},
        {"\xc3\xa9", u"\u00e9"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},
        {"\xff", u"\uFFFD"},
        {"a\xc3", u"a\uFFFD"},
        {"\xc0\xaf", u"\uFFFD\uFFFD"},            // overlong
        {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xed\xa0\x80", std::u16string(1, char16_t(0xD800))},
        {"\xed\xbf\xbf", std::u16string(1, char16_t(0xDFFF))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(toUtf16(c.utf8), c.utf16);
    }
    // DC01 without a high surrogate before it is written as ED B0 81, which toUtf16 reads back to
    // the same unit. fromUtf16Replacing gives up that round trip and writes EF BF BD, the bytes of
    // U+FFFD.
    const std::u16string lone = {u'x', char16_t(0xDC01), u'y'};
    EXPECT_EQ(fromUtf16(lone), "x\xed\xb0\x81y");
    EXPECT_EQ(toUtf16(fromUtf16(lone)), lone);
    EXPECT_EQ(fromUtf16Replacing(lone), "x\xef\xbf\xbdy");
}

// ASCII is widened in blocks of sixteen and eight bytes: a character of every
// kind at every offset around those blocks, with ASCII on both sides, must
// come out exactly where the byte-by-byte rule puts it.
TEST(Utf, EveryKindOfCharacterConvertsAtEveryOffsetAroundTheAsciiBlocks) {
    const std::pair<std::string, std::u16string> kinds[] = {
        {"\xc3\xa9", u"\u00e9"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},
        {"\xed\xa0\x80", std::u16string(1, char16_t(0xD800))},
        {"\xff", u"\uFFFD"},
        {"\xe2\x82", u"\uFFFD\uFFFD"},  // cut short by the ASCII after it
    };
    // Distinct letters, so that a byte widened into the wrong unit shows.
    const auto letters = [](std::size_t count, char first) {
        std::string text;
        // The letters repeat after 26, so offset 40 runs from A to Z and on to N. Capitals go
        // before the character and small letters behind it, which also shows text landing on the
        // wrong side.
        for (std::size_t k = 0; k < count; ++k) text += static_cast<char>(first + k % 26);
        return text;
    };
    // Copies each char into a unit by value, which is right for ASCII only; the callers pass
    // nothing but letters.
    const auto widened = [](const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); };
    for (const auto& [utf8, utf16] : kinds) {
        // Offsets 0 to 40 place the character before, across and after the block edges at 8, 16,
        // 24, 32 and 40.
        for (std::size_t offset = 0; offset <= 40; ++offset) {
            for (std::size_t after : {0, 1, 7, 8, 23}) {
                SCOPED_TRACE(testing::Message() << utf8.size() << "-byte kind at " << offset << ", " << after << " after");
                const std::string before = letters(offset, 'A');
                const std::string behind = letters(after, 'a');
                EXPECT_EQ(toUtf16(before + utf8 + behind), widened(before) + utf16 + widened(behind));
            }
        }
    }
}

// isValidUtf8 against the conversion's own steps: every short byte string
// that could hold a character, alone and behind sixteen bytes of ASCII (the
// vector path), is valid exactly when no step of toUtf16 replaces anything.
TEST(Utf, ValidUtf8IsExactlyWhatConvertsWithoutReplacement) {
    const auto convertsWhole = [](std::string_view text) {
        for (std::size_t at = 0; at < text.size();) {
            const auto lead = static_cast<unsigned char>(text[at]);
            const auto next = [&](std::size_t k) {
                // Past the end this yields 0, which lies in none of the ranges tested below, so a
                // cut-off surrogate form goes on to decodeUtf8.
                return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0;
            };
            if (lead == 0xED && next(1) >= 0xA0 && next(1) <= 0xBF && (next(2) & 0xC0) == 0x80) {
                at += 3;  // a lone surrogate's form: one unit, kept
                continue;
            }
            const Utf8Step step = decodeUtf8(text, at);
            if (!step.valid) return false;
            at += step.length;
        }
        return true;
    };
    std::size_t checked = 0, valid = 0;
    const auto check = [&](const std::string& bytes) {
        // Seventeen letters fill one sixteen-byte block and one byte of the next. The z behind the
        // bytes makes a cut-off sequence run into ASCII instead of the end of the text.
        for (const std::string& before : {std::string(), std::string(17, 'a')}) {
            const std::string text = before + bytes + "z";
            const bool expected = convertsWhole(text);
            if (isValidUtf8(text) != expected) {
                ADD_FAILURE() << testing::PrintToString(bytes) << " after " << before.size() << " ASCII: expected "
                              << expected;
                // One report per byte string is enough; leaving here also keeps the failed
                // comparison out of both counts.
                return;
            }
            ++checked;
            valid += expected ? 1 : 0;
        }
    };
    for (unsigned a = 0; a < 256; ++a) {
        check(std::string(1, static_cast<char>(a)));
        for (unsigned b = 0; b < 256; ++b) {
            check({static_cast<char>(a), static_cast<char>(b)});
            // Three-byte strings are tried in full for the leads E0 to EF only, 16 * 65536 of
            // them; other leads stop at two bytes.
            if (a < 0xE0 || a > 0xEF) continue;
            for (unsigned c = 0; c < 256; ++c)
                check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        }
    }
    // Trying every four-byte string would take too long, so these values sit on both sides of the
    // limits: 80 to BF for a continuation byte, 90 as the lowest second byte after F0, and 8F as
    // the highest after F4. Six leads with ten values in three places give 6000 strings.
    const unsigned edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    for (unsigned a = 0xF0; a <= 0xF5; ++a)
        for (unsigned b : edges)
            for (unsigned c : edges)
                for (unsigned d : edges)
                    check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
    // Guards the test itself: if every string got the same verdict, the comparison above would
    // prove little.
    EXPECT_GT(valid, 0u);
    EXPECT_LT(valid, checked);
}

// The step rule, byte by byte, that the vector paths of isValidUtf8,
// utf16LengthIfValid and the conversion must give exactly: its units, and
// whether the text is valid and holds a NUL.
struct StepRule {
    std::u16string units;
    bool valid = true;
    bool nul = false;
};
// Builds the expected result one step at a time. Units are appended for faulty input too, so they
// can be compared with toUtf16 whether or not valid is still true.
StepRule stepRule(std::string_view text) {
    StepRule rule;
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = [&](std::size_t k) {
            return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
        };
        if (byte(0) == 0xED && byte(1) >= 0xA0 && byte(1) <= 0xBF && (byte(2) & 0xC0) == 0x80) {
            // Puts the ten low bits back together: for ED A0 80, A0 gives 20 shifted to 800, 80
            // adds 0, and D000 | 800 is D800. The continue leaves valid alone, so this form counts
            // as valid.
            rule.units += static_cast<char16_t>(0xD000 | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F));
            at += 3;
            continue;
        }
        const Utf8Step step = decodeUtf8(text, at);
        rule.valid = rule.valid && step.valid;
        rule.nul = rule.nul || byte(0) == 0;
        if (step.codePoint >= 0x10000) {
            // For U+1F600 the offset is F600: its upper bits 3D give D83D and its lower ten bits
            // 200 give DE00.
            rule.units += static_cast<char16_t>(0xD800 + ((step.codePoint - 0x10000) >> 10));
            rule.units += static_cast<char16_t>(0xDC00 + ((step.codePoint - 0x10000) & 0x3FF));
        } else {
            rule.units += static_cast<char16_t>(step.codePoint);
        }
        at += step.length;
    }
    return rule;
}

// Texts of every kind of character, valid and not, in runs long enough for
// the vector blocks (16 and 32 bytes) and cut by them anywhere.
TEST(Utf, VectorPathsGiveExactlyTheStepRule) {
    const std::string pieces[] = {
        "a", " ", "\n", "\xc3\xbc", "\xd0\xb7", "\xe2\x82\xac", "\xe6\x9d\xb1", "\xe0\xa0\x80", "\xed\xa0\x80",
        "\xed\x9f\xbf", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf",
        // not valid: each byte that starts nothing becomes U+FFFD
        "\x80", "\xc0", "\xc1\x80", "\xe0\x80", "\xe0\x9f\xbf", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5",
        "\xff", "\xc3", "\xe2\x82", "\xf0\x9f\x98", std::string(1, '\0')};
    // Counts the leading entries of pieces that are valid, ED A0 80 among them. It must change
    // with the table: a valid piece belongs before this boundary and the count must grow with it.
    // The NUL stands after it because toWindowsTextInto refuses it, although it is valid UTF-8.
    constexpr std::size_t kValidPieces = 12;
    // The fixed seed gives the same texts on every run, so a failing round can be repeated.
    std::mt19937 random(28);
    std::u16string reused;
    for (int round = 0; round < 20000; ++round) {
        // A quarter valid only, the rest with faults among them.
        const std::size_t kinds = round % 4 == 0 ? kValidPieces : std::size(pieces);
        std::string text;
        // Joins up to 119 pieces. Neighbours may combine, as C3 followed by 80 does into one valid
        // character, so the verdict comes from stepRule and not from the pieces chosen.
        for (std::size_t count = random() % 120; count > 0; --count) text += pieces[random() % kinds];
        const StepRule rule = stepRule(text);
        SCOPED_TRACE(testing::PrintToString(text));
        ASSERT_EQ(toUtf16(text), rule.units);
        ASSERT_EQ(isValidUtf8(text), rule.valid);
        ASSERT_EQ(utf16LengthIfValid(text), rule.valid ? std::optional(rule.units.size()) : std::nullopt);
        // reused lives across the rounds, so a long text is often followed by a shorter one. The
        // units are compared even when a NUL made the call fail: the buffer then still holds the
        // whole conversion.
        const Status converted = toWindowsTextInto(text, reused);
        ASSERT_EQ(converted.ok(), !rule.nul);
        ASSERT_EQ(reused, rule.units) << "the buffer's earlier text must be gone";
    }
}

TEST(Utf, Utf16StopsAtNulAndWindowsTextRefusesNul) {
    // The explicit lengths carry the NUL into the strings. Reading UTF-16 ends at it, toUtf16
    // keeps it as a unit, and the two toWindowsText forms report an error.
    EXPECT_EQ(fromUtf16(std::u16string(u"ab\0cd", 5)), "ab");
    EXPECT_EQ(toUtf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
    const auto refused = toWindowsText(std::string("a\0b", 3));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "invalid argument");
    EXPECT_EQ(*toWindowsText("ok"), u"ok");
    std::u16string units;
    const Status refusedInto = toWindowsTextInto(std::string("a\0b", 3), units);
    ASSERT_FALSE(refusedInto.ok());
    EXPECT_EQ(refusedInto.error().text(), "invalid argument");
}

}  // namespace
}  // namespace zelto::win
