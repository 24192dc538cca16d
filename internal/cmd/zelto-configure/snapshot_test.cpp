// The configuration key's rollback against the fake registry: after any
// write or removal the installer makes, restoring the snapshot gives back
// the registry exactly as it was, and discarding it keeps the new state.
#include "internal/cmd/zelto-configure/snapshot.h"

#include <functional>
#include <sstream>

#include "internal/cmd/zelto-configure/configure.h"
#include "internal/platform/windows/fake/fake_windows_test.h"

namespace zelto::configure {
namespace {

using win::fake::FakeWindows;
using SnapshotTest = win::fake::FakeWindowsTest;

constexpr const char* kVendorKey = "Software\\Vorlund";
constexpr const char* kConfigKey = "Software\\Vorlund\\Zelto";
constexpr const char* kSnapshot = "Software\\Vorlund\\Zelto.InstallerSnapshot";
// describe sees these paths and no others: a key that a new test touches has to be added here, or
// a change to it goes unnoticed. The snapshot's own key is included, so one left behind makes two
// descriptions differ.
constexpr const char* kPaths[] = {kVendorKey, kConfigKey, "Software\\Vorlund\\Zelto\\Deeper",
                                  "Software\\Vorlund\\Other", kSnapshot};

// Every key this test can touch, with each value's name, type and bytes.
std::string describe(const FakeWindows& windows) {
    // Two registries are compared as text, so a mismatch prints both states in full. The text
    // holds names, types and data, not the keys' security.
    std::ostringstream out;
    for (const char* path : kPaths) {
        // A missing key adds no line, while an existing key without values adds its path and a
        // colon. That difference is what tells an empty vendor key from none.
        if (!windows.registry.hasKey(path)) continue;
        out << path << ":";
        for (const std::string& name : windows.registry.valueNames(path)) {
            const auto value = windows.registry.value(path, name);
            out << " [" << name << "] type " << value->type << ":";
            // Raw bytes in decimal, lowest first, so a string of UTF-16 shows as pairs: the letter
            // C is 67 0. Terminators and odd data stay visible too.
            for (std::byte b : value->data) out << ' ' << std::to_integer<int>(b);
        }
        out << "\n";
    }
    return out.str();
}

Status runLine(const std::string& verbAndText) {
    const Result<Request> request = parseRequest(R"("C:\Zelto\zelto-configure.exe" )" + verbAndText);
    if (!request) return Failure{request.error()};
    return run(*request, [](std::string_view) {});
}

// What an installation does after the snapshot.
Status writeNewConfiguration() {
    // Three runs of the tool, one verb each, that set a variable, the program and its arguments.
    // The first failure is returned and the later verbs are not run, so a caller must check the
    // Status before it trusts the new state.
    for (const char* line : {R"(environment NEW=1)", R"(program C:\New\new.exe)", R"(arguments --new)"})
        if (Status s = runLine(line); !s) return s;
    return {};
}

// A starting state for the registry. setUp fills the fake it is given, so the same state can be
// built afresh for every change tried on it.
struct Before {
    const char* name;
    std::function<void(FakeWindows&)> setUp;
};

// The first two states differ in one flag of the snapshot: whether the vendor key existed. Without
// it a restore must remove the key that the installation made; with it the empty key must stay.
const Before kBefore[] = {
    {"nothing at all (a first install)", [](FakeWindows&) {}},
    {"an empty vendor key of someone else's", [](FakeWindows& w) { w.registry.addKey(kVendorKey); }},
    {"a configuration of every type, a subkey and a neighbour (an upgrade)",
     [](FakeWindows& w) {
         w.registry.addKey(kVendorKey);
         // Type 2 is REG_EXPAND_SZ: the restore has to bring back the type and the unexpanded
         // text, not a plain string with the folder filled in.
         w.registry.setString(kConfigKey, "", u"%ProgramFiles%\\Old\\old.exe", 2);
         // The length is given because a string built from the literal alone would end at the
         // first null. The six units hold an empty entry in the middle, which a copy that read the
         // value as a list could lose.
         w.registry.setMultiString(kConfigKey, "Arguments", std::u16string(u"a\0\0b\0\0", 6));
         w.registry.setMultiString(kConfigKey, "Environment", std::u16string(u"\0", 1));
         // A value that is no setting of the tool's; a snapshot that saved known names alone would
         // lose it.
         w.registry.setDword(kConfigKey, "Extra", 7);
         w.registry.setDword(kConfigKey, "StopTimeout", 2000);
         w.registry.setDword(kConfigKey, "ContainProcessTree", 1);
         w.registry.setDword("Software\\Vorlund\\Zelto\\Deeper", "Kept", 1);
         // The neighbour keeps the vendor key from being empty, so neither a removal nor a dropped
         // snapshot may delete that key.
         w.registry.addKey("Software\\Vorlund\\Other");
     }},
    {"a configuration key without values",
     [](FakeWindows& w) {
         // Nothing to copy here: the key comes back after a removal because the snapshot notes
         // that it existed, not because values were found in it.
         w.registry.addKey(kVendorKey);
         w.registry.addKey(kConfigKey);
     }},
};

TEST_F(SnapshotTest, RestoreGivesBackTheKeyExactlyAfterAWriteOrARemoval) {
    // Every change is tried on every starting state, so each must also succeed where it has little
    // to do, such as a removal when no configuration exists.
    const std::pair<const char*, std::function<Status()>> changes[] = {
        {"install with properties", writeNewConfiguration},
        {"install without properties", [] { return runLine("defaults"); }},
        {"uninstall", [] { return runLine("remove"); }},
        {"settings given", [] { return runLine(R"(settings "STOP_TIMEOUT=5" "CONTAIN_PROCESS_TREE=0")"); }},
        {"settings not given",
         [] { return runLine(R"(settings "STOP_TIMEOUT=default" "CONTAIN_PROCESS_TREE=default")"); }},
    };
    for (const Before& before : kBefore) {
        for (const auto& [change, apply] : changes) {
            SCOPED_TRACE(std::string(before.name) + ", " + change);
            FakeWindows windows;
            before.setUp(windows);
            // Described before takeSnapshot, which adds a key of its own that would otherwise
            // become part of the expected state.
            const std::string original = describe(windows);
            const Status taken = takeSnapshot();
            ASSERT_TRUE(taken.ok()) << taken.error().text();
            const Status applied = apply();
            ASSERT_TRUE(applied.ok()) << applied.error().text();
            const Status restored = restoreSnapshot();
            ASSERT_TRUE(restored.ok()) << restored.error().text();
            // Covers more than the configuration: the snapshot must be gone, and a vendor key that
            // the installation created must have gone with it.
            EXPECT_EQ(describe(windows), original);
            EXPECT_THAT(windows.core.openHandles(), ::testing::IsEmpty()) << "handles leaked";
        }
    }
}

TEST_F(SnapshotTest, DiscardKeepsTheNewStateAndLeavesNoSnapshot) {
    for (const Before& before : kBefore) {
        SCOPED_TRACE(before.name);
        {
            FakeWindows windows;
            before.setUp(windows);
            ASSERT_TRUE(takeSnapshot().ok());
            const Status written = writeNewConfiguration();
            ASSERT_TRUE(written.ok()) << written.error().text();
            const Status discarded = discardSnapshot();
            ASSERT_TRUE(discarded.ok()) << discarded.error().text();
            EXPECT_FALSE(windows.registry.hasKey(kSnapshot));
            const auto program = windows.registry.value(kConfigKey, "");
            ASSERT_TRUE(program.has_value());
            // The literal's size counts its terminator: 14 characters and the null are 15 units,
            // 30 bytes. The old program's text is longer, so an upgrade that kept it would fail
            // here.
            EXPECT_EQ(program->data.size(), sizeof(u"C:\\New\\new.exe"));
        }
        {
            // An uninstall: the vendor key, kept by the removal while the
            // snapshot was in it, goes when nothing else is left.
            FakeWindows windows;
            before.setUp(windows);
            ASSERT_TRUE(takeSnapshot().ok());
            ASSERT_TRUE(runLine("remove").ok());
            const Status discarded = discardSnapshot();
            ASSERT_TRUE(discarded.ok()) << discarded.error().text();
            EXPECT_FALSE(windows.registry.hasKey(kSnapshot));
            EXPECT_FALSE(windows.registry.hasKey(kConfigKey));
            // Holds for both outcomes: the key stays with the neighbour in it and goes in the
            // other states. Unlike a restore, a discard does not ask whether the vendor key
            // existed before, so even an empty one that was there at the start is removed.
            EXPECT_EQ(windows.registry.hasKey(kVendorKey), windows.registry.hasKey("Software\\Vorlund\\Other"));
        }
    }
}

TEST_F(SnapshotTest, ARestoreWithoutAFinishedSnapshotChangesNoConfiguration) {
    // The rollback runs when the failure came before the snapshot, or while
    // it was being taken.
    fake.registry.addKey(kVendorKey);
    fake.registry.setString(kConfigKey, "", u"C:\\a.exe");
    const std::string original = describe(fake);
    // No snapshot key at all counts as nothing to undo, so the rollback must report success and
    // not a missing key.
    const Status none = restoreSnapshot();
    ASSERT_TRUE(none.ok()) << none.error().text();
    EXPECT_EQ(describe(fake), original);

    fake.registry.addKey(kSnapshot);
    // A copy without the Existed value, which takeSnapshot writes last. Had the restore gone by
    // the copy's presence, it would have replaced the configuration with this half of one.
    fake.registry.setDword("Software\\Vorlund\\Zelto.InstallerSnapshot\\Configuration", "Half", 1);
    const Status unfinished = restoreSnapshot();
    ASSERT_TRUE(unfinished.ok()) << unfinished.error().text();
    // Equality covers the snapshot's removal as well, since its path is among those described.
    EXPECT_EQ(describe(fake), original) << "and the unfinished snapshot is gone";
}

TEST_F(SnapshotTest, AnOldSnapshotIsReplaced) {
    // One left by an installation that never committed nor rolled back.
    fake.registry.addKey(kVendorKey);
    fake.registry.setString(kConfigKey, "", u"C:\\stale.exe");
    ASSERT_TRUE(takeSnapshot().ok());
    // Removed first, so that nothing of the stale configuration remains in the key that the second
    // snapshot copies.
    fake.registry.removeKey(kConfigKey);
    fake.registry.setString(kConfigKey, "", u"C:\\current.exe");
    const Status taken = takeSnapshot();
    ASSERT_TRUE(taken.ok()) << taken.error().text();
    ASSERT_TRUE(writeNewConfiguration().ok());
    const Status restored = restoreSnapshot();
    ASSERT_TRUE(restored.ok()) << restored.error().text();
    // The vendor line ends at its colon because that key has no values. Type 1 is REG_SZ, and the
    // last two zeros are its terminator. No line for the snapshot may follow.
    EXPECT_EQ(describe(fake),
              "Software\\Vorlund:\nSoftware\\Vorlund\\Zelto: [] type 1: 67 0 58 0 92 0 99 0 117 0 114 0 "
              "114 0 101 0 110 0 116 0 46 0 101 0 120 0 101 0 0 0\n");
}

TEST_F(SnapshotTest, OnlyTheSnapshotOfItsOwnInstallationIsRestored) {
    // An earlier installation left its snapshot; this one failed before
    // taking its own, and its rollback runs all the same (as under Wine).
    fake.registry.addKey(kVendorKey);
    fake.registry.setString(kConfigKey, "", u"C:\\stale.exe");
    ASSERT_TRUE(runLine("snapshot 12/17/2026 23:59:58 {EARLIER}").ok());
    fake.registry.setString(kConfigKey, "", u"C:\\current.exe");
    // Taken with the earlier snapshot still in place, so the comparison fails if the restore puts
    // that snapshot back and also if it deletes it.
    const std::string current = describe(fake);
    const Status other = runLine("restore 12/18/2026 00:00:03 {THIS}");
    ASSERT_TRUE(other.ok()) << other.error().text();
    EXPECT_EQ(describe(fake), current) << "a stale snapshot was put back, or dropped";

    // Its own snapshot, taken, is restored.
    ASSERT_TRUE(runLine("snapshot 12/18/2026 00:00:03 {THIS}").ok());
    ASSERT_TRUE(writeNewConfiguration().ok());
    // The mark has to equal the one given to the snapshot verb, blanks included; any difference
    // would make the restore succeed without changing anything.
    const Status own = runLine("restore 12/18/2026 00:00:03 {THIS}");
    ASSERT_TRUE(own.ok()) << own.error().text();
    EXPECT_FALSE(fake.registry.hasKey(kSnapshot));
    const auto program = fake.registry.value(kConfigKey, "");
    ASSERT_TRUE(program.has_value());
    EXPECT_EQ(program->data.size(), sizeof(u"C:\\current.exe"));
}

TEST_F(SnapshotTest, AFailedCallNamesItsStep) {
    struct Case {
        std::function<Status()> call;
        // A restore or discard needs a finished snapshot to work on. Without one the restore
        // returns success before it reaches the failing call.
        bool afterASnapshot;
        const char* function;
        std::string text;
    };
    // The failure hits the function's first call, which decides the step named: a restore deletes
    // the configuration key before the snapshot, so its first RegDeleteTreeW is the former, while
    // a discard has just the snapshot to delete at that point.
    const Case cases[] = {
        {[] { return takeSnapshot(); }, false, "RegCopyTreeW", "failed to copy the configuration key: Access denied."},
        {[] { return takeSnapshot(); }, false, "RegSetValueExW", "failed to write the snapshot: Access denied."},
        {[] { return restoreSnapshot(); }, true, "RegCopyTreeW", "failed to copy the snapshot back: Access denied."},
        {[] { return restoreSnapshot(); }, true, "RegDeleteTreeW", "failed to delete the configuration key: Access denied."},
        {[] { return discardSnapshot(); }, true, "RegDeleteTreeW", "failed to delete the snapshot: Access denied."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FakeWindows windows;
        windows.registry.addKey(kVendorKey);
        // A configuration has to exist, since takeSnapshot copies a tree only when it finds the
        // key.
        windows.registry.setString(kConfigKey, "", u"C:\\a.exe");
        if (c.afterASnapshot) {
            ASSERT_TRUE(takeSnapshot().ok());
        }
        // Set after the snapshot is taken, or the preparation would use up the single failure and
        // the call under test would succeed.
        windows.fail(c.function, 5, 1);
        const Status done = c.call();
        ASSERT_FALSE(done.ok()) << "no failure";
        EXPECT_EQ(done.error().text(), c.text);
        EXPECT_THAT(windows.core.openHandles(), ::testing::IsEmpty()) << "handles leaked";
    }
}

}  // namespace
}  // namespace zelto::configure
