// Fake processes and pipes. A scripted child runs inside the calls that drive
// it (CreateProcessW, release, a Ctrl event), never on a thread of its own, so
// tests decide every step of its life.
#include "internal/platform/windows/fake/fake_process.h"

#include <algorithm>
#include <cstring>

#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::win::fake {
namespace {
// Plays processes, pipes and jobs over in-memory tables: a handle leads to an object, and the
// object to a child's pid, a shared pipe or a job index. createProcess takes the next script,
// checks the handles and runs the script at once, or leaves it to resumeThread for a suspended
// child. Output goes through writeLocked into the pipe's chunks, and readFile takes it out. Exits
// go through exitLocked, which gives up the child's write ends so that readers can reach the end
// of the stream. One mutex guards the tables, the Locked helpers need it held, and changed_ wakes
// the blocking calls.
constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kWaitObject0 = 0;
constexpr std::uint32_t kWaitTimeout = 258;
constexpr std::uint32_t kStillActive = 259;
constexpr std::uint32_t kInfinite = 0xFFFFFFFF;
constexpr std::uint32_t kCtrlBreakEvent = 1;
constexpr std::uint32_t kCreateSuspended = 0x4;
constexpr std::uint32_t kJobLimitKillOnJobClose = 0x2000;

// The error for a handle that is not open or not of the call's kind. The
// fake's lock goes first: the error's text is read from the fake messages.
Error invalidHandle(std::unique_lock<std::mutex>& lock) {
    // The lock stays released afterwards, so a caller must return without touching the tables
    // again.
    lock.unlock();
    return systemError(code::invalidHandle);
}
}  // namespace

void FakeProcesses::script(ChildScript childScript) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(childScript));
}

std::vector<FakeChild> FakeProcesses::children() const {
    std::lock_guard lock(mutex_);
    std::vector<FakeChild> all;
    for (std::uint32_t pid : order_) all.push_back(children_.at(pid).info);
    return all;
}

FakeChild FakeProcesses::waitForChild(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return order_.size() >= count; });
    // count starts at 1: a count of 2 waits for two children and gives order_[1].
    return children_.at(order_[count - 1]).info;
}

bool FakeProcesses::write(std::uint32_t processId, std::string bytes, bool toStandardError) {
    std::lock_guard lock(mutex_);
    auto it = children_.find(processId);
    // An exited child may still write while outputHeld is set, because the grandchild has the
    // write ends. An unknown pid gives false too.
    if (it == children_.end() || (!it->second.info.running && !it->second.outputHeld)) return false;
    return writeLocked(it->second, bytes, toStandardError);
}

void FakeProcesses::release(std::uint32_t processId, std::optional<std::uint32_t> exitCode) {
    std::lock_guard lock(mutex_);
    auto it = children_.find(processId);
    // A child that has already exited keeps its first exit code.
    if (it == children_.end() || !it->second.info.running) return;
    exitLocked(it->second, exitCode.value_or(it->second.script.exitCode));
}

void FakeProcesses::releaseOutput(std::uint32_t processId) {
    std::lock_guard lock(mutex_);
    auto it = children_.find(processId);
    if (it == children_.end()) return;
    // Clearing the flag while the child runs lets its later exit close the pipes. A child that has
    // already exited has no such step ahead, so its write ends are dropped here.
    it->second.outputHeld = false;
    if (!it->second.info.running) dropOutputLocked(it->second);
}

std::vector<FakeJob> FakeProcesses::jobs() const {
    std::lock_guard lock(mutex_);
    return jobs_;
}

void FakeProcesses::deliverCtrlEvent(std::uint32_t ctrlEvent, std::uint32_t processGroupId) {
    std::lock_guard lock(mutex_);
    auto it = children_.find(processGroupId);
    if (it == children_.end() || !it->second.info.running || ctrlEvent != kCtrlBreakEvent) return;
    // Only a child made with CREATE_NEW_PROCESS_GROUP leads a group of its
    // own; a suspended one has not attached to the console yet.
    if ((it->second.info.creation.creationFlags & 0x200) == 0 || it->second.info.suspended) return;
    // Without a scripted code the child ignores the event and keeps running.
    if (it->second.script.exitOnCtrlBreak) exitLocked(it->second, *it->second.script.exitOnCtrlBreak);
}

Handle FakeProcesses::addObject(Object object, std::string description) {
    const Handle handle = core_.openHandle(std::move(description));
    // The core and objects_ know the object by the same handle value, so closeHandle has to take
    // it out of both.
    objects_[handle] = std::move(object);
    return handle;
}

// A handle of the wrong kind gives null just as an unknown one does, so callers answer both with
// the same error. The pointer leads into objects_ and is good only while the lock is held and the
// entry stays.
const FakeProcesses::Object* FakeProcesses::objectLocked(Handle handle, Object::Kind kind) const {
    auto it = objects_.find(handle);
    if (it == objects_.end() || it->second.kind != kind) return nullptr;
    return &it->second;
}

void FakeProcesses::runScriptLocked(ChildState& child) {
    // All output has to go out before the exit: exitLocked may reset the child's pipes, and
    // writeLocked would then take them for the null device and lose the bytes. A failed write does
    // not stop the script.
    for (const auto& bytes : child.script.output) writeLocked(child, bytes, false);
    for (const auto& bytes : child.script.errorOutput) writeLocked(child, bytes, true);
    if (!child.script.waitForRelease) exitLocked(child, child.script.exitCode);
    changed_.notify_all();
}

void FakeProcesses::endJobLocked(FakeJob& job, std::uint32_t exitCode) {
    for (const std::uint32_t pid : job.processIds) {
        ChildState& child = children_.at(pid);
        // Cleared before exitLocked, which would otherwise keep the write ends open for the
        // grandchild. A child that has already exited keeps its own exit code and loses only its
        // pipes.
        child.outputHeld = false;
        if (child.info.running) {
            exitLocked(child, exitCode);
        } else {
            dropOutputLocked(child);
        }
    }
}

bool FakeProcesses::writeLocked(ChildState& child, const std::string& bytes, bool toStandardError) {
    const auto& pipe = toStandardError ? child.stdError : child.stdOutput;
    if (!pipe) return true;  // the null device takes everything
    // With no read end left the write fails and nothing is queued.
    if (pipe->readers == 0) return false;
    // Each write stays a chunk of its own, so readFile can keep the boundaries between writes.
    pipe->chunks.push_back(bytes);
    changed_.notify_all();
    return true;
}

void FakeProcesses::exitLocked(ChildState& child, std::uint32_t exitCode) {
    child.info.running = false;
    child.info.exitCode = exitCode;
    // Held output stays open past the exit, so a reader sees no end of stream until releaseOutput
    // or the end of the job drops it.
    if (!child.outputHeld) dropOutputLocked(child);
    changed_.notify_all();
}

void FakeProcesses::dropOutputLocked(ChildState& child) {
    for (auto* pipe : {&child.stdOutput, &child.stdError}) {
        // The reset after the count makes the drop happen once: a second call finds null and takes
        // nothing off. When both streams share one pipe, each was counted as a writer and each is
        // taken off.
        if (*pipe) --(*pipe)->writers;
        pipe->reset();
    }
    // A reader may be waiting for the writer count to reach 0.
    changed_.notify_all();
}

Result<ProcessApi::Pipe> FakeProcesses::createPipe() {
    core_.record("CreatePipe");
    if (auto code = core_.fault("CreatePipe")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    auto pipe = std::make_shared<PipeState>();
    pipe->id = nextPipe_++;
    // These counts stand for the two handles returned here. Duplicates and the child's own copies
    // add to them; closeHandle and dropOutputLocked take away.
    pipe->writers = 1;
    pipe->readers = 1;
    const std::string name = "pipe " + std::to_string(pipe->id);
    Pipe ends;
    // Both ends are inheritable from the start, so createProcess accepts them in its handle list.
    ends.read = UniqueHandle(addObject({Object::Kind::pipeRead, pipe, 0, true}, name + " read"));
    ends.write = UniqueHandle(addObject({Object::Kind::pipeWrite, pipe, 0, true}, name + " write"));
    return ends;
}

Result<UniqueHandle> FakeProcesses::duplicateInheritable(Handle source) {
    core_.record("DuplicateHandle " + core_.describe(source));
    if (auto code = core_.fault("DuplicateHandle")) return Failure{systemError(*code)};
    std::unique_lock lock(mutex_);
    auto it = objects_.find(source);
    if (it == objects_.end()) return Failure{invalidHandle(lock)};
    // The copy shares the source's PipeState, and the source keeps its own inheritable flag. The
    // pipe then has one more end to close: a duplicated write end takes writers from 1 to 2, and
    // the stream goes on until both are closed.
    Object copy = it->second;
    copy.inheritable = true;
    if (copy.pipe && copy.kind == Object::Kind::pipeWrite) ++copy.pipe->writers;
    if (copy.pipe && copy.kind == Object::Kind::pipeRead) ++copy.pipe->readers;
    return UniqueHandle(addObject(std::move(copy), core_.describe(source) + " (inheritable duplicate)"));
}

Result<UniqueHandle> FakeProcesses::openNullDevice(bool forWriting) {
    core_.record(forWriting ? "CreateFileW NUL for writing" : "CreateFileW NUL for reading");
    if (auto code = core_.fault("CreateFileW")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    // Not inheritable, so createProcess refuses this handle until duplicateInheritable has made a
    // copy that is.
    return UniqueHandle(
        addObject({Object::Kind::nullDevice, nullptr, 0, false}, forWriting ? "NUL for writing" : "NUL for reading"));
}

Result<ProcessApi::Created> FakeProcesses::createProcess(const Creation& creation) {
    core_.record("CreateProcessW " + fromUtf16(creation.applicationName));
    if (auto code = core_.fault("CreateProcessW")) return Failure{systemError(*code)};
    std::unique_lock lock(mutex_);
    ChildScript childScript;
    // The script is used up from here on, even if createFailure or the handle check below refuses
    // the call. An injected fault returns earlier and leaves it queued for the next child.
    if (!scripts_.empty()) {
        childScript = std::move(scripts_.front());
        scripts_.pop_front();
    }
    if (childScript.createFailure) {
        lock.unlock();
        return Failure{systemError(*childScript.createFailure)};
    }
    // With a handle list only the listed handles are inherited, and each must
    // be open and inheritable; a standard handle outside the list would reach
    // the child as a meaningless value.
    const auto inheritable = [&](Handle handle) {
        auto it = objects_.find(handle);
        return it != objects_.end() && it->second.inheritable;
    };
    const auto listed = [&](Handle handle) {
        return std::find(creation.inheritedHandles.begin(), creation.inheritedHandles.end(), handle) !=
               creation.inheritedHandles.end();
    };
    // An empty handle list passes all_of but fails the listed checks, so all three standard
    // handles must be given and listed.
    const bool valid = std::all_of(creation.inheritedHandles.begin(), creation.inheritedHandles.end(), inheritable) &&
                       listed(creation.stdInput) && listed(creation.stdOutput) && listed(creation.stdError);
    if (!valid) {
        lock.unlock();
        return Failure{systemError(kInvalidParameter)};
    }

    ChildState child;
    child.script = std::move(childScript);
    child.info.processId = nextProcessId_;
    // Process ids run 1000, 1004, 1008 and so on.
    nextProcessId_ += 4;
    child.info.creation = creation;
    // The handles are kept as text from the moment of the call, so closing them later does not
    // change the record.
    child.info.stdInput = core_.describe(creation.stdInput);
    child.info.stdOutput = core_.describe(creation.stdOutput);
    child.info.stdError = core_.describe(creation.stdError);
    for (Handle handle : creation.inheritedHandles) child.info.inherited.push_back(core_.describe(handle));
    // The child gets write ends of its own, which outlast the parent's. With a pipe from
    // createPipe writers is 1, an inheritable duplicate makes it 2 and the child 3; the parent
    // closing both leaves 1, and the child's exit brings 0. The at call finds its entry because
    // the check above passed only handles in objects_.
    const auto childCopy = [&](Handle handle) -> std::shared_ptr<PipeState> {
        const Object& object = objects_.at(handle);
        if (object.kind != Object::Kind::pipeWrite) return nullptr;
        ++object.pipe->writers;
        return object.pipe;
    };
    child.stdOutput = childCopy(creation.stdOutput);
    child.stdError = childCopy(creation.stdError);
    // Set before the script runs, because a child that exits at once reads it in exitLocked.
    child.outputHeld = child.script.outputOutlivesChild;

    child.info.suspended = (creation.creationFlags & kCreateSuspended) != 0;

    const std::uint32_t pid = child.info.processId;
    // The script must run on the map's entry, since the local child has been moved from.
    // References into a std::map stay good as more children are added.
    ChildState& made = children_.emplace(pid, std::move(child)).first->second;
    order_.push_back(pid);
    if (made.info.suspended) {
        // The child counts as made although its script has not run, so waitForChild has to be
        // woken here; runScriptLocked does its own waking.
        changed_.notify_all();
    } else {
        runScriptLocked(made);
    }

    Created created;
    created.process = UniqueHandle(addObject({Object::Kind::process, nullptr, pid, false}, "process " + std::to_string(pid)));
    // Only a suspended child gets a thread handle, the one resumeThread needs to start its script.
    if (made.info.suspended)
        created.thread = UniqueHandle(addObject({Object::Kind::thread, nullptr, pid, false}, "thread " + std::to_string(pid)));
    created.processId = pid;
    return created;
}

Result<std::uint32_t> FakeProcesses::waitForSingleObject(Handle handle, std::uint32_t milliseconds) {
    core_.record("WaitForSingleObject " + core_.describe(handle));
    if (auto code = core_.fault("WaitForSingleObject")) return Failure{systemError(*code)};
    std::unique_lock lock(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end() || it->second.kind != Object::Kind::process) return Failure{invalidHandle(lock)};
    // The wait below releases the lock, but this reference stays good: children_ never loses an
    // entry, even when another thread closes the handle meanwhile.
    const FakeChild& child = children_.at(it->second.processId).info;
    // The fake has no clock: a finite wait on a running child times out at once.
    if (milliseconds != kInfinite && child.running) return kWaitTimeout;
    // A finite wait gets here only for an exited child and returns at once. An infinite one blocks
    // until another thread ends the child.
    changed_.wait(lock, [&] { return !child.running; });
    return kWaitObject0;
}

Result<std::uint32_t> FakeProcesses::getExitCodeProcess(Handle process) {
    core_.record("GetExitCodeProcess " + core_.describe(process));
    if (auto code = core_.fault("GetExitCodeProcess")) return Failure{systemError(*code)};
    std::unique_lock lock(mutex_);
    auto it = objects_.find(process);
    if (it == objects_.end() || it->second.kind != Object::Kind::process) return Failure{invalidHandle(lock)};
    // A child without an exit code, a suspended one included, answers 259, as Windows does for a
    // running process.
    return children_.at(it->second.processId).info.exitCode.value_or(kStillActive);
}

Result<std::size_t> FakeProcesses::readFile(Handle file, std::span<std::byte> buffer) {
    // Asked before the wait, so an injected fault fails the read at once even on an empty pipe.
    if (auto code = core_.fault("ReadFile")) return Failure{systemError(*code)};
    std::unique_lock lock(mutex_);
    auto it = objects_.find(file);
    if (it == objects_.end() || it->second.kind != Object::Kind::pipeRead) return Failure{invalidHandle(lock)};
    // Keep the pipe alive even if another thread closes this handle meanwhile.
    const std::shared_ptr<PipeState> pipe = it->second.pipe;
    // Chunks come before the end of the stream: with writers at 0, what is still queued is read
    // first, and broken pipe follows once the queue is empty.
    changed_.wait(lock, [&] { return !pipe->chunks.empty() || pipe->writers == 0; });
    if (pipe->chunks.empty()) {
        lock.unlock();
        return Failure{systemError(code::brokenPipe)};
    }
    // A read takes what one write left in the pipe, at most the buffer.
    std::string& chunk = pipe->chunks.front();
    // With a buffer of 2, a chunk "hello" is read as "he", "ll" and "o". The last read stays short
    // even if another chunk is waiting.
    const std::size_t count = std::min(chunk.size(), buffer.size());
    // An empty buffer or chunk may have no address to give memcpy.
    if (count > 0) std::memcpy(buffer.data(), chunk.data(), count);
    chunk.erase(0, count);
    if (chunk.empty()) pipe->chunks.pop_front();
    return count;
}

std::uint32_t FakeProcesses::closeHandle(Handle handle) {
    core_.record("CloseHandle " + core_.describe(handle));
    // The core's answer decides: a handle it does not know stops here, before any pipe count
    // changes.
    if (!core_.closeHandle(handle)) return code::invalidHandle;
    std::lock_guard lock(mutex_);
    auto it = objects_.find(handle);
    // A handle the core knew but this class did not make has nothing more to undo.
    if (it == objects_.end()) return code::success;
    // Taking off the last writer ends the stream for readers, and taking off the last reader makes
    // later writes fail.
    if (it->second.pipe && it->second.kind == Object::Kind::pipeWrite) --it->second.pipe->writers;
    if (it->second.pipe && it->second.kind == Object::Kind::pipeRead) --it->second.pipe->readers;
    // A job has one handle here: its close is the last one.
    if (it->second.kind == Object::Kind::job && (jobs_[it->second.job].limitFlags & kJobLimitKillOnJobClose) != 0)
        endJobLocked(jobs_[it->second.job], 0);
    // Closing a process or thread handle drops only this entry; the child stays in children_ and
    // goes on running.
    objects_.erase(it);
    changed_.notify_all();
    return code::success;
}

Status FakeProcesses::resumeThread(Handle thread) {
    core_.record("ResumeThread " + core_.describe(thread));
    if (auto code = core_.fault("ResumeThread")) return Failure{systemError(*code)};
    std::unique_lock lock(mutex_);
    const Object* object = objectLocked(thread, Object::Kind::thread);
    if (object == nullptr) return Failure{invalidHandle(lock)};
    ChildState& child = children_.at(object->processId);
    // A second resume finds the flag cleared and succeeds without running the script again.
    if (child.info.suspended) {
        child.info.suspended = false;
        runScriptLocked(child);
    }
    return {};
}

Status FakeProcesses::terminateProcess(Handle process, std::uint32_t exitCode) {
    core_.record("TerminateProcess " + core_.describe(process) + " " + std::to_string(exitCode));
    if (auto code = core_.fault("TerminateProcess")) return Failure{systemError(*code)};
    std::unique_lock lock(mutex_);
    const Object* object = objectLocked(process, Object::Kind::process);
    if (object == nullptr) return Failure{invalidHandle(lock)};
    ChildState& child = children_.at(object->processId);
    // Terminating an exited child succeeds and leaves its exit code alone. Output held by a
    // grandchild stays open here, unlike in terminateJobObject.
    if (child.info.running) exitLocked(child, exitCode);
    return {};
}

Result<UniqueHandle> FakeProcesses::createJobObject() {
    core_.record("CreateJobObjectW");
    if (auto code = core_.fault("CreateJobObjectW")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    jobs_.emplace_back();
    // Objects keep an index because jobs_ may move its elements as it grows. Names count from 1,
    // so index 0 is "job 1".
    const std::size_t index = jobs_.size() - 1;
    return UniqueHandle(addObject({Object::Kind::job, nullptr, 0, false, index}, "job " + std::to_string(index + 1)));
}

Status FakeProcesses::setJobLimits(Handle job, std::uint32_t limitFlags) {
    core_.record("SetInformationJobObject " + core_.describe(job));
    if (auto code = core_.fault("SetInformationJobObject")) return Failure{systemError(*code)};
    std::unique_lock lock(mutex_);
    const Object* object = objectLocked(job, Object::Kind::job);
    if (object == nullptr) return Failure{invalidHandle(lock)};
    // The flags replace the earlier ones and are not merged with them.
    jobs_[object->job].limitFlags = limitFlags;
    return {};
}

Status FakeProcesses::assignProcessToJobObject(Handle job, Handle process) {
    core_.record("AssignProcessToJobObject " + core_.describe(job) + " " + core_.describe(process));
    if (auto code = core_.fault("AssignProcessToJobObject")) return Failure{systemError(*code)};
    std::unique_lock lock(mutex_);
    const Object* jobObject = objectLocked(job, Object::Kind::job);
    const Object* processObject = objectLocked(process, Object::Kind::process);
    if (jobObject == nullptr || processObject == nullptr) return Failure{invalidHandle(lock)};
    // The job keeps the pid, not the handle, so it still reaches the child after the process
    // handle is closed.
    jobs_[jobObject->job].processIds.push_back(processObject->processId);
    return {};
}

Result<std::uint32_t> FakeProcesses::activeProcesses(Handle job) {
    core_.record("QueryInformationJobObject " + core_.describe(job));
    if (auto code = core_.fault("QueryInformationJobObject")) return Failure{systemError(*code)};
    std::unique_lock lock(mutex_);
    const Object* object = objectLocked(job, Object::Kind::job);
    if (object == nullptr) return Failure{invalidHandle(lock)};
    // A child still running, and the grandchild that holds its output, each
    // count as a process of the job.
    std::uint32_t active = 0;
    for (const std::uint32_t pid : jobs_[object->job].processIds) {
        const ChildState& child = children_.at(pid);
        // A running child with held output counts as 2, as 1 once it has exited, and as 0 after
        // releaseOutput.
        active += (child.info.running ? 1 : 0) + (child.outputHeld ? 1 : 0);
    }
    return active;
}

Status FakeProcesses::terminateJobObject(Handle job, std::uint32_t exitCode) {
    core_.record("TerminateJobObject " + core_.describe(job) + " " + std::to_string(exitCode));
    if (auto code = core_.fault("TerminateJobObject")) return Failure{systemError(*code)};
    std::unique_lock lock(mutex_);
    const Object* object = objectLocked(job, Object::Kind::job);
    if (object == nullptr) return Failure{invalidHandle(lock)};
    FakeJob& terminated = jobs_[object->job];
    // These two fields record this call only; a job ended by closing its handle leaves them unset.
    terminated.terminated = true;
    terminated.terminationCode = exitCode;
    endJobLocked(terminated, exitCode);
    return {};
}

}  // namespace zelto::win::fake
