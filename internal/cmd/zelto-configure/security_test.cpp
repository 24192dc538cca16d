// The configuration key's privacy against the fake registry: the DACL the
// installer gives the key and its snapshot, entry by entry; the key's own
// DACL brought back by a rollback; and a rollback that stops part-way,
// which always leaves the snapshot to run it again.
#include <algorithm>
#include <functional>
#include <string>

#include "internal/cmd/zelto-configure/configure.h"
#include "internal/cmd/zelto-configure/snapshot.h"
#include "internal/platform/windows/fake/fake_windows_test.h"

namespace zelto::configure {
namespace {

using win::AccessEntry;
using win::Dacl;
using win::fake::FakeWindows;
using SecurityTest = win::fake::FakeWindowsTest;
namespace security = win::security;

// Runs configure command lines, snapshots and restores against a fake registry and checks which
// DACL each one leaves on the keys. Expected and actual DACLs both pass through describe(), so
// they meet as strings and a mismatch prints in full. Looped cases build a FakeWindows of their
// own, and the calls made during the case are expected to land there rather than in the fixture's
// `fake`. Failures are injected by function name and error code, and the journal of calls shows
// the order in which things happened.
constexpr const char* kVendorKey = "Software\\Vorlund";
constexpr const char* kConfig = "Software\\Vorlund\\Zelto";
constexpr const char* kSnapshot = "Software\\Vorlund\\Zelto.InstallerSnapshot";
constexpr const char* kSnapshotCopy = "Software\\Vorlund\\Zelto.InstallerSnapshot\\Configuration";
constexpr const char* kZeltoSid = "S-1-5-80-3108842616-3591337868-2859743529-3109146958-1792700635";

// Written out here rather than taken from privateDacl(): this is what an
// administrator's review checks.
const Dacl kPrivate{true,
                    {{security::kAccessAllowed, security::kContainerInherit, 0xF003F, "S-1-5-18"},
                     {security::kAccessAllowed, security::kContainerInherit, 0xF003F, "S-1-5-32-544"},
                     {security::kAccessAllowed, security::kContainerInherit, 0x20019, kZeltoSid}}};

// What HKLM\Software hands down on Windows, Users' read included.
const Dacl kInheritedFromSoftware{
    false,
    {{security::kAccessAllowed, security::kContainerInherit | security::kInherited, 0xF003F, "S-1-5-18"},
     {security::kAccessAllowed, security::kContainerInherit | security::kInherited, 0xF003F, "S-1-5-32-544"},
     {security::kAccessAllowed, security::kContainerInherit | security::kInherited, 0x20019, "S-1-5-32-545"}}};

// An administrator's own, kept by a rollback as it was.
const Dacl kAdministratorsOwn{true,
                              {{security::kAccessAllowed, 0, 0xF003F, "S-1-5-32-544"},
                               {security::kAccessDenied, 0, 0x20019, "S-1-5-21-1-2-3-1001"},
                               {security::kAccessAllowed, 0, 0x20019, "S-1-5-21-1-2-3-1002"}}};

// Entries are written in the order they stand, so equal texts also mean equal order, which matters
// because Windows evaluates a DACL's entries in sequence. Numbers come out in decimal: the mask
// 0xF003F reads 983103 and 0x20019 reads 131097.
std::string describe(const std::optional<Dacl>& dacl) {
    // An absent key gets a text of its own, so a comparison with an expected DACL fails with a
    // message instead of reading an empty optional.
    if (!dacl) return "no key";
    std::string text = dacl->isProtected ? "protected" : "inheriting";
    for (const AccessEntry& e : dacl->entries)
        text += " (" + std::to_string(e.type) + " " + std::to_string(e.flags) + " " + std::to_string(e.mask) + " " +
                e.sid + ")";
    return text;
}

// Puts a quoted program path before the text, because parseRequest takes a whole command line. A
// parse error and a failed run both come back as a failed Status, so a test's ok() check covers
// both. The text handed to the callback is dropped.
Status runLine(const std::string& verbAndText) {
    const Result<Request> request = parseRequest(R"("C:\Zelto\zelto-configure.exe" )" + verbAndText);
    if (!request) return Failure{request.error()};
    return run(*request, [](std::string_view) {});
}

TEST_F(SecurityTest, EveryWriteLeavesTheKeyReadableOnlyBySystemAdministratorsAndTheService) {
    fake.registry.addKey("Software");
    // Checked first because the test proves nothing unless Software really hands Users' read down:
    // a fake without that entry would let the later checks pass for the wrong reason.
    ASSERT_EQ(describe(fake.registry.keyDacl("Software")), describe(kInheritedFromSoftware))
        << "the fake's Software hands Users read down, as Windows does";
    const char* lines[] = {R"(program C:\App\app.exe)", "arguments --port 8080",
                           "environment TOKEN=secret",  "defaults",
                           "recovery set \"5\"",        "account set NT SERVICE\\Zelto"};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        // A new registry for every line, so a DACL made private by one line cannot satisfy the
        // check of the next.
        FakeWindows windows;
        windows.registry.addKey("Software");
        windows.serviceControl.addService("Zelto");
        // A key that an older installation left inheriting Users' read.
        windows.registry.setString(kConfig, "", u"C:\\Old\\old.exe");
        // Pins the starting point: the key is still readable by Users here, so the private DACL
        // found below must come from the line just run.
        ASSERT_EQ(describe(windows.registry.keyDacl(kConfig)), describe(kInheritedFromSoftware));
        const Status done = runLine(line);
        ASSERT_TRUE(done.ok()) << done.error().text();
        EXPECT_EQ(describe(windows.registry.keyDacl(kConfig)), describe(kPrivate));
        // A subkey an administrator adds later inherits it.
        windows.registry.addKey("Software\\Vorlund\\Zelto\\Deeper");
        const auto deeper = windows.registry.keyDacl("Software\\Vorlund\\Zelto\\Deeper");
        ASSERT_TRUE(deeper.has_value());
        // All three entries of kPrivate carry the container-inherit flag, so a subkey receives
        // three. A fourth would mean that something from Software still gets through the protected
        // key.
        EXPECT_EQ(deeper->entries.size(), 3u) << describe(deeper);
        for (const AccessEntry& e : deeper->entries) EXPECT_NE(e.sid, "S-1-5-32-545") << describe(deeper);
    }
}

TEST_F(SecurityTest, TheKeyIsPrivateBeforeAnyValueIsWrittenIntoIt) {
    ASSERT_TRUE(runLine("environment TOKEN=secret").ok());
    const auto journal = fake.core.journal();
    // std::find gives the first match, so the first time the key is secured is compared with the
    // first write of Environment.
    const auto secured = std::find(journal.begin(), journal.end(), "RegSetKeySecurity");
    const auto written = std::find(journal.begin(), journal.end(), "RegSetValueExW Environment");
    ASSERT_NE(written, journal.end());
    // This also covers a key that was never secured: `secured` would then be the journal's end,
    // which is not before `written`. Only `written` needs the separate check against the end.
    EXPECT_LT(secured, written) << ::testing::PrintToString(journal);

    // Error 5, once: the next attempt to set the key's security is denied, and the run has to stop
    // there instead of going on to write the value.
    fake.fail("RegSetKeySecurity", 5, 1);
    const Status refused = runLine("environment TOKEN=other");
    ASSERT_FALSE(refused.ok()) << "written into a key that could not be made private";
    EXPECT_EQ(refused.error().text(), "failed to make the configuration key private: Access denied.");
}

// Takes three starting DACLs through the same round: snapshot, a write that makes the key private,
// restore. The key must end with the DACL it began with, whether that was inherited, the
// installer's or an administrator's.
TEST_F(SecurityTest, TheSnapshotIsPrivateAndARestoreBringsTheKeysOwnDaclBack) {
    struct Case {
        const char* name;
        std::optional<Dacl> before;  // none: inherited from Software
    };
    const Case cases[] = {{"a key made by hand, inheriting", std::nullopt},
                          {"a key the installer made private", kPrivate},
                          {"an administrator's own DACL", kAdministratorsOwn}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindows windows;
        windows.registry.addKey("Software");
        windows.registry.setString(kConfig, "", u"C:\\Old\\old.exe");
        if (c.before) windows.registry.setKeyDacl(kConfig, *c.before);
        // Kept as text before the snapshot is taken, since the inheriting case has no constant in
        // the table to compare with afterwards.
        const std::string before = describe(windows.registry.keyDacl(kConfig));

        const Status taken = takeSnapshot();
        ASSERT_TRUE(taken.ok()) << taken.error().text();
        EXPECT_EQ(describe(windows.registry.keyDacl(kSnapshot)), describe(kPrivate));
        EXPECT_EQ(describe(windows.registry.keyDacl(kSnapshotCopy)), describe(kPrivate));

        ASSERT_TRUE(runLine("environment TOKEN=new").ok());
        // Shows that the write replaced the DACL. Without this, the comparison after the restore
        // could pass in the inheriting and administrator cases simply because nothing had changed.
        ASSERT_EQ(describe(windows.registry.keyDacl(kConfig)), describe(kPrivate));
        const Status restored = restoreSnapshot();
        ASSERT_TRUE(restored.ok()) << restored.error().text();
        EXPECT_EQ(describe(windows.registry.keyDacl(kConfig)), before);
        // A restore that succeeds uses the snapshot up; only a failed one leaves it in place.
        EXPECT_FALSE(windows.registry.hasKey(kSnapshot));
    }
}

TEST_F(SecurityTest, ARestoreThatStopsPartWayLeavesTheSnapshotAndCanRunAgain) {
    // Each call a restore makes, failing once at its first use.
    const char* functions[] = {"RegOpenKeyExW",   "RegQueryValueExW",  "RegDeleteTreeW",
                               "RegCreateKeyExW", "RegSetKeySecurity", "RegCopyTreeW"};
    for (const char* function : functions) {
        // `skip` lets that many calls through before the fault, so the first, second and third use
        // of each function fail in turn: six functions and three positions make 18 runs.
        for (int skip = 0; skip < 3; ++skip) {
            SCOPED_TRACE(std::string(function) + " after " + std::to_string(skip) + " calls");
            FakeWindows windows;
            windows.registry.addKey("Software");
            windows.registry.addKey(kVendorKey);
            windows.registry.setString(kConfig, "", u"C:\\Old\\old.exe");
            windows.registry.setKeyDacl(kConfig, kAdministratorsOwn);
            ASSERT_TRUE(takeSnapshot().ok());
            // Gives the restore something to undo: the key now names another program and carries
            // the private DACL.
            ASSERT_TRUE(runLine("program C:\\New\\new.exe").ok());

            windows.fail(function, 5, 1, skip);
            const Status first = restoreSnapshot();
            // A fault that was not reached is still armed, and would otherwise hit the second
            // restore or the checks below.
            windows.core.clearFaults();
            // A function called no more than `skip` times never meets its fault, and the restore
            // then succeeds at the first try. The checks after this block hold for both ways
            // through.
            if (!first) {
                EXPECT_TRUE(windows.registry.hasKey(kSnapshot))
                    << "neither key nor snapshot after: " << first.error().text();
                const Status again = restoreSnapshot();
                ASSERT_TRUE(again.ok()) << again.error().text();
            }
            EXPECT_FALSE(windows.registry.hasKey(kSnapshot));
            const auto program = windows.registry.value(kConfig, "");
            ASSERT_TRUE(program.has_value()) << "the key is not back";
            EXPECT_EQ(program->data.size(), sizeof(u"C:\\Old\\old.exe"));
            // The administrator's DACL tells the restored key from the one the program line left
            // behind, which had kPrivate.
            EXPECT_EQ(describe(windows.registry.keyDacl(kConfig)), describe(kAdministratorsOwn));
            EXPECT_THAT(windows.core.openHandles(), ::testing::IsEmpty()) << "handles leaked";
        }
    }
}

}  // namespace
}  // namespace zelto::configure
