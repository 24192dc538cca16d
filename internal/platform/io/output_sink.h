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
    // Write for a run the caller has found to be valid UTF-8 of `utf16Units`
    // UTF-16 units (win::utf16LengthIfValid): a sink that needs that count
    // takes it instead of checking and counting the run once more.
    virtual WriteResult WriteValidUtf8(std::string_view bytes, std::size_t /*utf16Units*/) { return Write(bytes); }
    // How many bytes at the end of a read, about to be written, begin a
    // character by a rule of this sink's own that the next read may
    // complete: the drain of the child's output holds them back and puts
    // them in front of that read, beside its own UTF-8 rule; it holds at most
    // three. None by default.
    virtual std::size_t incompleteCharacterTail(std::string_view /*bytes*/) { return 0; }
    // Writes out what this sink holds back for a later write: the drain calls
    // it at the end of the stream and the launcher at a stop. Returns the
    // failure of that write, or one a write made on the sink's own time
    // failed with. Nothing is held by default.
    virtual Status flush() { return {}; }
};

}  // namespace zelto
