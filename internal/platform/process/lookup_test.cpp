// Program path resolution against the fake's files and environment: every
// branch of the search and every failure text, as one table.
#include "internal/platform/process/lookup.h"

#include <gtest/gtest.h>

#include "internal/platform/process/child_command.h"
#include "internal/platform/windows/fake/fake_windows_test.h"
#include "internal/platform/windows/utf.h"

namespace zelto::process {
namespace {

using win::toUtf16;

// Checks program path resolution through makeChildCommand, the way a command is really built, on a
// fake disk and environment. Each row of the table describes one small machine and the path,
// executable and failure text expected from it; the table test builds that machine, makes the
// command and compares all three. Two further tests use the shared fixture for what a row can't
// express: that no file lookup happened, and that one particular lookup fails. The last test calls
// the path classifiers directly and needs no fake.
struct Resolve {
    const char* what;
    std::string path;
    // None leaves the variable unset, which is not the same setup as an empty string. Both default
    // entries are absolute, so a hit in either can be accepted.
    std::optional<std::string> pathVariable = R"(C:\tools;C:\bin)";
    std::optional<std::string> pathExt = ".COM;.EXE;.BAT;.CMD";
    bool noDefaultCurrentDirectory = false;
    std::string currentDirectory = R"(C:\svc)";
    std::vector<std::string> files = {};
    std::vector<std::string> directories = {};
    // An alias gives one file a second name, which is how a row makes the current directory and
    // PATH agree on file identity while their paths differ.
    std::vector<std::pair<std::string, std::string>> aliases = {};  // alias, target
    // Expected: program path, executable, failure text.
    std::string resolvedPath = {};
    // A row sets at most one of executable and failure. Leaving both out expects a path whose
    // resolution waits for the start.
    std::optional<std::string> executable = {};
    std::optional<std::string> failure = {};
};

// Designated initializers must follow the order of the members, and members left out keep their
// defaults. In the first row, four extensions are tried in C:\svc and four in C:\tools, all
// missing, then C:\bin\prog.com is missing and C:\bin\prog.exe is found: ten lookups in all.
const Resolve kCases[] = {
    {.what = "bare name found in the second PATH directory with .exe",
     .path = "prog",
     .files = {R"(C:\bin\prog.exe)"},
     .resolvedPath = R"(C:\bin\prog.exe)",
     .executable = R"(C:\bin\prog.exe)"},
    {.what = "PATHEXT order decides; lower-cased, dot added, empty parts dropped",
     .path = "prog",
     .pathExt = "BAT;;.Exe",
     .files = {R"(C:\tools\prog.exe)", R"(C:\tools\prog.bat)"},
     .resolvedPath = R"(C:\tools\prog.bat)",
     .executable = R"(C:\tools\prog.bat)"},
    {.what = "unset PATHEXT gives .com before .exe",
     .path = "prog",
     .pathExt = std::nullopt,
     .files = {R"(C:\tools\prog.exe)", R"(C:\tools\prog.com)"},
     .resolvedPath = R"(C:\tools\prog.com)",
     .executable = R"(C:\tools\prog.com)"},
    {.what = "a name with an extension is tried as it is first",
     .path = "prog.exe",
     .files = {R"(C:\tools\prog.exe)", R"(C:\tools\prog.exe.com)"},
     .resolvedPath = R"(C:\tools\prog.exe)",
     .executable = R"(C:\tools\prog.exe)"},
    {.what = "a name with an unknown extension gets PATHEXT appended",
     .path = "tool.v2",
     .files = {R"(C:\bin\tool.v2.cmd)"},
     .resolvedPath = R"(C:\bin\tool.v2.cmd)",
     .executable = R"(C:\bin\tool.v2.cmd)"},
    {.what = "a directory is no candidate",
     .path = "prog",
     .files = {R"(C:\bin\prog.exe)"},
     .directories = {R"(C:\tools\prog.exe)"},
     .resolvedPath = R"(C:\bin\prog.exe)",
     .executable = R"(C:\bin\prog.exe)"},
    {.what = "a quoted PATH entry may hold ;, and empty entries are skipped",
     .path = "prog",
     .pathVariable = R"(;"C:\a;b";;C:\bin)",
     .files = {R"(C:\a;b\prog.exe)", R"(C:\bin\prog.exe)"},
     .resolvedPath = R"(C:\a;b\prog.exe)",
     .executable = R"(C:\a;b\prog.exe)"},
    {.what = ". is no program name",
     .path = ".",
     .files = {R"(C:\tools\..exe)"},
     .resolvedPath = ".",
     .failure = R"(exec: ".": executable file not found in %PATH%)"},
    {.what = ".. is no program name", .path = "..", .resolvedPath = "..",
     .failure = R"(exec: "..": executable file not found in %PATH%)"},
    {.what = "found nowhere", .path = "prog", .resolvedPath = "prog",
     .failure = R"(exec: "prog": executable file not found in %PATH%)"},
    {.what = "found only in the current directory",
     .path = "prog",
     .files = {R"(C:\svc\prog.exe)"},
     .resolvedPath = "prog",
     .failure = "exec: \"prog\": cannot run executable found relative to current directory"},
    {.what = "current directory and PATH give different files",
     .path = "prog",
     .files = {R"(C:\svc\prog.exe)", R"(C:\bin\prog.exe)"},
     .resolvedPath = "prog",
     .failure = "exec: \"prog\": cannot run executable found relative to current directory"},
    {.what = "current directory and PATH give the same file by another name",
     .path = "prog",
     .files = {R"(C:\bin\prog.exe)"},
     .aliases = {{R"(C:\svc\prog.exe)", R"(C:\bin\prog.exe)"}},
     .resolvedPath = R"(C:\bin\prog.exe)",
     .executable = R"(C:\bin\prog.exe)"},
    {.what = "NoDefaultCurrentDirectoryInExePath, even empty, skips the current directory",
     .path = "prog",
     .noDefaultCurrentDirectory = true,
     .files = {R"(C:\svc\prog.exe)", R"(C:\bin\prog.exe)"},
     .resolvedPath = R"(C:\bin\prog.exe)",
     .executable = R"(C:\bin\prog.exe)"},
    {.what = "a relative PATH entry counts as the current directory",
     .path = "prog",
     .pathVariable = R"(rel;C:\bin)",
     .files = {R"(rel\prog.exe)", R"(C:\bin\prog.exe)"},
     .resolvedPath = "prog",
     .failure = "exec: \"prog\": cannot run executable found relative to current directory"},
    {.what = "a relative PATH entry that names the same file as a later absolute one",
     .path = "prog",
     .pathVariable = R"(rel;C:\bin)",
     .files = {R"(C:\bin\prog.exe)"},
     .aliases = {{R"(rel\prog.exe)", R"(C:\bin\prog.exe)"}},
     .resolvedPath = R"(C:\bin\prog.exe)",
     .executable = R"(C:\bin\prog.exe)"},
    {.what = "an absolute path with a PATHEXT extension is used without looking",
     .path = R"(C:\app\svc.EXE)",
     .resolvedPath = R"(C:\app\svc.EXE)",
     .executable = R"(C:\app\svc.EXE)"},
    {.what = "an absolute path gets its extension from the disk; the program path stays",
     .path = R"(C:\app\svc)",
     .files = {R"(C:\app\svc.bat)", R"(C:\app\svc.exe)"},
     .resolvedPath = R"(C:\app\svc)",
     .executable = R"(C:\app\svc.exe)"},
    {.what = "a UNC path is absolute",
     .path = R"(\\server\share\svc)",
     .files = {R"(\\server\share\svc.cmd)"},
     .resolvedPath = R"(\\server\share\svc)",
     .executable = R"(\\server\share\svc.cmd)"},
    {.what = "an absolute path with another extension is tried as it is",
     .path = R"(C:/app/run.v2)",
     .files = {R"(C:/app/run.v2)"},
     .resolvedPath = R"(C:/app/run.v2)",
     .executable = R"(C:/app/run.v2)"},
    {.what = "an absolute path with another extension that is missing",
     .path = R"(C:\app\run.v2)",
     .resolvedPath = R"(C:\app\run.v2)",
     .failure = R"(exec: "C:\\app\\run.v2": file does not exist)"},
    {.what = "an absolute path without extension that is missing",
     .path = R"(C:\app.d\svc)",
     .resolvedPath = R"(C:\app.d\svc)",
     .failure = R"(exec: "C:\\app.d\\svc": executable file not found in %PATH%)"},
    {.what = "the failure text escapes the name",
     .path = "bad\"name\t\x01",
     .resolvedPath = "bad\"name\t\x01",
     .failure = R"(exec: "bad\"name\t\x01": executable file not found in %PATH%)"},
    {.what = "other paths wait for the start", .path = R"(bin\svc)", .resolvedPath = R"(bin\svc)"},
    {.what = "a drive-relative path waits for the start", .path = "C:svc", .resolvedPath = "C:svc"},
    {.what = "an empty path is no bare name", .path = "", .resolvedPath = ""},
};

using LookupTest = win::fake::FakeWindowsTest;

// The trace names the failing row, and the EXPECT checks let the remaining rows run after a
// mismatch.
TEST(Lookup, ResolvesOrFailsWithTheExactText) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        win::fake::FakeWindows windows;  // a fresh disk and environment per case
        auto& env = windows.environment;
        // The name is set as "Path" while the search asks for "PATH", so rows that find a program
        // through it also rely on names matching without regard to case.
        if (c.pathVariable) env.set(u"Path", toUtf16(*c.pathVariable));
        if (c.pathExt) env.set(u"PATHEXT", toUtf16(*c.pathExt));
        // The value is empty on purpose: the search must react to the variable being there, not to
        // what it holds.
        if (c.noDefaultCurrentDirectory) env.set(u"NoDefaultCurrentDirectoryInExePath", u"");
        windows.files.setCurrentDirectory(toUtf16(c.currentDirectory));
        for (const auto& f : c.files) windows.files.addFile(toUtf16(f));
        for (const auto& d : c.directories) windows.files.addDirectory(toUtf16(d));
        for (const auto& [alias, target] : c.aliases) windows.files.addAlias(toUtf16(alias), toUtf16(target));

        // The extra argument shows that the caller's arguments follow the program name unchanged.
        const ChildCommand command = makeChildCommand(c.path, {"--flag"}, StopSignal());
        EXPECT_EQ(command.path, c.resolvedPath);
        EXPECT_EQ(command.executable, c.executable);
        // Turning the optional error into an optional text lets one comparison cover both
        // outcomes: a row without a failure text also fails if an unexpected error appears.
        EXPECT_EQ(command.resolutionFailure ? std::optional(command.resolutionFailure->text()) : std::nullopt,
                  c.failure);
        // The first argument stays as configured even when the path was replaced: in the first row
        // it is "prog" while the path is C:\bin\prog.exe.
        EXPECT_EQ(command.args, (std::vector<std::string>{c.path, "--flag"}));
    }
}

// The file is never added to the fake disk, so a result can only come from the extension being in
// PATHEXT.
TEST_F(LookupTest, AbsolutePathWithPathExtExtensionNeverTouchesTheDisk) {
    fake.environment.set(u"PATHEXT", u".exe");
    const ChildCommand command = makeChildCommand(R"(C:\absent\svc.exe)", {}, StopSignal());
    EXPECT_EQ(command.executable, R"(C:\absent\svc.exe)");
    // Searching the whole journal catches a lookup made at any point, including one whose result
    // was ignored.
    for (const auto& call : fake.core.journal()) EXPECT_EQ(call.find("GetFileInformationByHandle"), std::string::npos);
}

// Covers the refusal when the identity of a match can't be read. The two names do mean the same
// file, so without the injected failure this search would succeed; the error text therefore proves
// that an unreadable file is not taken as equal.
TEST_F(LookupTest, CurrentDirectoryMatchThatCannotBeExaminedFails) {
    // PATHEXT is not set by this test. With .com tried before .exe, each of the two directories
    // costs two lookups, and the failure must skip exactly those four; another extension order
    // would move it to a different lookup.
    fake.environment.set(u"PATH", u"C:\\bin");
    fake.files.addFile(u"C:\\bin\\prog.exe");
    fake.files.addAlias(u"C:\\svc\\prog.exe", u"C:\\bin\\prog.exe");
    // The four candidate checks (.com, .exe here and there) pass; the
    // comparison's first look fails.
    fake.fail("GetFileInformationByHandle", 5, 1, 4);
    fake.files.setCurrentDirectory(u"C:\\svc");
    const ChildCommand command = makeChildCommand("prog", {}, StopSignal());
    // An assertion that stops the test is needed here, because the next check dereferences the
    // optional.
    ASSERT_TRUE(command.resolutionFailure.has_value());
    EXPECT_EQ(command.resolutionFailure->text(),
              "exec: \"prog\": cannot run executable found relative to current directory");
}

// The two classifiers are not opposites: "C:prog", "\prog", "bin\prog" and the empty path are
// neither bare nor absolute, and resolveProgram leaves such paths undecided.
TEST(Lookup, ClassifiesProgramPaths) {
    struct Case {
        const char* path;
        bool bare;
        bool absolute;
    };
    // The row "1:\prog" pins the drive letter rule: its separator keeps it from being bare, and a
    // digit before the colon keeps it from being absolute.
    const Case cases[] = {
        {"prog", true, false},        {"prog.exe", true, false},   {"C:prog", false, false},
        {"bin\\prog", false, false},  {"bin/prog", false, false},  {"\\prog", false, false},
        {"C:\\prog", false, true},    {"c:/prog", false, true},    {"\\\\srv\\s\\p", false, true},
        {"//srv/s/p", false, true},   {"", false, false},          {"1:\\prog", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isBareName(c.path), c.bare);
        EXPECT_EQ(isAbsolutePath(c.path), c.absolute);
    }
}

}  // namespace
}  // namespace zelto::process
