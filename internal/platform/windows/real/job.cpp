// Job object wrappers: CreateJobObjectW, SetInformationJobObject,
// AssignProcessToJobObject, QueryInformationJobObject, TerminateJobObject.
// Forwarding only: which limits a job gets and when it ends its processes is
// decided above the boundary.
#include "internal/platform/windows/real/real_windows.h"
#include "internal/platform/windows/real/win32.h"
#include "internal/platform/windows/system_error.h"

namespace zelto::win::real {
namespace {

// Wraps the job object calls that group processes so they can be limited, counted and ended
// together. A job is created first, given its limits, and then processes are assigned to it; the
// creator owns the job through a UniqueHandle while the other calls borrow it. Each failure is
// read through lastError() straight after the failing call, before another call can overwrite the
// thread's error code.
Error lastError() { return systemError(GetLastError()); }

class Jobs final : public JobApi {
public:
    Result<UniqueHandle> createJobObject() override {
        const HANDLE job = CreateJobObjectW(nullptr, nullptr);
        if (job == nullptr) return Failure{lastError()};
        return UniqueHandle(job);
    }

    // The structure is zeroed and only the flags are filled in, so this suits limits that are
    // flags alone, such as JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE. A limit that needs a number beside
    // its flag would be set with 0.
    Status setJobLimits(Handle job, std::uint32_t limitFlags) override {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = limitFlags;
        if (!SetInformationJobObject(native(job), JobObjectExtendedLimitInformation, &limits, sizeof(limits)))
            return Failure{lastError()};
        return {};
    }

    Status assignProcessToJobObject(Handle job, Handle process) override {
        if (!AssignProcessToJobObject(native(job), native(process))) return Failure{lastError()};
        return {};
    }

    // Counts the processes still running in the job, so 0 means that all assigned so far have
    // ended.
    Result<std::uint32_t> activeProcesses(Handle job) override {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!QueryInformationJobObject(native(job), JobObjectBasicAccountingInformation, &accounting,
                                       sizeof(accounting), nullptr))
            return Failure{lastError()};
        return std::uint32_t{accounting.ActiveProcesses};
    }

    Status terminateJobObject(Handle job, std::uint32_t exitCode) override {
        if (!TerminateJobObject(native(job), exitCode)) return Failure{lastError()};
        return {};
    }
};

}  // namespace

JobApi& jobs() {
    static Jobs& instance = *new Jobs;
    return instance;
}

}  // namespace zelto::win::real
