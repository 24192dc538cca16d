// The small concerns of the fake Windows: message tables, environment, time
// zone, file lookups, console, event log and process exit.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/fake/fake_core.h"

namespace zelto::win::fake {

// Message texts per (code, language). Language 0 stands for "any language".
class FakeMessages final : public MessageApi {
public:
    explicit FakeMessages(FakeCore& core);
    void set(std::uint32_t code, std::u16string text, std::uint32_t languageId = 0x0409);
    void remove(std::uint32_t code);
    std::uint32_t formatMessage(std::uint32_t flags, std::uint32_t messageId, std::uint32_t languageId,
                                std::span<char16_t> buffer) override;

private:
    FakeCore& core_;
    std::mutex mutex_;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::u16string> texts_;
};

class FakeEnvironment final : public EnvironmentApi {
public:
    explicit FakeEnvironment(FakeCore& core) : core_(core) {}
    // Entries NAME=value in the system's order; names compare without case.
    void set(std::u16string name, std::u16string value);
    void unset(const std::u16string& name);
    void setEntries(std::vector<std::u16string> entries);
    std::optional<std::u16string> getEnvironmentVariable(const std::u16string& name) override;
    Result<std::vector<std::u16string>> getEnvironmentStrings() override;

private:
    FakeCore& core_;
    std::mutex mutex_;
    std::vector<std::u16string> entries_;
};

class FakeTimeZone final : public TimeZoneApi {
public:
    explicit FakeTimeZone(FakeCore& core) : core_(core) {}
    void set(const Information& information);
    int calls() const;
    Result<Information> getTimeZoneInformation() override;

private:
    FakeCore& core_;
    mutable std::mutex mutex_;
    Information information_{};
    int calls_ = 0;
};

// Files by full path (case-insensitive), with identities for "same file".
class FakeFiles final : public FileApi {
public:
    explicit FakeFiles(FakeCore& core) : core_(core) {}
    void addFile(const std::u16string& path);
    void addDirectory(const std::u16string& path);
    // A second name for an existing file, as a link or a hard link gives.
    void addAlias(const std::u16string& alias, const std::u16string& target);
    void setCurrentDirectory(std::u16string path);
    Result<Information> fileInformation(const std::u16string& path) override;
    Result<std::u16string> getCurrentDirectory() override;

private:
    FakeCore& core_;
    std::mutex mutex_;
    std::map<std::string, Information> files_;
    std::uint64_t nextIndex_ = 1;
    std::u16string currentDirectory_ = u"C:\\windows";
};

class FakeConsole final : public ConsoleApi {
public:
    explicit FakeConsole(FakeCore& core) : core_(core) {}
    struct CtrlEvent {
        std::uint32_t ctrlEvent;
        std::uint32_t processGroupId;
    };
    std::vector<CtrlEvent> ctrlEvents() const;
    int allocations() const;
    Status allocConsole() override;
    Status generateConsoleCtrlEvent(std::uint32_t ctrlEvent, std::uint32_t processGroupId) override;

private:
    FakeCore& core_;
    mutable std::mutex mutex_;
    std::vector<CtrlEvent> events_;
    int allocations_ = 0;
};

// Records every ReportEventW call. Like the real event log it refuses an
// insertion string longer than the service accepts.
class FakeEventLog final : public EventLogApi {
public:
    static constexpr std::size_t kMaxStringUnits = 31700;
    struct Event {
        Handle source;
        std::uint16_t type;
        std::uint16_t category;
        std::uint32_t eventId;
        std::vector<std::u16string> strings;
    };
    explicit FakeEventLog(FakeCore& core) : core_(core) {}
    std::vector<Event> events() const;
    std::vector<std::u16string> registeredSources() const;
    Result<Handle> registerEventSource(const std::u16string& source) override;
    Status reportEvent(Handle source, std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                       std::span<const std::u16string> strings) override;
    Status deregisterEventSource(Handle source) override;

private:
    FakeCore& core_;
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<std::u16string> sources_;
};

// ExitProcess: records the code and parks the calling thread until the test
// releases it, so "never returns" holds for as long as the test looks.
class FakeExit final : public ExitApi {
public:
    explicit FakeExit(FakeCore& core) : core_(core) {}
    void exitProcess(std::uint32_t code) override;
    // Waits until some thread has called exitProcess, and gives its code.
    std::uint32_t waitForExit();
    std::optional<std::uint32_t> exitCode() const;
    // Lets parked threads return from exitProcess (fixture teardown).
    void release();

private:
    FakeCore& core_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::uint32_t> code_;
    bool released_ = false;
};

}  // namespace zelto::win::fake
