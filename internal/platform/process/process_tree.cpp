// The child's process-tree job: its limits, and the end of its leftovers.
#include "internal/platform/process/process_tree.h"

#include <utility>

#include "internal/platform/windows/api.h"

namespace zelto::process {
namespace {

// Creates the job that contains a child's processes and, once the child has ended, counts and
// terminates what is left in it.
constexpr std::uint32_t kJobLimitBreakawayOk = 0x800;
constexpr std::uint32_t kJobLimitKillOnJobClose = 0x2000;

}  // namespace

Result<win::UniqueHandle> makeProcessTreeJob() {
    auto job = win::api().jobs->createJobObject();
    if (!job) return Failure{Error::wrap("CreateJobObjectW: %w", job.error())};
    // On failure the handle still belongs to the local result, so the half-configured job closes
    // on return.
    if (Status limited = win::api().jobs->setJobLimits(job->get(), kJobLimitKillOnJobClose | kJobLimitBreakawayOk);
        !limited)
        return Failure{Error::wrap("SetInformationJobObject: %w", limited.error())};
    return std::move(*job);
}

std::optional<ContainmentNotice> endLeftovers(win::Handle job) {
    auto active = win::api().jobs->activeProcesses(job);
    if (active && *active == 0) return std::nullopt;
    // An unreadable count is reported as 0 with its error, and termination goes ahead. If that
    // fails too, its error replaces the count's.
    ContainmentNotice notice{.kind = ContainmentNotice::Kind::leftoversEnded, .processes = active ? *active : 0};
    if (!active) notice.failure = Error::wrap("QueryInformationJobObject: %w", active.error());
    if (Status ended = win::api().jobs->terminateJobObject(job, kEndedByHost); !ended)
        notice.failure = Error::wrap("TerminateJobObject: %w", ended.error());
    return notice;
}

}  // namespace zelto::process
