// The writer's block finders: the portable one against hand-worked answers,
// and every vector finder this processor runs against the portable one, for
// every byte value and every position around block edges.
#include "internal/cmd/zelto-service/writer_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace zelto::host::scan {
namespace {

// The filler 'x' is ASCII, is not NUL and belongs to neither pair, so a block made only of it
// gives a finder no reason to stop.
std::string filled(std::size_t size) { return std::string(size, 'x'); }

// Overwrites bytes without changing the length, as long as the piece ends within the text. The
// expected blocks below depend on the run staying 300 bytes long.
std::string with(std::string text, std::size_t at, std::string_view piece) {
    text.replace(at, piece.size(), piece);
    return text;
}

TEST(BlockFinderTest, PortableFinderGivesTheBlockThatNeedsALook) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t from;
        bool nonAscii;
        std::size_t block;
    };
    // Searched from 0 in 64-byte steps, the blocks start at 0, 64, 128 and 192. At 256 a block
    // would end at 320, past the 300 bytes, so 256 is the answer when nothing is found. From 10
    // the same steps end at 266.
    const std::string run = filled(300);
    const Case cases[] = {
        {"nothing: the start of the tail", run, 0, true, 256},
        {"nothing from an offset", run, 10, true, 266},
        {"shorter than a block and its next byte", filled(64), 0, true, 0},
        {"\"wa\" in the second block", with(run, 100, "wa"), 0, false, 64},
        {"\"rr\" on the last byte of a block", with(run, 127, "rr"), 0, false, 64},
        {"\"w\" on the last byte, \"a\" after the block", with(run, 63, "wa"), 0, false, 0},
        {"pairs in the wrong order or apart", with(with(with(run, 10, "aw"), 30, "r r"), 70, "ra"), 0, true, 256},
        {"NUL", with(run, 200, std::string(1, '\0')), 0, false, 192},
        {"non-ASCII when asked", with(run, 130, "\xc3\xa9"), 0, true, 128},
        {"non-ASCII when not asked", with(run, 130, "\xc3\xa9"), 0, false, 256},
        {"a find before the start is not seen", with(run, 5, "wa"), 64, true, 256},
        {"the tail is left to the caller", with(run, 290, "rr"), 0, true, 256},
    };
    // Both tests take the first finder in the list as the reference, so the portable one must stay
    // in front.
    const BlockFinder& portable = blockFinders().front();
    ASSERT_EQ(portable.name, "portable");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(portable.next(c.text, c.from, c.nonAscii), c.block);
    }
}

TEST(BlockFinderTest, EveryFinderAgreesWithThePortableOne) {
#if defined(__x86_64__) || defined(_M_X64)
    ASSERT_GE(blockFinders().size(), 2u) << "SSE2 is part of x86-64: no vector finder to compare";
#endif
    const BlockFinder& portable = blockFinders().front();
    std::string text = filled(260);
    for (const BlockFinder& finder : blockFinders()) {
        SCOPED_TRACE(finder.name);
        // Every byte value, before 'a', 'r' and a filler, at every position
        // around the first two block edges, searched from two starts and
        // with and without non-ASCII bytes.
        for (int value = 0; value < 256; ++value) {
            // 'a' completes "wa" and 'r' completes "rr". After 'x' no pair forms, so only a NUL or
            // a non-ASCII byte can stop the finder.
            for (const char after : {'a', 'r', 'x'}) {
                // From 0 the first two edges are at 64 and 128, from 7 at 71 and 135, so 140
                // positions cross all four.
                for (std::size_t at = 0; at < 140; ++at) {
                    text[at] = static_cast<char>(value);
                    text[at + 1] = after;
                    for (const std::size_t from : {std::size_t{0}, std::size_t{7}}) {
                        for (const bool nonAscii : {false, true}) {
                            const std::size_t expected = portable.next(text, from, nonAscii);
                            const std::size_t got = finder.next(text, from, nonAscii);
                            if (got != expected) {
                                ADD_FAILURE() << "byte " << value << " before '" << after << "' at " << at << " from "
                                              << from << (nonAscii ? " with" : " without") << " non-ASCII: " << got
                                              << " instead of " << expected;
                                return;
                            }
                        }
                    }
                    // Without this reset, a 'w' or NUL left at an earlier position could stop
                    // later searches before they reach the position under test.
                    text[at] = text[at + 1] = 'x';
                }
            }
        }
    }
}

}  // namespace
}  // namespace zelto::host::scan
