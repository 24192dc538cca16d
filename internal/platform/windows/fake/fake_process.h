// Fake processes, pipes and job objects: scripted children, pipes whose
// stream ends only when every write end is closed, duplicates and the
// children's copies included, and jobs that end what they hold. Test-only
// code; it never starts a real process.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/fake/fake_core.h"

namespace zelto::win::fake {

// What the next child made by CreateProcessW does. Children take the scripts
// in the order they were queued; without a script a child exits with 0 at once.
struct ChildScript {
    std::vector<std::string> output = {};  // written to its standard output, one write each
    std::vector<std::string> errorOutput = {};  // then to its standard error, one write each
    std::uint32_t exitCode = 0;
    bool waitForRelease = false;  // keeps running until release()
    // Ends with this code when CTRL_BREAK_EVENT reaches its process group.
    std::optional<std::uint32_t> exitOnCtrlBreak = {};
    // A grandchild inherited its output handles: they stay open after the
    // child exits, until releaseOutput().
    bool outputOutlivesChild = false;
    // CreateProcessW fails with this code and no child is made.
    std::optional<std::uint32_t> createFailure = {};
};

// A job object as the calls left it.
struct FakeJob {
    std::uint32_t limitFlags = 0;
    std::vector<std::uint32_t> processIds;  // assigned, in order
    bool terminated = false;
    std::optional<std::uint32_t> terminationCode;
};

// A child as CreateProcessW saw it.
struct FakeChild {
    std::uint32_t processId = 0;
    ProcessApi::Creation creation;
    // What the handles of the startup record were at the call, e.g.
    // "NUL for reading (inheritable duplicate)".
    std::string stdInput, stdOutput, stdError;
    std::vector<std::string> inherited;
    bool running = true;
    std::optional<std::uint32_t> exitCode;
    // Made with CREATE_SUSPENDED and not yet resumed: its script waits.
    bool suspended = false;
};

class FakeProcesses final : public ProcessApi, public JobApi {
public:
    explicit FakeProcesses(FakeCore& core) : core_(core) {}

    void script(ChildScript childScript);
    // Every child made so far, in creation order.
    std::vector<FakeChild> children() const;
    // Blocks until `count` children have been made, and gives the last of them.
    FakeChild waitForChild(std::size_t count = 1);
    // A running child (or the grandchild that holds its output) writes to its
    // standard output or error; false when the write fails because nobody
    // reads the pipe any more.
    bool write(std::uint32_t processId, std::string bytes, bool toStandardError = false);
    // The child exits with the code given, or its scripted one.
    void release(std::uint32_t processId, std::optional<std::uint32_t> exitCode = std::nullopt);
    // The grandchild of an outputOutlivesChild script closes its handles.
    void releaseOutput(std::uint32_t processId);
    // Every job made so far, in creation order.
    std::vector<FakeJob> jobs() const;
    // Called by the fake console: a Ctrl event for a process group.
    void deliverCtrlEvent(std::uint32_t ctrlEvent, std::uint32_t processGroupId);

    Result<Pipe> createPipe() override;
    Result<UniqueHandle> duplicateInheritable(Handle source) override;
    Result<UniqueHandle> openNullDevice(bool forWriting) override;
    Result<Created> createProcess(const Creation& creation) override;
    Result<std::uint32_t> waitForSingleObject(Handle handle, std::uint32_t milliseconds) override;
    Result<std::uint32_t> getExitCodeProcess(Handle process) override;
    Result<std::size_t> readFile(Handle file, std::span<std::byte> buffer) override;
    std::uint32_t closeHandle(Handle handle) override;
    Status resumeThread(Handle thread) override;
    Status terminateProcess(Handle process, std::uint32_t exitCode) override;

    Result<UniqueHandle> createJobObject() override;
    Status setJobLimits(Handle job, std::uint32_t limitFlags) override;
    Status assignProcessToJobObject(Handle job, Handle process) override;
    Result<std::uint32_t> activeProcesses(Handle job) override;
    Status terminateJobObject(Handle job, std::uint32_t exitCode) override;

private:
    struct PipeState {
        int id = 0;
        std::deque<std::string> chunks;
        int writers = 0;
        int readers = 0;
    };
    struct Object {
        enum class Kind { pipeRead, pipeWrite, nullDevice, process, thread, job } kind;
        std::shared_ptr<PipeState> pipe;
        std::uint32_t processId = 0;  // of a process or its primary thread
        bool inheritable = false;
        std::size_t job = 0;  // index into jobs_
    };
    struct ChildState {
        FakeChild info;
        ChildScript script;
        std::shared_ptr<PipeState> stdOutput, stdError;  // the child's own copies; null for NUL
        bool outputHeld = false;
    };

    Handle addObject(Object object, std::string description);  // needs mutex_
    // The object behind `handle` if it is open and of `kind`; needs mutex_.
    const Object* objectLocked(Handle handle, Object::Kind kind) const;
    void runScriptLocked(ChildState& child);
    bool writeLocked(ChildState& child, const std::string& bytes, bool toStandardError);
    // What the processes of a job do when it is terminated or its last
    // handle closes with kill-on-close: the children and the grandchildren
    // that hold their output end.
    void endJobLocked(FakeJob& job, std::uint32_t exitCode);
    void exitLocked(ChildState& child, std::uint32_t exitCode);
    void dropOutputLocked(ChildState& child);

    FakeCore& core_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ChildScript> scripts_;
    std::map<Handle, Object> objects_;
    std::map<std::uint32_t, ChildState> children_;
    std::vector<std::uint32_t> order_;
    std::vector<FakeJob> jobs_;
    int nextPipe_ = 1;
    std::uint32_t nextProcessId_ = 1000;
};

}  // namespace zelto::win::fake
