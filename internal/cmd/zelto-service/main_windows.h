// Start-up of the host: builds the writer, the logger, the console and the
// configuration in a fixed order, then hands the service to the dispatcher.
// Portable: Windows is reached through the boundary, so every exit code of
// start-up is proven against the fake.
#pragma once

#include <memory>
#include <optional>

#include "internal/cmd/zelto-service/child_output.h"
#include "internal/cmd/zelto-service/line_hold.h"
#include "internal/cmd/zelto-service/service_windows.h"
#include "internal/cmd/zelto-service/writer_windows.h"
#include "internal/runtime/logging/textlog/text_logger.h"

namespace zelto::host {

// What start-up opens and must keep until the process ends. The caller
// provides the storage so that the real entry can leave it alive through the
// end of the process: the event source is released by the end of the
// process, never by a close, and after a failed status report the dispatcher
// returns while the supervisor still logs through the logger and reads the
// handler's configuration.
struct HostParts {
    std::optional<writer> eventLogWriter;
    // With OutputLineWait: the child's lines made whole, over eventLogWriter.
    std::optional<lineHold> childLines;
    // The child's one sink for both streams, over childLines when it is
    // there, else over eventLogWriter.
    std::optional<childOutputDecoder> childOutput;
    std::unique_ptr<textlog::TextLogger> logger;  // a logger holds a mutex: it cannot move
    std::optional<zeltoService> handler;
};

// Runs the host as the service "Zelto" and gives the process exit code: 0
// after a stop through the SCM, 1 for every start-up failure. When the child
// ends on its own the supervisor ends the process and this never returns.
int startUp(HostParts& parts);

}  // namespace zelto::host
