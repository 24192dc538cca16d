// The real dispatcher and zeltoService under a real SCM (Wine's in CI),
// installed as zelto-testservice.exe with the launcher's test child. A test
// tool: it calls the SCM directly. Wine delivers no Ctrl-Break, so each test
// ends the child itself by creating the file the child waits for.
#include "internal/platform/windows/real/win32_tool_handles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// Only a guard against a hang: every wait ends as soon as its state shows.
constexpr auto kHangGuard = std::chrono::seconds(60);
constexpr DWORD kHangGuardMs = 60000;

using zelto::tools::UniqueKernelHandle;
using zelto::tools::UniqueServiceHandle;

// The build passes "/" separated paths; Windows wants "\".
std::wstring windowsPath(const char* path) {
    std::wstring wide(path, path + std::char_traits<char>::length(path));
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    return wide;
}

std::wstring inQuotes(const std::wstring& text) { return L"\"" + text + L"\""; }

SERVICE_STATUS_PROCESS query(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed))
        ADD_FAILURE() << "QueryServiceStatusEx failed with " << GetLastError();
    return status;
}

bool waitForState(SC_HANDLE service, DWORD state) {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (query(service).dwCurrentState != state) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// One installed test service; stopped, removed and its files deleted
// whatever the test's outcome.
class InstalledService {
public:
    explicit InstalledService(DWORD childExitCode) {
        static int serial = 0;
        const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
        const std::wstring service = windowsPath(ZELTO_TEST_SERVICE);
        const std::wstring folder = service.substr(0, service.find_last_of(L'\\') + 1);
        name_ = L"ZeltoScmTest" + tag;
        logPath_ = folder + name_ + L".log";
        endPath_ = folder + name_ + L".end";
        DeleteFileW(logPath_.c_str());
        DeleteFileW(endPath_.c_str());
        const std::wstring binaryPath = inQuotes(service) + L" " + name_ + L" " + inQuotes(logPath_) + L" " +
                                        inQuotes(windowsPath(ZELTO_TEST_CHILD)) + L" out started wait-file " +
                                        inQuotes(endPath_) + L" exit " + std::to_wstring(childExitCode);
        scm_.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        if (!scm_) return;
        service_.reset(CreateServiceW(scm_.get(), name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS,
                                      SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                      binaryPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    }

    ~InstalledService() {
        endChild();
        if (service_) {
            SERVICE_STATUS ignored;
            ControlService(service_.get(), SERVICE_CONTROL_STOP, &ignored);
            if (process_) WaitForSingleObject(process_.get(), kHangGuardMs);
            DeleteService(service_.get());
        }
        // What the host logged and the child wrote, shown when a check failed.
        if (::testing::Test::HasFailure()) {
            if (FILE* log = _wfopen(logPath_.c_str(), L"rb")) {
                char buffer[4096];
                std::size_t count;
                std::fprintf(stderr, "--- log of the service and its child:\n");
                while ((count = std::fread(buffer, 1, sizeof buffer, log)) > 0) std::fwrite(buffer, 1, count, stderr);
                std::fclose(log);
            }
        }
        DeleteFileW(logPath_.c_str());
        DeleteFileW(endPath_.c_str());
    }

    // Starts the service and waits for running. The service process is
    // opened while it runs, so its exit code stays readable after its end.
    ::testing::AssertionResult start() {
        if (!service_) return ::testing::AssertionFailure() << "CreateServiceW failed";
        if (!StartServiceW(service_.get(), 0, nullptr))
            return ::testing::AssertionFailure() << "StartServiceW failed with " << GetLastError();
        if (!waitForState(service_.get(), SERVICE_RUNNING)) return ::testing::AssertionFailure() << "never running";
        process_.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                   query(service_.get()).dwProcessId));
        if (!process_) return ::testing::AssertionFailure() << "OpenProcess failed with " << GetLastError();
        return ::testing::AssertionSuccess();
    }

    SC_HANDLE service() const { return service_.get(); }

    void endChild() const {
        const HANDLE file = CreateFileW(endPath_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }

    DWORD processExitCode() const {
        if (WaitForSingleObject(process_.get(), kHangGuardMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process_.get(), &code);
        return code;
    }

private:
    std::wstring name_;
    std::wstring logPath_;
    std::wstring endPath_;
    UniqueServiceHandle scm_;
    UniqueServiceHandle service_;
    UniqueKernelHandle process_;
};

TEST(ServiceUnderScmTest, StopWaitsForTheChildThenReportsStoppedAndExitsWithZero) {
    InstalledService installed(5);
    ASSERT_TRUE(installed.start());
    EXPECT_EQ(query(installed.service()).dwControlsAccepted, DWORD{SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN});

    SERVICE_STATUS afterStop{};
    ASSERT_TRUE(ControlService(installed.service(), SERVICE_CONTROL_STOP, &afterStop)) << "error " << GetLastError();
    // The child never receives its Ctrl-Break here, so the service stays in
    // stop pending until the child ends.
    ASSERT_TRUE(waitForState(installed.service(), SERVICE_STOP_PENDING));
    EXPECT_EQ(query(installed.service()).dwControlsAccepted, 0u);
    installed.endChild();

    ASSERT_TRUE(waitForState(installed.service(), SERVICE_STOPPED));
    const SERVICE_STATUS_PROCESS stopped = query(installed.service());
    EXPECT_EQ(stopped.dwWin32ExitCode, 0u);
    EXPECT_EQ(stopped.dwServiceSpecificExitCode, 0u);
    // The child's own code 5 is reported nowhere.
    EXPECT_EQ(installed.processExitCode(), 0u);
}

TEST(ServiceUnderScmTest, ChildEndingOnItsOwnEndsTheServiceProcessWithTheChildsCode) {
    for (const DWORD childCode : {DWORD{0}, DWORD{3}, DWORD{0xC0000005}}) {
        SCOPED_TRACE(childCode);
        InstalledService installed(childCode);
        ASSERT_TRUE(installed.start());
        installed.endChild();
        EXPECT_EQ(installed.processExitCode(), childCode);
    }
}

}  // namespace
