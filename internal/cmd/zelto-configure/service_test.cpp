// The installer tool's hands on the service, against the fake SCM: what
// counts as started in each state the service can be in, and the quoted path.
#include <functional>

#include "internal/cmd/zelto-configure/service_path.h"
#include "internal/cmd/zelto-configure/service_start.h"
#include "internal/platform/windows/fake/fake_windows_test.h"
#include "internal/platform/windows/utf.h"

namespace zelto::configure {
namespace {

using win::fake::FakeServiceControl;
using win::fake::FakeWindows;
using ServiceTest = win::fake::FakeWindowsTest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Drives startConfiguredService and setServicePath against a fake registry, file system and SCM. A
// case sets up the configured program, the service's states and any injected fault, then checks
// the returned Status, the services started and the journal of calls. The state sequences advance
// with each query and the waits are zero or recorded, so no test depends on real time. Several
// tests also check that no handle stays open, on failing paths as well as on successful ones.
constexpr const char* kConfigKey = "Software\\Vorlund\\Zelto";
// The numbers Windows itself uses in dwCurrentState, because the fake reports them to the code
// under test unchanged.
constexpr std::uint32_t kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4, kContinuePending = 5,
                        kPausePending = 6, kPaused = 7;
// No real waiting: the fake's states change per query, not per second.
const StartWait kNoWait{std::chrono::milliseconds(0), 5};

// The service's program configured, and installed.
void configured(FakeWindows& windows) {
    windows.registry.setString(kConfigKey, "", u"C:\\a.exe");
    // The file has to exist: an absolute program is looked up before the start, and a missing one
    // would bring a notice and no start.
    windows.files.addFile(u"C:\\a.exe");
}

// For tests that expect no notice: one that arrives fails the test at once. Tests that expect a
// notice call startConfiguredService directly and collect the text.
Status start(const StartWait& wait = kNoWait) {
    return startConfiguredService([](std::string_view text) { ADD_FAILURE() << "notice: " << text; }, wait);
}

// Compares whole journal entries, so a call recorded with its arguments is counted only when they
// are part of `call`.
std::size_t count(const std::vector<std::string>& journal, const std::string& call) {
    return static_cast<std::size_t>(std::count(journal.begin(), journal.end(), call));
}

TEST_F(ServiceTest, StartIsAskedOnlyWhenAProgramIsConfigured) {
    struct Case {
        const char* name;
        std::function<void(FakeWindows&)> setUp;
        bool starts;
    };
    // No file is added for the bare name. Only an absolute path is looked up before the start, so
    // node.exe goes straight to the SCM without a notice.
    const Case cases[] = {
        {"no configuration key", [](FakeWindows&) {}, false},
        {"key without a program", [](FakeWindows& w) { w.registry.addKey(kConfigKey); }, false},
        {"program a REG_SZ holding only its NUL", [](FakeWindows& w) { w.registry.setString(kConfigKey, "", u""); },
         false},
        {"program configured", configured, true},
        {"program a bare name, found by the host on its PATH",
         [](FakeWindows& w) { w.registry.setString(kConfigKey, "", u"node.exe"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own fake, so neither the registry values nor the journal of an
        // earlier case can satisfy this one.
        FakeWindows windows;
        windows.serviceControl.addService("Zelto");
        c.setUp(windows);
        const Status done = start();
        ASSERT_TRUE(done.ok()) << done.error().text();
        if (c.starts) {
            // The service was added as "Zelto", but the fake lists started services in lower case.
            EXPECT_THAT(windows.serviceControl.started(), ElementsAre("zelto"));
            EXPECT_THAT(windows.core.journal(), Contains("OpenSCManagerW access=0x1"));
            // 0x14 is SERVICE_START (0x10) with SERVICE_QUERY_STATUS (0x4). The query right is
            // needed for the case where the start is refused as already running.
            EXPECT_THAT(windows.core.journal(), Contains("OpenServiceW Zelto access=0x14"));
        } else {
            EXPECT_THAT(windows.core.journal(), Not(Contains("OpenSCManagerW access=0x1"))) << "no program, no SCM";
        }
        EXPECT_THAT(windows.core.openHandles(), IsEmpty()) << "handles leaked";
    }
}

// "Already running" is taken at its word only for RUNNING and START_PENDING;
// a service still stopping is waited for and started once it has stopped.
TEST_F(ServiceTest, StartedMeansRunningOrStartPendingWhateverStateTheServiceIsIn) {
    struct Case {
        const char* name;
        std::uint32_t now;
        std::vector<std::uint32_t> later;  // what the queries find, one by one
        bool startedByUs;
        std::string failure;  // empty: success
    };
    // Where the service is started by someone else, the first query finds it stopping and the one
    // after a poll finds it running. The start is then tried again, refused again, and the next
    // query settles it as success without a start of ours. The paused and pending-pause states
    // fail without a poll. The message says 0 seconds because five polls of 0 ms make none.
    const Case cases[] = {
        {"stopped", kStopped, {}, true, ""},
        {"running", kRunning, {}, false, ""},
        {"start pending", kStartPending, {}, false, ""},
        {"stop pending, then stopped", kStopPending, {kStopPending, kStopPending, kStopped}, true, ""},
        {"stop pending, then started by someone else", kStopPending, {kStopPending, kRunning}, false, ""},
        {"stop pending beyond the wait",
         kStopPending,
         {},
         false,
         "failed to start the service: it was still stopping after 0 seconds"},
        {"paused", kPaused, {}, false, "failed to start the service: it is paused, not running"},
        {"pause pending", kPausePending, {}, false, "failed to start the service: it is pause pending, not running"},
        {"continue pending",
         kContinuePending,
         {},
         false,
         "failed to start the service: it is continue pending, not running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindows windows;
        configured(windows);
        windows.serviceControl.addService("Zelto");
        // With no later states the service stays in `now` for every query, which is how a stop
        // that never ends is played.
        windows.serviceControl.setStates("Zelto", c.now, c.later);
        const Status done = start();
        if (c.failure.empty()) {
            ASSERT_TRUE(done.ok()) << done.error().text();
        } else {
            ASSERT_FALSE(done.ok()) << "reported started";
            EXPECT_EQ(done.error().text(), c.failure);
        }
        // Success alone does not say who started the service, so the count separates our own start
        // from finding it running already.
        EXPECT_EQ(windows.serviceControl.started().size(), c.startedByUs ? 1u : 0u);
        EXPECT_THAT(windows.core.openHandles(), IsEmpty()) << "handles leaked";
    }
}

TEST_F(ServiceTest, TheWaitForAStoppingServiceIsBoundedByItsPolls) {
    configured(fake);
    fake.serviceControl.addService("Zelto");
    fake.serviceControl.setStates("Zelto", kStopPending);
    // Three polls make four queries: one after the refused start, which finds the service
    // stopping, and one after each poll. The fourth still reads STOP_PENDING, no poll is left, and
    // the wait ends in a failure.
    const Status done = start(StartWait{std::chrono::milliseconds(0), 3});
    ASSERT_FALSE(done.ok()) << "reported started";
    // The query after the refused start, then one per poll.
    EXPECT_EQ(count(fake.core.journal(), "QueryServiceStatus"), 4u) << done.error().text();
    EXPECT_THAT(fake.serviceControl.started(), IsEmpty());
}

TEST_F(ServiceTest, EveryPollSleepsOneIntervalWhateverStateCalledForIt) {
    struct Case {
        const char* name;
        std::uint32_t now;
        std::vector<std::uint32_t> later;
        int refusals;  // StartServiceW answers 1056 this often (-1: always)
        // How many intervals the case must sleep, at most the four polls that `wait` allows.
        std::size_t sleeps;
        std::string failure;  // empty: started
    };
    // Refused every time, the code sleeps after each of the first four refusals and gives up at
    // the fifth. Refused twice, it sleeps twice and the third start succeeds. After a stop that
    // took two polls the start follows at once, with no third sleep. Four polls of 7 ms are 28 ms,
    // which the message rounds down to 0 seconds.
    const Case cases[] = {
        {"refused while it reads stopped, every time", kStopped, {}, -1, 4,
         "failed to start the service: it was still not running after 0 seconds"},
        {"refused twice while it reads stopped", kStopped, {}, 2, 2, ""},
        {"stop pending for two polls", kStopPending, {kStopPending, kStopPending, kStopped}, 0, 2, ""},
        {"stop pending beyond the wait", kStopPending, {}, 0, 4,
         "failed to start the service: it was still stopping after 0 seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindows windows;
        configured(windows);
        windows.serviceControl.addService("Zelto");
        windows.serviceControl.setStates("Zelto", c.now, c.later);
        // 1056 is ERROR_SERVICE_ALREADY_RUNNING. The fault replaces only the answer to the start,
        // so the state queries go on reporting what setStates laid down, even STOPPED.
        if (c.refusals != 0) windows.fail("StartServiceW", 1056, c.refusals);
        std::vector<std::chrono::milliseconds> slept;
        StartWait wait{std::chrono::milliseconds(7), 4};
        // Records the interval instead of sleeping, so the test sees each wait without spending
        // it.
        wait.sleep = [&](std::chrono::milliseconds d) { slept.push_back(d); };
        const Status done = start(wait);
        if (c.failure.empty()) {
            ASSERT_TRUE(done.ok()) << done.error().text();
            EXPECT_EQ(windows.serviceControl.started().size(), 1u);
        } else {
            ASSERT_FALSE(done.ok()) << "reported started";
            EXPECT_EQ(done.error().text(), c.failure);
        }
        // Comparing whole vectors checks the number of sleeps and the length of each one together.
        EXPECT_EQ(slept, std::vector<std::chrono::milliseconds>(c.sleeps, std::chrono::milliseconds(7)));
    }
}

TEST_F(ServiceTest, AProgramWithoutItsExtensionIsJudgedAsTheHostResolvesIt) {
    struct Case {
        const char* name;
        std::function<void(FakeWindows&)> setUp;
        bool starts;
    };
    // The configured path has no extension, so it is PATHEXT that decides: .exe and .cmd are found
    // by default, while a list of only .BAT hides an app.exe that is there. A directory of the
    // right name does not count as a program.
    const Case cases[] = {
        {"app.exe there", [](FakeWindows& w) { w.files.addFile(u"C:\\App\\app.exe"); }, true},
        {"app.cmd there", [](FakeWindows& w) { w.files.addFile(u"C:\\App\\app.cmd"); }, true},
        {"only a directory app.exe", [](FakeWindows& w) { w.files.addDirectory(u"C:\\App\\app.exe"); }, false},
        {"app.exe there, but PATHEXT lists only .bat",
         [](FakeWindows& w) {
             w.files.addFile(u"C:\\App\\app.exe");
             w.environment.set(u"PATHEXT", u".BAT");
         },
         false},
        {"nothing there", [](FakeWindows&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindows windows;
        windows.registry.setString(kConfigKey, "", u"C:\\App\\app");
        windows.serviceControl.addService("Zelto");
        c.setUp(windows);
        std::vector<std::string> notices;
        const Status done = startConfiguredService([&](std::string_view text) { notices.emplace_back(text); }, kNoWait);
        // A program that is not there is no failure: the call succeeds and only the notice tells
        // that nothing was started.
        ASSERT_TRUE(done.ok()) << done.error().text();
        EXPECT_EQ(windows.serviceControl.started().size(), c.starts ? 1u : 0u);
        // Each case ends in exactly one of the two, a start without a notice or a notice without a
        // start.
        EXPECT_EQ(notices.size(), c.starts ? 0u : 1u);
    }
}

TEST_F(ServiceTest, AFailedServiceCallNamesItsStepWithTheSystemMessage) {
    struct Case {
        const char* function;
        std::uint32_t code;
        std::string text;
    };
    // Each text is the step's own prefix followed by the system's message for the code. Codes 1060
    // and 1058 have no message text here and appear as their number.
    const Case cases[] = {
        {"OpenSCManagerW", 5, "failed to connect to the service control manager: Access denied."},
        {"OpenServiceW", 1060, "failed to open the service: winapi error #1060"},
        {"StartServiceW", 1058, "failed to start the service: winapi error #1058"},
        {"QueryServiceStatus", 6, "failed to query the service: Invalid handle."},
        {"RegOpenKeyExW", 5, "failed to open the configuration key: Access denied."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FakeWindows windows;
        configured(windows);
        // The state is queried only after a start refused as already running, so the
        // QueryServiceStatus case needs a service that is running. The other cases fail before
        // they get that far.
        windows.serviceControl.addService("Zelto", true);
        windows.fail(c.function, c.code, 1);
        const Status done = start();
        ASSERT_FALSE(done.ok()) << "no failure";
        EXPECT_EQ(done.error().text(), c.text);
        // The code must survive the wrapping, so that a caller can still test for it and not only
        // read the text.
        EXPECT_TRUE(done.error().is(c.code)) << done.error().text();
        // OpenServiceW fails when the manager's handle is already open, and the later steps fail
        // with the service's handle open too; each must be closed on the way out.
        EXPECT_THAT(windows.core.openHandles(), IsEmpty()) << "handles leaked";
    }
}

TEST_F(ServiceTest, AnAbsoluteProgramThatIsNotThereIsNotStartedAndSaysSo) {
    for (bool directory : {false, true}) {
        SCOPED_TRACE(directory ? "a directory" : "no file");
        FakeWindows windows;
        // The trailing backslash names a directory, so there is no program whether or not the
        // directory exists. The blank shows that the notice quotes the whole path.
        windows.registry.setString(kConfigKey, "", u"C:\\My Apps\\");
        if (directory) windows.files.addDirectory(u"C:\\My Apps\\");
        windows.serviceControl.addService("Zelto");
        std::vector<std::string> notices;
        const Status done = startConfiguredService([&](std::string_view text) { notices.emplace_back(text); }, kNoWait);
        ASSERT_TRUE(done.ok()) << done.error().text();
        // The backslashes are doubled although this is a raw string, because the notice escapes
        // them when it quotes the path.
        EXPECT_THAT(notices,
                    ElementsAre(R"(the service is not started: PROGRAM "C:\\My Apps\\" is not a program that exists)"));
        EXPECT_THAT(windows.serviceControl.started(), IsEmpty());
        // The lookup comes before the service is opened, so the SCM must not even be connected to.
        EXPECT_THAT(windows.core.journal(), Not(Contains("OpenSCManagerW access=0x1")));
    }
}

TEST_F(ServiceTest, TheServicePathIsSetInDoubleQuotes) {
    fake.serviceControl.addService("Zelto");
    const Status done = setServicePath(R"(C:\Program Files\Zelto\zelto-service.exe)");
    ASSERT_TRUE(done.ok()) << done.error().text();
    EXPECT_EQ(fake.serviceControl.binaryPath("Zelto"), uR"("C:\Program Files\Zelto\zelto-service.exe")");
    // 0x2 is SERVICE_CHANGE_CONFIG, the only right that setting the path asks for.
    EXPECT_THAT(fake.core.journal(), Contains("OpenServiceW Zelto access=0x2"));

    // A relative name, a path that already has its quotes, and an empty path, which holds no quote
    // and so has to fail as not absolute.
    for (const char* refused : {R"(zelto-service.exe)", R"("C:\Program Files\Zelto\zelto-service.exe")", ""}) {
        SCOPED_TRACE(refused);
        const Status bad = setServicePath(refused);
        ASSERT_FALSE(bad.ok()) << "accepted";
        EXPECT_THAT(bad.error().text(), ::testing::HasSubstr("is not an absolute path without quotes"));
    }
    fake.fail("ChangeServiceConfigW", 5, 1);
    const Status failed = setServicePath(R"(C:\Zelto\zelto-service.exe)");
    ASSERT_FALSE(failed.ok()) << "no failure";
    EXPECT_EQ(failed.error().text(), "failed to set the service's path: Access denied.");
}

}  // namespace
}  // namespace zelto::configure
