// Start-up against the fake Windows: the order of its steps and the exit
// code and report of every way it can end before or after the service runs.
#include "internal/cmd/zelto-service/main_windows.h"

#include <future>
#include <string>
#include <vector>

#include "internal/platform/service/dispatcher.h"
#include "internal/platform/windows/fake/fake_windows_test.h"
#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// While this key exists, newWriter succeeds. SetUp adds it, and the first test takes it away so
// that start-up fails before there is a logger.
constexpr char kSourceKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Zelto";
constexpr char kConfigKey[] = "Software\\Vorlund\\Zelto";

struct Entry {
    std::uint16_t type;
    std::string text;
};

class StartUpTest : public win::fake::FakeWindowsTest {
protected:
    // The configuration key is left out on purpose: a test that does not call configure gets past
    // the writer and the console and then fails in loadConfig.
    void SetUp() override {
        fake.registry.addKey(kSourceKey);
        fake.timeZone.set({});
    }
    void configure(std::u16string path) {
        fake.registry.setString(kConfigKey, "", path);
        // The length must be given, because a constructor from the pointer alone would stop at the
        // first null. Ten units are the seven of "--serve", the null that ends it, a null that
        // ends an empty second argument, and the null that ends the list.
        fake.registry.setMultiString(kConfigKey, "Arguments", std::u16string(u"--serve\0\0\0", 10));
        fake.registry.setMultiString(kConfigKey, "Environment", std::u16string(u"MODE=demo\0\0", 11));
    }
    std::vector<Entry> entries() const {
        std::vector<Entry> out;
        for (const auto& event : fake.eventLog.events()) out.push_back({event.type, win::fromUtf16(event.strings.at(0))});
        return out;
    }
    // The event source stays open for the life of the process, so a test
    // closes it the way the end of the process would.
    void TearDown() override {
        parts.eventLogWriter.reset();
        FakeWindowsTest::TearDown();
    }

    // Kept in the fixture, not in a test body, so that the logger, the sinks and the handler
    // outlive startUp. A supervisor left behind by a failed status report still uses them.
    HostParts parts;
};

TEST_F(StartUpTest, WriterFailureGoesToStandardErrorAloneWithExitCode1) {
    // With the source key gone and its parent opened without the right to create, the source can
    // be neither found nor made.
    fake.registry.removeKey(kSourceKey);
    fake.registry.addKey("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application", 0x1);  // no create rights
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(startUp(parts), 1);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(printed, StartsWith("event source \"Zelto\" is not registered"));
    EXPECT_THAT(printed, ::testing::EndsWith("(underlying error: Access denied.)\n"));
    EXPECT_THAT(fake.eventLog.events(), IsEmpty());
    // No console was asked for, which shows that the writer comes first in the order.
    EXPECT_EQ(fake.console.allocations(), 0);
}

TEST_F(StartUpTest, ConsoleFailureOtherThanAccessDeniedIsLoggedWithExitCode1) {
    // startUp passes over access denied alone, so code 8 takes the failure branch, while the 5 of
    // the next test does not.
    fake.fail("AllocConsole", 8);
    fake.messages.set(8, u"Not enough memory.\r\n");
    EXPECT_EQ(startUp(parts), 1);
    const auto logged = entries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_THAT(logged[0].text, HasSubstr(" level=ERROR msg=\"failed to allocate console\" err=\"Not enough memory.\"\n"));
    // The configuration key was never opened: a console failure ends start-up before loadConfig.
    EXPECT_THAT(fake.core.journal(), ::testing::Not(::testing::Contains(StartsWith("RegOpenKeyExW Software"))));
}

TEST_F(StartUpTest, MissingConfigurationIsOneRecordWithExitCode1) {
    fake.fail("AllocConsole", 5);  // a console exists already: not a failure
    EXPECT_EQ(startUp(parts), 1);
    const auto logged = entries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_THAT(logged[0].text,
                HasSubstr(" level=ERROR msg=\"failed to run service\" err=\"failed to open registry: File not found.\"\n"));
    // The record is at error level and still gets type 4, so the type follows markers in the text
    // and not the logger's level.
    EXPECT_EQ(logged[0].type, 4) << "neither marker is in the text";
}

TEST_F(StartUpTest, OutputCodePageThatWindowsDoesNotKnowIsOneRecordWithExitCode1) {
    configure(u"C:\\app\\app.exe");
    fake.registry.setDword(kConfigKey, "OutputCodePage", 12345);
    EXPECT_EQ(startUp(parts), 1);
    const auto logged = entries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_THAT(logged[0].text, HasSubstr(" level=ERROR msg=\"failed to run service\" err=\"failed to retrieve key "
                                          "OutputCodePage: unknown code page 12345\"\n"));
    // The code page is refused while the configuration is loaded, so the dispatcher is not reached
    // and no child can exist.
    EXPECT_THAT(fake.processes.children(), IsEmpty());
}

// No test step asks the fake SCM for a start, so service::run fails to connect. The message is the
// same as for a bad configuration; only err tells the two apart.
TEST_F(StartUpTest, OutsideTheScmTheDispatcherFailureIsLoggedWithExitCode1) {
    configure(u"C:\\app\\app.exe");
    EXPECT_EQ(startUp(parts), 1);
    const auto logged = entries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_THAT(logged[0].text, HasSubstr(" msg=\"failed to run service\" err=\"Service controller connect failed.\"\n"));
    EXPECT_THAT(fake.processes.children(), IsEmpty());
}

TEST_F(StartUpTest, StopThroughTheScmRunsTheChildWithTheConfigurationAndEndsWith0) {
    configure(u"C:\\app\\app.exe");
    fake.processes.script({.output = {"ready\n"}, .exitCode = 0, .waitForRelease = true, .exitOnCtrlBreak = 0xC000013A});
    fake.scm.startService();
    // startUp blocks in the dispatcher until the service ends, so it needs its own thread while
    // the test plays the SCM.
    auto exitCode = std::async(std::launch::async, [&] { return startUp(parts); });

    const auto child = fake.processes.waitForChild();
    // The empty second argument has to be quoted here or the child would not receive it. The log
    // record further down joins the arguments with plain spaces, which is why its command ends in
    // a space after --serve.
    EXPECT_EQ(win::fromUtf16(child.creation.commandLine), "C:\\app\\app.exe --serve \"\"");
    EXPECT_EQ(child.creation.currentDirectory, u"C:\\app");
    EXPECT_NE(child.creation.environmentBlock.find(u"MODE=demo"), std::u16string::npos);
    // The second report is running. Waiting for it makes the stop arrive at a service that is
    // fully started.
    ASSERT_TRUE(fake.scm.waitForReports(2));
    fake.scm.control(1);
    ASSERT_EQ(exitCode.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(exitCode.get(), 0);

    const auto logged = entries();
    // Two entries and no "service exited": the end of a child that was asked to stop is not
    // recorded.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_THAT(logged[0].text, HasSubstr(" level=INFO msg=\"starting program\" command=\"C:\\\\app\\\\app.exe --serve \"\n"));
    EXPECT_EQ(logged[1].text, "ready\n");
    EXPECT_THAT(fake.console.ctrlEvents(), ::testing::SizeIs(1));
}

TEST_F(StartUpTest, AfterAFailedReportTheSupervisorGoesOnWithALoggerThatStillExists) {
    // The running report fails: the relay stops the service and start-up
    // returns while the supervisor still waits for its child. Its logger and
    // configuration must live on (ASan sees it when they do not).
    configure(u"C:\\app\\app.exe");
    fake.processes.script({.exitCode = 3, .waitForRelease = true});
    // The first report, start pending, goes through, and the one after it, running, fails.
    fake.fail("SetServiceStatus", win::code::invalidHandle, 1, 1);
    fake.scm.startService();
    EXPECT_EQ(startUp(parts), 0);

    const auto child = fake.processes.waitForChild();
    fake.processes.release(child.processId, 3);
    EXPECT_EQ(fake.exit.waitForExit(), 3u);
    fake.exit.release();
    // Joined before the fixture goes away: the supervisor's thread uses parts, and the event log
    // is complete only when that thread is done. The release before it is needed, since the thread
    // waits inside the fake's ExitProcess.
    service::joinAbandonedHandler();

    const auto logged = entries();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_THAT(logged[1].text, HasSubstr(" msg=\"service exited with error\" err=\"exit status 3\" exit_code=3\n"));
}

TEST_F(StartUpTest, ChildOutputIsDecodedWithTheConfiguredCodePage) {
    configure(u"C:\\app\\app.exe");
    fake.registry.setDword(kConfigKey, "OutputCodePage", 1252);
    // The literal is split before the "e" because a hex escape takes every hex digit that follows,
    // so "\xDFe" would be read as one number.
    fake.processes.script({.output = {"Gr\xFC\xDF" "e\n"}, .waitForRelease = true, .exitOnCtrlBreak = 0xC000013A});
    fake.scm.startService();
    auto exitCode = std::async(std::launch::async, [&] { return startUp(parts); });
    fake.processes.waitForChild();
    ASSERT_TRUE(fake.scm.waitForReports(2));
    fake.scm.control(1);
    ASSERT_EQ(exitCode.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(exitCode.get(), 0);

    const auto logged = entries();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1].text, "Gr\u00fc\u00dfe\n");
}

TEST_F(StartUpTest, WithOutputLineWaitTheChildsPiecesOfALineAreOneEntryBeforeTheHostsLastRecord) {
    configure(u"C:\\app\\app.exe");
    fake.registry.setDword(kConfigKey, "OutputCodePage", 1252);
    // Long enough that only the line's end and the end of the stream send it.
    fake.registry.setDword(kConfigKey, "OutputLineWait", 600000);
    // Four writes become two entries: the first three join into one line at the line break, and
    // "last" is sent by the end of the stream. The script does not wait for a release, so the
    // child ends on its own.
    fake.processes.script({.output = {"Gr", "\xFC\xDF" "e: ", "error\n", "last"}});
    fake.scm.startService();
    auto exitCode = std::async(std::launch::async, [&] { return startUp(parts); });
    EXPECT_EQ(fake.exit.waitForExit(), 0u);
    fake.exit.release();
    ASSERT_EQ(exitCode.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // In the fake, ExitProcess returns once released, so startUp comes back with 0 here; a real
    // process would be gone.
    EXPECT_EQ(exitCode.get(), 0);

    const auto logged = entries();
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_EQ(logged[1].type, 1u);
    EXPECT_EQ(logged[1].text, "Gr\u00fc\u00dfe: error\n");
    EXPECT_EQ(logged[2].text, "last");
    // The held "last" stands before this record, so the held text is sent before the supervisor
    // logs the end.
    EXPECT_THAT(logged[3].text, HasSubstr(" msg=\"service exited\" exit_code=0\n"));
}

}  // namespace
}  // namespace zelto::host
