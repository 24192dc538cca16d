// Environment block rules: merging by name, SYSTEMROOT, the ASCII-only sort
// and the UTF-16 encoding, one table per rule.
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
    for (std::size_t start = 0; start + 1 < block.size();) {
        const std::size_t end = block.find(u'\0', start);
        entries.push_back(block.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

std::vector<std::u16string> utf16(const std::vector<std::string>& entries) {
    std::vector<std::u16string> converted;
    for (const auto& entry : entries) converted.push_back(win::toUtf16(entry));
    return converted;
}

TEST(EnvironmentBlock, MergesSortsAndCompletesTheList) {
    struct Case {
        const char* what;
        std::vector<std::string> entries;
        std::optional<std::string> hostSystemRoot;
        std::vector<std::string> block;
    };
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
        ASSERT_TRUE(block.ok()) << block.error().text();
        EXPECT_EQ(entriesOf(*block), utf16(c.block));
    }
}

TEST(EnvironmentBlock, ListAlreadyInOrderIsUnchanged) {
    // The first three share the empty key; their order must survive too.
    const std::vector<std::string> sorted = {"=C:=C:\\", "NOVALUE", "=A:=A:\\", "A=1", "Path=p", "SYSTEMROOT=s", "TEMP=t"};
    auto block = environmentBlock(sorted, "ignored");
    ASSERT_TRUE(block.ok()) << block.error().text();
    EXPECT_EQ(entriesOf(*block), utf16(sorted));
}

TEST(EnvironmentBlock, EncodesUtf16AndReplacesInvalidUtf8) {
    auto block = environmentBlock({"A=Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80", "B=\xff|\xed\xa0\x80|"}, "S");
    ASSERT_TRUE(block.ok()) << block.error().text();
    const std::u16string expected = std::u16string(u"A=Gr\u00fc\u00dfe \U0001F600") + u'\0' +
                                    u"B=\uFFFD|\uFFFD\uFFFD\uFFFD|" + u'\0' + u"SYSTEMROOT=S" + u'\0' + u'\0';
    EXPECT_EQ(*block, expected);
}

TEST(EnvironmentBlock, EntryWithNulByteIsInvalidArgument) {
    auto block = environmentBlock({std::string("A=x\0y", 5)}, "S");
    ASSERT_FALSE(block.ok());
    EXPECT_EQ(block.error().text(), "invalid argument");
}

}  // namespace
}  // namespace zelto::process
