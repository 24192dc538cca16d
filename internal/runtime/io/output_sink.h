// The output sink: a byte-stream writer. The event log writer is the only real
// one; the host logger and the child's stdout and stderr all write to it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "internal/platform/windows/result.h"

namespace zelto {

struct WriteResult {
    std::size_t count = 0;
    std::optional<Error> error;  // none on success
};

class OutputSink {
public:
    virtual ~OutputSink() = default;
    // Takes a run of bytes; returns how many were taken and an error.
    virtual WriteResult Write(std::string_view bytes) = 0;
};

}  // namespace zelto
