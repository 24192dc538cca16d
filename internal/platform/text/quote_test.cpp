// The text rule: which texts stand bare, and the escapes of the quoted form.
// Each case is a text as the logger receives it and the field value it writes.
#include "internal/platform/text/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace zelto::text {
namespace {

// The tests here split the rule three ways. The table of these rows checks what is written for one
// text of each kind, the block test checks that a special byte is found wherever it sits, and the
// last test checks quoted() on texts that appendText leaves bare. A row holds no flag for quoting:
// the table test derives it from whether `written` differs from `text`.
struct Case {
    const char* name;
    // A std::string and not a char pointer, so that a row can hold NUL: the row of other controls
    // passes its length of 4 and would otherwise end at its first byte.
    std::string text;
    std::string written;
};

// Non-ASCII texts are spelled as bytes so that the source's own encoding can
// not hide a fault.
const Case kCases[] = {
    {"plain word stands bare", "starting", "starting"},
    {"empty text is a pair of quotes", "", R"("")"},
    {"equals sign forces quoting", "a=b", R"("a=b")"},
    {"embedded quotes are escaped", R"(say "hi")", R"("say \"hi\"")"},
    {"lone quote", "\"", R"("\"")"},
    {"path without spaces keeps single backslashes", R"(C:\App\run.exe)", R"(C:\App\run.exe)"},
    {"path with a space doubles every backslash", R"(C:\Program Files\App\run.exe)",
     R"("C:\\Program Files\\App\\run.exe")"},
    {"non-ASCII word stands bare", "Gr\xc3\xb6\xc3\x9f" "e", "Gr\xc3\xb6\xc3\x9f" "e"},
    {"non-ASCII with a space keeps its letters", "Gr\xc3\xb6\xc3\x9f" "e \xc3\xa4", "\"Gr\xc3\xb6\xc3\x9f" "e \xc3\xa4\""},
    {"no-break space is white space", "a\xc2\xa0" "b", R"("a\u00a0b")"},
    {"ideographic space is white space", "a\xe3\x80\x80", R"("a\u3000")"},
    {"line separator is white space", "a\xe2\x80\xa8", R"("a\u2028")"},
    {"next line control", "a\xc2\x85", R"("a\u0085")"},
    {"format character does not print", "a\xe2\x80\x8b", R"("a\u200b")"},
    {"private use does not print", "\xee\x80\x80", R"("\ue000")"},
    {"astral format character", "\xf3\xa0\x80\x81", R"("\U000e0001")"},
    {"astral letter stands bare", "\xf0\x9d\x90\x80", "\xf0\x9d\x90\x80"},
    {"astral emoji stands bare", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {"combining mark stands bare", "e\xcc\x81", "e\xcc\x81"},
    {"byte 0xFF", "a\xff" "b", R"("a\xffb")"},
    {"truncated sequence escapes each byte", "a\xe2\x82", R"("a\xe2\x82")"},
    {"overlong form escapes each byte", "\xc0\xaf", R"("\xc0\xaf")"},
    {"encoded surrogate escapes each byte", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
    {"above U+10FFFF escapes each byte", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
    {"invalid byte before a valid letter", "\x80\xc3\xa9", "\"\\x80\xc3\xa9\""},
    {"replacement character forces quoting but prints", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
    {"DEL alone stands bare and raw", "ab\x7f" "cd", "ab\x7f" "cd"},
    {"DEL with a space is escaped", "ab\x7f cd", R"("ab\x7f cd")"},
    {"backslash alone does not force quoting", R"(\\server\share)", R"(\\server\share)"},
    {"CR LF inside a message", "line one\r\nline two", R"("line one\r\nline two")"},
    {"named control escapes", "\a\b\t\n\v\f\r", R"("\a\b\t\n\v\f\r")"},
    {"other controls as two hex digits", std::string("\x00\x01\x1b\x1f", 4), R"("\x00\x01\x1b\x1f")"},
    {"space alone", " ", R"(" ")"},
};

TEST(Quote, TextRuleWritesEachTextBareOrQuoted) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Starting from a non-empty string shows that appendText keeps what is already there, as
        // when a field follows its key.
        std::string out = "key=";
        appendText(out, c.text);
        EXPECT_EQ(out, "key=" + c.written);
        // The quoted form is at least two bytes longer than its text, so the two differ exactly
        // when quoting is expected; the empty text, written as two quotes, counts as quoted.
        EXPECT_EQ(needsQuoting(c.text), c.written != c.text);
    }
}

// Texts are scanned eight bytes at a time with a shorter last block: one
// special byte at every position of texts of every length up to three
// blocks must be found, and only that one.
TEST(Quote, SpecialBytesAreFoundAtEveryPositionOfABlock) {
    // `escaped` is what stands for the byte between the quotes, and `forcesQuoting` says whether
    // the byte alone brings them about. The two are independent: backslash and DEL change inside
    // quotes but do not call for them.
    struct Special {
        char byte;
        bool forcesQuoting;
        std::string escaped;
    };
    const Special specials[] = {
        {' ', true, " "},       {'=', true, "="},     {'"', true, R"(\")"},   {'\\', false, R"(\\)"},
        {'\x7f', false, R"(\x7f)"}, {'\n', true, R"(\n)"}, {'\x01', true, R"(\x01)"}, {'\xff', true, R"(\xff)"},
    };
    for (const Special& special : specials) {
        // Lengths that are not multiples of eight exercise the shorter last block, and 8, 16 and
        // 24 the case without one. Each special byte gets 1 + 2 + ... + 24 = 300 texts.
        for (std::size_t length = 1; length <= 24; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string text(length, 'x');
                text[at] = special.byte;
                // Through unsigned char, so that 0xFF is reported as 255 where plain char is
                // signed.
                SCOPED_TRACE(testing::Message() << "byte " << int(static_cast<unsigned char>(special.byte)) << " at "
                                                << at << " of " << length);
                // ASSERT rather than EXPECT: one scanning fault would otherwise repeat over many
                // lengths and positions.
                ASSERT_EQ(needsQuoting(text), special.forcesQuoting);
                // With a newline at 1 of 3, this is a quote, x, backslash, n, x and a quote: the
                // neighbours must come through unchanged.
                const std::string escaped =
                    '"' + std::string(at, 'x') + special.escaped + std::string(length - at - 1, 'x') + '"';
                // The qualified name switches off argument-dependent lookup, which for a
                // std::string argument could also find std::quoted.
                ASSERT_EQ(zelto::text::quoted(text), escaped);
                std::string out;
                appendText(out, text);
                ASSERT_EQ(out, special.forcesQuoting ? escaped : text);
            }
        }
    }
}

TEST(Quote, QuotedFormIsTheSameEscapingForTextsThatMayStandBare) {
    EXPECT_EQ(quoted(R"(C:\App\run.exe)"), R"("C:\\App\\run.exe")");
    // The literal is split because a hex escape takes every hex digit that follows, and c and d
    // are hex digits.
    EXPECT_EQ(quoted("ab\x7f" "cd"), R"("ab\x7fcd")");
    EXPECT_EQ(quoted("Gr\xc3\xb6\xc3\x9f" "e"), "\"Gr\xc3\xb6\xc3\x9f" "e\"");
}

}  // namespace
}  // namespace zelto::text
