// The dispatcher against the fake SCM, with scripted handlers: the status
// report, connection failures, and the relay's hand-offs in both directions.
// The control loop of the real handler is tested with zeltoService.
#include "internal/platform/service/dispatcher.h"

#include <atomic>
#include <functional>
#include <future>
#include <new>
#include <thread>

#include "internal/platform/sync/race_rounds.h"
#include "internal/platform/sync/thread_start.h"
#include "internal/platform/windows/fake/fake_windows_test.h"
#include "internal/platform/windows/system_error.h"
#ifdef _WIN32
#include "internal/platform/windows/real/real_windows.h"
#endif

namespace zelto::service {
namespace {

using win::fake::FakeWindowsTest;
using WinStatus = win::ServiceApi::ServiceStatus;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::chrono::seconds kHangGuard{30};

class ScriptedHandler final : public Handler {
public:
    using Script = std::function<ExitRecord(const std::vector<std::string>&, ChangeRequestReceiver&, StatusSender&)>;
    explicit ScriptedHandler(Script script) : script_(std::move(script)) {}
    ExitRecord Execute(const std::vector<std::string>& args, ChangeRequestReceiver& requests,
                       StatusSender& statuses) override {
        ++calls;
        return script_(args, requests, statuses);
    }
    std::atomic<int> calls{0};

private:
    Script script_;
};

ServiceStatus statusOf(std::uint32_t state, std::uint32_t accepted = 0) {
    ServiceStatus status;
    status.state = state;
    status.acceptedControls = accepted;
    return status;
}

WinStatus reported(std::uint32_t state, std::uint32_t accepted = 0, std::uint32_t win32Exit = 0,
                   std::uint32_t specificExit = 0) {
    return WinStatus{0x10, state, accepted, win32Exit, specificExit, 0, 0};
}

// The dispatcher's run operation on a thread of its own, as the main thread
// of the host would call it.
std::future<Status> runService(Handler& handler) {
    return std::async(std::launch::async, [&handler] { return run("Zelto", handler); });
}

TEST(HandoffTest, ReceiveRacingTheStopAlwaysEnds) {
    // The handler's wait for a request ends by the stop alone when the child
    // ends on its own. The stop wakes it under the hub's lock, so a raise
    // that falls between its test and its sleep is not lost; 10,000 rounds
    // meet that window natively and under Wine.
    struct Round {
        HandoffHub hub;
        Handoff<int> handoff{hub};
        StopSignal stop;
        std::optional<int> received = 1;
    };
    std::unique_ptr<Round> round;
    RaceRounds rounds([&] { round->received = round->handoff.receive(round->stop); }, [&] { round->stop.raise(); });
    for (int i = 0; i < 10000; ++i) {
        round = std::make_unique<Round>();
        rounds.race();
        ASSERT_FALSE(round->received.has_value()) << "round " << i;
    }
}

TEST(WindowsStatusTest, MapsStatusAndExitRecord) {
    struct Case {
        const char* name;
        ServiceStatus status;
        ExitRecord exit;
        WinStatus expected;
    };
    ServiceStatus pending = statusOf(state::stopPending);
    pending.checkpoint = 7;
    pending.waitHint = 3000;
    ServiceStatus unforwarded = statusOf(state::running, 0x5);
    unforwarded.processId = 42;
    unforwarded.win32ExitCode = 5;
    unforwarded.serviceSpecificExitCode = 9;
    const Case cases[] = {
        {"running", statusOf(state::running, 0x5), {true, 0}, reported(4, 0x5)},
        {"all nine accept bits pass", statusOf(state::running, 0x1FF), {true, 0}, reported(4, 0x1FF)},
        {"higher accept bits dropped", statusOf(state::running, 0xFFFFFE05), {true, 0}, reported(4, 0x5)},
        {"checkpoint and wait hint", pending, {true, 0}, WinStatus{0x10, 3, 0, 0, 0, 7, 3000}},
        {"status exit codes unused", unforwarded, {false, 0}, reported(4, 0x5)},
        {"service-specific code", statusOf(state::stopped), {true, 5}, reported(1, 0, 1066, 5)},
        {"win32 code", statusOf(state::stopped), {false, 5}, reported(1, 0, 5, 0)},
        {"top bit of the code", statusOf(state::stopped), {false, 0xC0000005}, reported(1, 0, 0xC0000005, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(windowsStatus(c.status, c.exit), c.expected);
    }
}

using DispatcherTest = FakeWindowsTest;

// Outside a service process, on both halves: the fake, and under Wine the
// real StartServiceCtrlDispatcherW (which gives up after about ten seconds).
struct FakeHalf {
    win::fake::FakeWindows windows;
};
#ifdef _WIN32
struct RealHalf {
    win::WindowsApi previous = win::api();
    RealHalf() { win::install(win::real::windows()); }
    ~RealHalf() { win::install(previous); }
    RealHalf(const RealHalf&) = delete;
    RealHalf& operator=(const RealHalf&) = delete;
};
using Halves = ::testing::Types<FakeHalf, RealHalf>;
#else
using Halves = ::testing::Types<FakeHalf>;
#endif

template <class Half>
class OutsideScmTest : public ::testing::Test {
protected:
    Half half;
};
TYPED_TEST_SUITE(OutsideScmTest, Halves);

TYPED_TEST(OutsideScmTest, RunReturnsTheConnectErrorAndNeverStartsTheHandler) {
    ScriptedHandler handler([](auto&, auto&, auto&) { return ExitRecord{false, 0}; });
    const Status result = run("Zelto", handler);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), 1063u);
    EXPECT_EQ(result.error().text(), win::systemMessage(1063));
    EXPECT_EQ(handler.calls, 0);
}

TEST_F(DispatcherTest, RegistrationFailureEndsServiceMainWithoutReports) {
    fake.scm.startService();
    fake.fail("RegisterServiceCtrlHandlerExW", win::code::accessDenied);
    ScriptedHandler handler([](auto&, auto&, auto&) { return ExitRecord{false, 0}; });
    const Status result = run("Zelto", handler);
    EXPECT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(handler.calls, 0);
    EXPECT_THAT(fake.scm.reports(), IsEmpty());
}

TEST_F(DispatcherTest, ReportsEveryStatusThenStoppedWithTheHandlersExitRecord) {
    fake.scm.startService({u"-v", u"gr\u00fc\u00df"});
    std::vector<std::string> seenArgs;
    ScriptedHandler handler([&](const std::vector<std::string>& args, auto&, StatusSender& statuses) {
        seenArgs = args;
        statuses.send(statusOf(state::startPending));
        statuses.send(statusOf(state::running, 0x5));
        statuses.send(statusOf(state::stopped));
        return ExitRecord{true, 42};
    });
    const Status result = run("Zelto", handler);
    EXPECT_TRUE(result.ok()) << result.error().text();
    EXPECT_THAT(seenArgs, ElementsAre("Zelto", "-v", "gr\u00fc\u00df"));
    // The statuses carry the initial record (service-specific, 0); only the
    // relay's last report carries the handler's own.
    EXPECT_THAT(fake.scm.reports(), ElementsAre(reported(2), reported(4, 0x5), reported(1), reported(1, 0, 1066, 42)));
}

// Windows lets StartServiceCtrlDispatcherW return at the stopped report,
// before the relay has made its own. The process ends once run returns, and
// would cut that report short: run waits for the relay.
TEST_F(DispatcherTest, RunReturnsOnlyAfterTheRelaysLastReport) {
    fake.scm.startService();
    fake.scm.holdReports();
    ScriptedHandler handler([](auto&, auto&, StatusSender& statuses) {
        statuses.send(statusOf(state::stopped));
        return ExitRecord{true, 3};
    });
    auto result = runService(handler);
    ASSERT_TRUE(fake.scm.waitForReports(1, kHangGuard));
    // The dispatcher has returned or is about to; the relay is held inside
    // its report, so no correct run can return meanwhile.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "run returned while the relay was still reporting";
    fake.scm.resumeReports();
    ASSERT_EQ(result.wait_for(kHangGuard), std::future_status::ready);
    const Status returned = result.get();
    EXPECT_TRUE(returned.ok()) << returned.error().text();
    EXPECT_THAT(fake.scm.reports(), ElementsAre(reported(1), reported(1, 0, 1066, 3)));
}

TEST_F(DispatcherTest, FailedReportEndsTheRelayWithTheFailureAsServiceSpecificCode) {
    fake.scm.startService();
    fake.fail("SetServiceStatus", win::code::accessDenied, 1, 1);
    std::promise<void> finish;
    std::shared_future<void> finishing = finish.get_future().share();
    ScriptedHandler handler([&](auto&, ChangeRequestReceiver&, StatusSender& statuses) {
        statuses.send(statusOf(state::startPending));
        statuses.send(statusOf(state::running, 0x5));
        // The relay has gone: this hand-off is dropped, never reported.
        statuses.send(statusOf(state::stopPending));
        finishing.wait();
        return ExitRecord{false, 0};
    });
    const Status result = run("Zelto", handler);
    EXPECT_TRUE(result.ok()) << result.error().text();
    EXPECT_THAT(fake.scm.reports(), ElementsAre(reported(2), reported(4, 0x5), reported(1, 0, 1066, 5)));
    // HandlerEx no longer waits for a relay that has gone.
    EXPECT_EQ(handler.calls, 1);
    finish.set_value();
    joinAbandonedHandler();
}

TEST_F(DispatcherTest, HandlerThreadTheSystemRefusesReportsStoppedWithNotEnoughMemory) {
    fake.scm.startService();
    // Waits for the registration, then meets the relay's failure.
    auto request = fake.scm.control(control::stop);
    ScriptedHandler handler([](auto&, auto&, auto&) { return ExitRecord{false, 0}; });
    failThreadStartAfter(0);
    const Status result = run("Zelto", handler);
    clearThreadStartFailure();
    EXPECT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(handler.calls, 0);
    // As after a failed report: the code replaces the record's, which is
    // still marked service-specific.
    EXPECT_THAT(fake.scm.reports(), ElementsAre(reported(1, 0, 1066, 8)));
    // HandlerEx did not wait for a relay that never ran.
    ASSERT_EQ(request.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_THAT(request.get(), ::testing::AnyOf(0u, win::fake::FakeScm::kNotActive));
}

TEST_F(DispatcherTest, OutOfMemoryOnTheRelaysThreadStopsTheServiceWithNotEnoughMemory) {
    // Windows' thread must not end in an exception: a report that cannot
    // even build its failure fails with ERROR_NOT_ENOUGH_MEMORY, and the
    // relay stops the service with that code as after any failed report.
    fake.scm.startService();
    int reports = 0;
    fake.core.onCall("SetServiceStatus", [&reports] {
        if (++reports == 1) throw std::bad_alloc();
    });
    ScriptedHandler handler([](auto&, auto&, StatusSender& statuses) {
        statuses.send(statusOf(state::startPending));
        statuses.send(statusOf(state::running, accept::stop));
        return ExitRecord{false, 0};
    });
    const Status result = run("Zelto", handler);
    EXPECT_TRUE(result.ok()) << result.error().text();
    joinAbandonedHandler();
    fake.core.onCall("SetServiceStatus", {});
    EXPECT_THAT(fake.scm.reports(), ElementsAre(reported(2), reported(1, 0, 1066, 8)));
}

TEST_F(DispatcherTest, RelayTakesStatusesWhileARequestWaitsAndHandsTheCurrentStatusWithIt) {
    fake.scm.startService();
    std::promise<void> requestSent;
    std::optional<ChangeRequest> taken;
    ScriptedHandler handler([&](auto&, ChangeRequestReceiver& requests, StatusSender& statuses) {
        statuses.send(statusOf(state::startPending));
        requestSent.get_future().wait();
        // A request waits at the relay; the relay must still take these.
        statuses.send(statusOf(state::running, 0x5));
        ServiceStatus custom = statusOf(state::running, 0x1);
        custom.checkpoint = 3;
        statuses.send(custom);
        const StopSignal never;
        taken = requests.receive(never);
        return ExitRecord{false, 0};
    });
    auto service = runService(handler);
    ASSERT_TRUE(fake.scm.waitForReports(1, kHangGuard));
    auto handlerEx = fake.scm.control(200, 7);
    ASSERT_EQ(handlerEx.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(handlerEx.get(), 0u);
    requestSent.set_value();
    ASSERT_EQ(service.wait_for(kHangGuard), std::future_status::ready);
    const Status result = service.get();
    EXPECT_TRUE(result.ok()) << result.error().text();

    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->control, 200u);
    EXPECT_EQ(taken->eventType, 7u);
    ServiceStatus expectedCurrent = statusOf(state::running, 0x1);
    expectedCurrent.checkpoint = 3;
    EXPECT_EQ(taken->currentStatus, expectedCurrent);
}

TEST_F(DispatcherTest, HandlerExWaitsUntilTheRelayTakesItsRequest) {
    fake.scm.startService();
    std::promise<void> secondQueued;
    std::vector<std::uint32_t> received;
    std::promise<void> allowFirst;
    ScriptedHandler handler([&](auto&, ChangeRequestReceiver& requests, StatusSender& statuses) {
        statuses.send(statusOf(state::running, 0x5));
        allowFirst.get_future().wait();
        const StopSignal never;
        received.push_back(requests.receive(never)->control);
        received.push_back(requests.receive(never)->control);
        return ExitRecord{false, 0};
    });
    auto service = runService(handler);
    ASSERT_TRUE(fake.scm.waitForReports(1, kHangGuard));
    auto first = fake.scm.control(control::stop);
    auto second = fake.scm.control(control::interrogate);
    ASSERT_EQ(first.wait_for(kHangGuard), std::future_status::ready);
    ASSERT_TRUE(fake.scm.waitForHandlerExCalls(2, kHangGuard));
    // The relay holds the first request for the handler and takes no second:
    // the second HandlerEx never returns before the handler takes the first,
    // however long it is given (a buffered hand-off would return it soon).
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    allowFirst.set_value();
    ASSERT_EQ(second.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(second.get(), 0u);
    ASSERT_EQ(service.wait_for(kHangGuard), std::future_status::ready);
    const Status result = service.get();
    EXPECT_TRUE(result.ok()) << result.error().text();
    EXPECT_THAT(received, ElementsAre(control::stop, control::interrogate));
}

TEST_F(DispatcherTest, RequestPendingWhenTheHandlerEndsIsDroppedAndLaterOnesReturn) {
    fake.scm.startService();
    std::promise<void> release;
    ScriptedHandler handler([&](auto&, auto&, StatusSender& statuses) {
        statuses.send(statusOf(state::running, 0x5));
        release.get_future().wait();
        return ExitRecord{false, 0};
    });
    auto service = runService(handler);
    ASSERT_TRUE(fake.scm.waitForReports(1, kHangGuard));
    auto taken = fake.scm.control(control::stop);
    ASSERT_EQ(taken.wait_for(kHangGuard), std::future_status::ready);
    auto waiting = fake.scm.control(control::shutdown);
    release.set_value();
    ASSERT_EQ(service.wait_for(kHangGuard), std::future_status::ready);
    const Status result = service.get();
    EXPECT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(taken.get(), 0u);
    // Either HandlerEx gave up when the relay left, or the fake SCM refused
    // it after ServiceMain had returned; the dispatcher's thread got back.
    EXPECT_THAT(waiting.get(), ::testing::AnyOf(0u, win::fake::FakeScm::kNotActive));
    EXPECT_THAT(fake.scm.reports(), ElementsAre(reported(4, 0x5), reported(1, 0, 0, 0)));
}

}  // namespace
}  // namespace zelto::service
