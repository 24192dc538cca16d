// The job object that holds the child's process tree: it ends every process
// in it when the host ends, however the host ends, and it ends what the child
// left behind once the child has ended. Portable: Windows only through the
// boundary.
#pragma once

#include <cstdint>
#include <optional>

#include "internal/platform/windows/handles.h"
#include "internal/platform/windows/result.h"

namespace zelto::process {

// The exit code of a process that the launcher ends: a leftover of the
// child's job, or a child that outlived the stop's time limit. It is the code
// taskkill /f gives.
inline constexpr std::uint32_t kEndedByHost = 1;

// What the launcher did to keep the child's process tree in bounds, told as
// it happens so that the supervisor can log it in its place.
struct ContainmentNotice {
    enum class Kind {
        jobRefused,      // the system refused the job: the child runs without one
        stopTimedOut,    // the child outlived the stop's time limit and was ended
        leftoversEnded,  // the child has ended; what it left in its job was ended
    };
    Kind kind;
    std::uint32_t processes = 0;  // leftoversEnded: how many processes were ended
    // jobRefused: why; otherwise the failure to end what had to be ended.
    std::optional<Error> failure = std::nullopt;
};

// A new job whose last handle's close ends every process in it (only the end
// of the host closes it while processes are in it), and which lets a process
// started with CREATE_BREAKAWAY_FROM_JOB leave it. Its handle is never
// inherited. The error names the refused call.
Result<win::UniqueHandle> makeProcessTreeJob();

// Ends whatever is still running in the job: nothing when it is empty, else
// the notice with the number of processes ended or the failure. A count that
// cannot be read still ends them, since a leftover can hold the child's
// output pipe and with it the end of the run.
std::optional<ContainmentNotice> endLeftovers(win::Handle job);

}  // namespace zelto::process
