// The event log sink against the fake Windows: registration decisions, the
// arguments of each report, and every failure path of opening and closing.
#include "internal/runtime/logging/eventlog/eventlog_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/platform/text/quote.h"
#include "internal/platform/windows/fake/fake_windows_test.h"

namespace zelto::eventlog {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs openEventLogWindows and the sink it returns against a fake registry and a fake event log,
// then checks the registry values left behind, the events recorded and the journal of calls. The
// fixture adds only the Application key, so a source counts as missing until a test or the opener
// creates its key. Keys, faults and journal live in one shared fake, so the tests that loop over
// registry states undo their changes before the next case.
constexpr std::string_view kApplication = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
const std::string kZeltoKey = std::string(kApplication) + "\\Zelto";
constexpr std::uint32_t kAllAccess = 0xF003F;
constexpr std::uint32_t kQueryValue = 0x1;

std::vector<std::byte> bytes(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

// Builds the expected registry bytes apart from the sink's own encoder, so a mistake there cannot
// cancel out. The low byte goes first: '%' (0x25) becomes 25 00.
std::vector<std::byte> utf16leWithNul(std::u16string_view text) {
    std::vector<std::byte> out;
    for (char16_t u : text) {
        out.push_back(static_cast<std::byte>(u & 0xFF));
        out.push_back(static_cast<std::byte>(u >> 8));
    }
    // The terminator is one UTF-16 unit, hence two zero bytes; it counts towards the stored size.
    out.insert(out.end(), 2, std::byte{0});
    return out;
}

class EventLogTest : public win::fake::FakeWindowsTest {
protected:
    void SetUp() override { fake.registry.addKey(kApplication); }

    // The registry and event source calls of the journal, in order.
    std::vector<std::string> registryCalls() const {
        std::vector<std::string> calls;
        // The prefix "Reg" also matches RegisterEventSourceW, so the list shows that the source is
        // opened after the registry work. ReportEventW and DeregisterEventSource do not match and
        // stay out.
        for (auto& call : fake.core.journal())
            if (call.starts_with("Reg")) calls.push_back(call);
        return calls;
    }

    // Uses EXPECT because a fatal assertion cannot stand in a function that returns a value. A
    // failed open therefore yields null, and callers must check for it before they use the sink.
    std::unique_ptr<EventLog> open(std::string_view source = "Zelto") {
        auto log = openEventLogWindows(source);
        EXPECT_TRUE(log.ok()) << log.error().text();
        return log ? std::move(*log) : nullptr;
    }
};

TEST_F(EventLogTest, MissingSourceIsRegisteredWithThreeValuesInOrderThenOpened) {
    auto log = open();
    ASSERT_NE(log, nullptr);

    EXPECT_THAT(fake.registry.valueNames(kZeltoKey), ElementsAre("CustomSource", "EventMessageFile", "TypesSupported"));
    const auto customSource = fake.registry.value(kZeltoKey, "CustomSource");
    const auto messageFile = fake.registry.value(kZeltoKey, "EventMessageFile");
    const auto typesSupported = fake.registry.value(kZeltoKey, "TypesSupported");
    ASSERT_TRUE(customSource && messageFile && typesSupported);
    EXPECT_EQ(customSource->type, 4u);
    EXPECT_EQ(customSource->data, bytes({1, 0, 0, 0}));
    EXPECT_EQ(messageFile->type, 2u);
    // The path has 37 units; with the NUL that is 38 units of two bytes, 76 in all.
    EXPECT_EQ(messageFile->data.size(), 76u);
    EXPECT_EQ(messageFile->data, utf16leWithNul(u"%SystemRoot%\\System32\\EventCreate.exe"));
    EXPECT_EQ(typesSupported->type, 4u);
    // The three event types are or-ed together: 1 | 2 | 4 = 7, stored as a little-endian DWORD.
    EXPECT_EQ(typesSupported->data, bytes({7, 0, 0, 0}));

    // The first open is the query probe, which fails and so has no close of its own. The two
    // closes belong to the source key and the Application key, and both come before the event
    // source is opened.
    EXPECT_THAT(registryCalls(),
                ElementsAre("RegOpenKeyExW " + kZeltoKey + " access=0x1", "RegOpenKeyExW " + std::string(kApplication) +
                            " access=0x4", "RegCreateKeyExW Zelto", "RegSetValueExW CustomSource",
                            "RegSetValueExW EventMessageFile", "RegSetValueExW TypesSupported", "RegCloseKey",
                            "RegCloseKey", "RegisterEventSourceW Zelto"));
    EXPECT_THAT(fake.eventLog.registeredSources(), ElementsAre(u"Zelto"));
    const Status closed = log->Close();
    EXPECT_TRUE(closed.ok()) << closed.error().text();

    // The next start finds the key and writes nothing.
    fake.core.clearJournal();
    auto again = open();
    ASSERT_NE(again, nullptr);
    EXPECT_THAT(registryCalls(), ElementsAre("RegOpenKeyExW " + kZeltoKey + " access=0x1", "RegCloseKey",
                                             "RegisterEventSourceW Zelto"));
    const Status closedAgain = again->Close();
    EXPECT_TRUE(closedAgain.ok()) << closedAgain.error().text();
}

// The two cases reach success by different branches. With full access the probe opens the key and
// registration is skipped. Without the query bit the mask is 0xF003E: the probe fails, but
// creation asks for KEY_SET_VALUE (0x2), which is still allowed, and reports an existing key.
// registerSource turns that into an "already exists" error, which the opener accepts without
// writing a value.
TEST_F(EventLogTest, ExistingKeyCountsAsRegisteredWhateverItHolds) {
    struct Case {
        const char* name;
        std::uint32_t allowedAccess;  // of the source key
    };
    // A key made by hand without values opens for query; a key that refuses
    // query is found again by the creation, whose "already exists" is fine.
    const Case cases[] = {{"empty key, opens for query", kAllAccess},
                          {"key refuses query, account may create keys", kAllAccess & ~kQueryValue}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.registry.addKey(kZeltoKey, c.allowedAccess);
        auto log = open();
        ASSERT_NE(log, nullptr);
        EXPECT_THAT(fake.registry.valueNames(kZeltoKey), IsEmpty());
        for (auto& call : registryCalls()) EXPECT_FALSE(call.starts_with("RegSetValueExW")) << call;
        const Status reported = log->Info(1, "opened");
        EXPECT_TRUE(reported.ok()) << reported.error().text();
        const Status closed = log->Close();
        EXPECT_TRUE(closed.ok()) << closed.error().text();
        fake.registry.removeKey(kZeltoKey);
        fake.core.clearJournal();
    }
}

TEST_F(EventLogTest, RegistrationFailureGivesTheNotRegisteredMessageWithItsCause) {
    struct Case {
        const char* name;
        std::string source;
        std::function<void(win::fake::FakeWindows&)> arrange;
        std::string underlying;
        std::uint32_t code;
    };
    // Each case stops registration at a different step or with a different name. 0x20019 lacks the
    // 0x4 bit, so the Application key cannot be opened for creating subkeys. A source key with
    // mask 0 refuses both the probe and the creation, so the error is a denial and not "already
    // exists". The last fault lets one value through and fails the next.
    const Case cases[] = {
        {"application key refuses KEY_CREATE_SUB_KEY", "Zelto",
         [](auto& f) { f.registry.addKey(kApplication, 0x20019 /* KEY_READ */); }, "Access denied.", 5},
        {"quoted source name", "Zel\"to\\x",
         [](auto& f) { f.registry.addKey(kApplication, 0x20019); }, "Access denied.", 5},
        {"existing key that opens for nothing", "Zelto", [](auto& f) { f.registry.addKey(kZeltoKey, 0); },
         "Access denied.", 5},
        {"creation fails", "Zelto", [](auto& f) { f.fail("RegCreateKeyExW", 5); }, "Access denied.", 5},
        {"second value cannot be written", "Zelto", [](auto& f) { f.fail("RegSetValueExW", 5, 1, 1); },
         "Access denied.", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(fake);
        auto log = openEventLogWindows(c.source);
        ASSERT_FALSE(log.ok());
        EXPECT_EQ(log.error().text(),
                  "event source " + text::quoted(c.source) +
                      " is not registered and registration requires administrator rights; register it once via the "
                      "Zelto installer or by running Zelto as administrator (underlying error: " +
                      c.underlying + ")");
        // The wrapped error must keep the original as its cause, so that callers can still read
        // the Windows code behind the long text.
        ASSERT_NE(log.error().cause(), nullptr);
        EXPECT_EQ(log.error().cause()->code(), c.code);
        EXPECT_THAT(fake.eventLog.registeredSources(), IsEmpty());
        fake.core.clearFaults();
        fake.registry.removeKey(kZeltoKey);
        // Restores full access after the cases that narrowed this key; otherwise later cases would
        // fail at opening it and never reach the step they are meant to test.
        fake.registry.addKey(kApplication, kAllAccess);
    }
}

// The probe looks only for the key, never at its values. A key left with CustomSource alone
// therefore counts as registered, and the second open adds nothing to it.
TEST_F(EventLogTest, PartlyWrittenRegistrationKeepsItsValuesAndCountsAtTheNextStart) {
    fake.fail("RegSetValueExW", 5, 1, 1);
    ASSERT_FALSE(openEventLogWindows("Zelto").ok());
    EXPECT_THAT(fake.registry.valueNames(kZeltoKey), ElementsAre("CustomSource"));

    auto log = open();
    ASSERT_NE(log, nullptr);
    EXPECT_THAT(fake.registry.valueNames(kZeltoKey), ElementsAre("CustomSource"));
    const Status closed = log->Close();
    EXPECT_TRUE(closed.ok()) << closed.error().text();
}

TEST_F(EventLogTest, OpeningFailureIsWrapped) {
    // With the key present the registration step passes, so the failure can come only from opening
    // the source.
    fake.registry.addKey(kZeltoKey);
    fake.fail("RegisterEventSourceW", 5);
    auto denied = openEventLogWindows("Zelto");
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error().text(), "failed to open event log: Access denied.");
    EXPECT_TRUE(denied.error().is(5));

    fake.core.clearFaults();
    // The empty name is refused by openSource before RegisterEventSourceW is called, so the error
    // carries the opening prefix and not the registration message.
    auto empty = openEventLogWindows("");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().text(), "failed to open event log: Specify event log source");
    EXPECT_THAT(fake.eventLog.registeredSources(), IsEmpty());
}

TEST_F(EventLogTest, EachReportIsOneEventWithTheTableArguments) {
    auto log = open();
    ASSERT_NE(log, nullptr);
    struct Case {
        // Points at the interface's methods, so the call in the loop goes through virtual dispatch
        // to the real sink.
        Status (EventLog::*report)(std::uint32_t, std::string_view) const;
        std::uint16_t type;
        std::uint32_t eventId;
        std::string message;
        std::u16string text;
    };
    // Text must arrive untrimmed, with its line ends, and the largest 32-bit event ID must not be
    // cut. In the invalid text, 0xff and the unfinished 0xc3 each become one U+FFFD. The literal
    // is split after \xff because the hex escape would otherwise take in the following b.
    const Case cases[] = {
        {&EventLog::Error, 1, 1, "failed\n", u"failed\n"},
        {&EventLog::Warning, 2, 0, "  spaced  \r\n", u"  spaced  \r\n"},
        {&EventLog::Info, 4, 4294967295u, "", u""},
        {&EventLog::Info, 4, 7, "a\xff" "b\xc3", u"a\uFFFDb\uFFFD"},
        {&EventLog::Info, 4, 7, "Gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80", u"Gr\u00fc\u00df \U0001F600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Events pile up over the loop, so each case compares with the count taken just before its
        // report.
        const auto before = fake.eventLog.events().size();
        const Status reported = ((*log).*c.report)(c.eventId, c.message);
        ASSERT_TRUE(reported.ok()) << reported.error().text();
        const auto events = fake.eventLog.events();
        ASSERT_EQ(events.size(), before + 1);
        const auto& event = events.back();
        EXPECT_EQ(event.type, c.type);
        EXPECT_EQ(event.category, 0u);
        EXPECT_EQ(event.eventId, c.eventId);
        EXPECT_THAT(event.strings, ElementsAre(c.text));
        EXPECT_EQ(fake.core.describe(event.source), "event source Zelto");
    }
    const Status closed = log->Close();
    EXPECT_TRUE(closed.ok()) << closed.error().text();
}

TEST_F(EventLogTest, ReportFailuresWriteNothing) {
    auto log = open();
    ASSERT_NE(log, nullptr);

    // The explicit length 3 keeps the part after the NUL; built from the bare literal, the string
    // would end at "a" and be accepted.
    const auto nul = log->Warning(1, std::string("a\0b", 3));
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error().text(), "invalid argument");

    // The sink sets no bound of its own; the service refuses a string over
    // its limit, and the sink reports that refusal.
    const auto tooLong = log->Info(1, std::string(win::fake::FakeEventLog::kMaxStringUnits + 1, 'a'));
    ASSERT_FALSE(tooLong.ok());
    EXPECT_EQ(tooLong.error().code(), win::fake::FakeEventLog::kTooLongCode);

    fake.fail("ReportEventW", 5, 1);
    const auto denied = log->Error(1, "x");
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error().text(), "Access denied.");
    EXPECT_EQ(denied.error().code(), 5u);

    // A refused report with error code 0 must still come back as a failure, not pass for success.
    fake.fail("ReportEventW", 0, 1);
    const auto noCode = log->Info(1, "x");
    ASSERT_FALSE(noCode.ok());
    EXPECT_EQ(noCode.error().text(), "invalid argument");

    // Checked once for all four attempts above, since the fake keeps every event it accepted.
    EXPECT_THAT(fake.eventLog.events(), IsEmpty());
    const Status closed = log->Close();
    EXPECT_TRUE(closed.ok()) << closed.error().text();
}

TEST_F(EventLogTest, CloseDeregistersOnceAndReportsItsFailure) {
    // A default-made sink owns no source, so Close returns before it makes any Windows call.
    realEventLog absent;
    const Status closedAbsent = absent.Close();
    EXPECT_TRUE(closedAbsent.ok()) << closedAbsent.error().text();
    EXPECT_THAT(fake.core.journal(), IsEmpty());

    auto log = open();
    ASSERT_NE(log, nullptr);
    const Status learned = log->Info(1, "learn the handle");
    ASSERT_TRUE(learned.ok()) << learned.error().text();
    // The interface does not expose its handle, so the test takes it from a recorded event. It is
    // needed below, once the sink has let go of it.
    const win::Handle source = fake.eventLog.events().back().source;

    fake.fail("DeregisterEventSource", 6, 1);
    const auto failed = log->Close();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "Invalid handle.");
    EXPECT_EQ(failed.error().code(), 6u);
    // Close is made once: the sink gave the handle up and calls nothing more.
    fake.core.clearJournal();
    const Status closedAgain = log->Close();
    EXPECT_TRUE(closedAgain.ok()) << closedAgain.error().text();
    EXPECT_THAT(fake.core.journal(), IsEmpty());

    // The injected failure left the source open in the fake while the sink no longer owns it. The
    // test closes it by the saved handle; otherwise the final check for open handles would fail.
    const Status deregistered = fake.eventLog.deregisterEventSource(source);
    ASSERT_TRUE(deregistered.ok()) << deregistered.error().text();
    auto closed = open();
    ASSERT_NE(closed, nullptr);
    const Status closedReopened = closed->Close();
    EXPECT_TRUE(closedReopened.ok()) << closedReopened.error().text();
    EXPECT_THAT(fake.core.openHandles(), IsEmpty());
}

}  // namespace
}  // namespace zelto::eventlog
