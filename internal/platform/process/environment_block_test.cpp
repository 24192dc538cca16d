// Environment block rules: merging by name as Windows compares names,
// SYSTEMROOT, the ASCII-only sort and the UTF-16 encoding, one table per rule.
#include "internal/platform/process/environment_block.h"

#include <gtest/gtest.h>

#include "internal/platform/windows/utf.h"

namespace zelto::process {
namespace {

// The block's entries, split at their NULs; the block must end in two NULs.
std::vector<std::u16string> entriesOf(const std::u16string& block) {
    EXPECT_GE(block.size(), 2u);
    EXPECT_EQ(block.substr(block.size() - 2), std::u16string(2, u'\0'));
    std::vector<std::u16string> entries;
    // Stops before the block's final NUL, which ends the block and not an entry. For A, NUL, B,
    // NUL, NUL the starts are 0 and 2, and 4 ends the loop.
    for (std::size_t start = 0; start + 1 < block.size();) {
        const std::size_t end = block.find(u'\0', start);
        entries.push_back(block.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

// Lets the tables state expected entries in UTF-8 while the comparison is made on UTF-16 units.
std::vector<std::u16string> utf16(const std::vector<std::string>& entries) {
    std::vector<std::u16string> converted;
    for (const auto& entry : entries) converted.push_back(win::toUtf16(entry));
    return converted;
}

TEST(EnvironmentBlock, MergesSortsAndCompletesTheList) {
    struct Case {
        const char* what;
        std::vector<std::string> entries;
        // Used only when the entries name no SYSTEMROOT of their own; std::nullopt then gives the
        // entry an empty value.
        std::optional<std::string> hostSystemRoot;
        // The expected entries in their final sorted order, not in input order.
        std::vector<std::string> block;
    };
    // Merging and sorting use different names. "=C:" and "=D:" merge by drive, but both have an
    // empty sort key, so they come first and keep the order in which the survivors stood. In the
    // last case "_" (0x5F) follows "Z" (0x5A) because keys are upper-cased, and the lead byte 0xC3
    // comes last because bytes compare as unsigned.
    const Case cases[] = {
        {"last of a name wins, names compared without case",
         {"Path=C:\\host", "X=1", "PATH=C:\\tools", "x=2"},
         "C:\\Windows",
         {"PATH=C:\\tools", "SYSTEMROOT=C:\\Windows", "x=2"}},
        {"drive directories are named by their second =, and sort first",
         {"=C:=C:\\one", "B=1", "=D:=D:\\", "=C:=C:\\two"},
         "C:\\Windows",
         {"=D:=D:\\", "=C:=C:\\two", "B=1", "SYSTEMROOT=C:\\Windows"}},
        {"entries without = stay unmerged and sort first; empty ones go",
         {"B=1", "NOVALUE", "", "NOVALUE", "novalue"},
         "C:\\Windows",
         {"NOVALUE", "NOVALUE", "novalue", "B=1", "SYSTEMROOT=C:\\Windows"}},
        {"a configured SystemRoot in any case is kept; a host without one gives an empty value",
         {"SystemRoot=D:\\win"},
         std::nullopt,
         {"SystemRoot=D:\\win"}},
        {"SYSTEMROOT without = is no SYSTEMROOT", {"SYSTEMROOT"}, std::nullopt, {"SYSTEMROOT", "SYSTEMROOT="}},
        {"keys upper-cased in ASCII only and compared byte by byte, a prefix first",
         {"b=1", "_x=2", "a_=3", "A=4", "\xc3\xa4=5", "Z=6"},
         "W",
         {"A=4", "a_=3", "b=1", "SYSTEMROOT=W", "Z=6", "_x=2", "\xc3\xa4=5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto block = environmentBlock(c.entries, c.hostSystemRoot);
        // ASSERT rather than EXPECT, since the next line dereferences the result.
        ASSERT_TRUE(block.ok()) << block.error().text();
        EXPECT_EQ(entriesOf(*block), utf16(c.block));
    }
}

TEST(EnvironmentBlock, NamesMergeWhereWindowsWouldFindOnlyOneOfThem) {
    // Windows upper-cases each UTF-16 unit of a name by its own table, the
    // simple mappings that round-trip; characters beyond the BMP, whose
    // surrogates it compares as they are, never match another.
    struct Case {
        const char* what;
        std::vector<std::string> entries;
        std::vector<std::string> block;
    };
    // Non-ASCII names sort after SYSTEMROOT by their UTF-8 bytes, whatever their case, so merging
    // is the only step here that folds them. The Deseret letters become D801 DC00 and D801 DC28,
    // whose second units differ and have no upper case, so both entries stay.
    const Case cases[] = {
        {"a configured name overrides the host's in another case, Latin-1",
         {"\xc3\x84PFEL=host", "SYSTEMROOT=W", "\xc3\xa4pfel=configured"},
         {"SYSTEMROOT=W", "\xc3\xa4pfel=configured"}},
        {"the later one stays, whichever case it has",
         {"\xc3\xa4pfel=host", "SYSTEMROOT=W", "\xc3\x84PFEL=configured"},
         {"SYSTEMROOT=W", "\xc3\x84PFEL=configured"}},
        {"Greek, Cyrillic and Armenian",
         {"\xce\xa3\xce\x99\xce\x93\xce\x9c\xce\x91=1", "\xd0\x81\xd0\x96=2", "\xd4\xb1=3",
          "\xcf\x83\xce\xb9\xce\xb3\xce\xbc\xce\xb1=4", "\xd1\x91\xd0\xb6=5", "\xd5\xa1=6", "SYSTEMROOT=W"},
         {"SYSTEMROOT=W", "\xcf\x83\xce\xb9\xce\xb3\xce\xbc\xce\xb1=4", "\xd1\x91\xd0\xb6=5", "\xd5\xa1=6"}},
        {"no round trip: final sigma, dotless i, long s, Kelvin sign stay apart from their look-alikes",
         {"\xcf\x82=1", "\xcf\x83=2", "\xc4\xb1=3", "I=4", "\xc5\xbf=5", "S=6", "\xe2\x84\xaa=7", "k=8",
          "SYSTEMROOT=W"},
         {"I=4", "k=8", "S=6", "SYSTEMROOT=W", "\xc4\xb1=3", "\xc5\xbf=5", "\xcf\x82=1", "\xcf\x83=2",
          "\xe2\x84\xaa=7"}},
        {"beyond the BMP: Deseret capital and small long i stay apart",
         {"\xf0\x90\x90\x80=1", "\xf0\x90\x90\xa8=2", "SYSTEMROOT=W"},
         {"SYSTEMROOT=W", "\xf0\x90\x90\x80=1", "\xf0\x90\x90\xa8=2"}},
        {"names compared as the block holds them: two invalid bytes are both U+FFFD",
         {"\xff=1", "SYSTEMROOT=W", "\xfe=2"},
         {"SYSTEMROOT=W", "\xfe=2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case brings its own SYSTEMROOT, so this value must not turn up in a block.
        auto block = environmentBlock(c.entries, "unused");
        ASSERT_TRUE(block.ok()) << block.error().text();
        EXPECT_EQ(entriesOf(*block), utf16(c.block));
    }
}

TEST(EnvironmentBlock, ListAlreadyInOrderIsUnchanged) {
    // The first three share the empty key; their order must survive too.
    const std::vector<std::string> sorted = {"=C:=C:\\", "NOVALUE", "=A:=A:\\", "A=1", "Path=p", "SYSTEMROOT=s", "TEMP=t"};
    // "Path" belongs between "A" and "SYSTEMROOT" only because its key is upper-cased; compared as
    // written it would come after "TEMP".
    auto block = environmentBlock(sorted, "ignored");
    ASSERT_TRUE(block.ok()) << block.error().text();
    EXPECT_EQ(entriesOf(*block), utf16(sorted));
}

TEST(EnvironmentBlock, EncodesUtf16AndReplacesInvalidUtf8) {
    // The emoji needs a surrogate pair, D83D DE00. The bytes ED A0 80 would encode a lone
    // surrogate, which strict decoding rejects byte by byte, hence three U+FFFD against one for
    // FF.
    auto block = environmentBlock({"A=Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80", "B=\xff|\xed\xa0\x80|"}, "S");
    ASSERT_TRUE(block.ok()) << block.error().text();
    // The NULs are added as single characters because a literal joined to a string ends at its
    // first NUL. The last two are the end of the SYSTEMROOT entry and the end of the block.
    const std::u16string expected = std::u16string(u"A=Gr\u00fc\u00dfe \U0001F600") + u'\0' +
                                    u"B=\uFFFD|\uFFFD\uFFFD\uFFFD|" + u'\0' + u"SYSTEMROOT=S" + u'\0' + u'\0';
    EXPECT_EQ(*block, expected);
}

TEST(EnvironmentBlock, EntryWithNulByteIsInvalidArgument) {
    // The explicit length 5 keeps the NUL and the y; without it the string would stop at "A=x", a
    // valid entry.
    auto block = environmentBlock({std::string("A=x\0y", 5)}, "S");
    ASSERT_FALSE(block.ok());
    EXPECT_EQ(block.error().text(), "invalid argument");
}

}  // namespace
}  // namespace zelto::process
