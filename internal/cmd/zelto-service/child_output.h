// The sink the child writes to: its output on the way to the event log
// writer, with lines that are not UTF-8 decoded from the code page console
// programs write in. Only the child's output passes here, never the host's
// own records. Windows only through the boundary.
#pragma once

#include <bitset>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "internal/platform/io/output_sink.h"

namespace zelto::host {

class childOutputDecoder final : public OutputSink {
public:
    // `out` is not owned and must outlive the decoder. `codePage`, when set,
    // decodes in place of the console's output code page.
    childOutputDecoder(OutputSink& out, std::optional<std::uint32_t> codePage) : out_(out), codePage_(codePage) {}

    // A run that is valid UTF-8 goes to `out` as it is, uncopied. Otherwise
    // each line (up to and including a line feed, or the rest of the run)
    // that is not valid UTF-8 is decoded with the configured page, else with
    // GetConsoleOutputCP() as it is at this write (0, which Wine 8 answers
    // without a display, means CP_ACP to MultiByteToWideChar, as it did to
    // the child); a line that page cannot decode stays as it is, so each of
    // its invalid bytes becomes U+FFFD later. The run goes on in one write.
    // Returns the run's length, or count 0 and the failure of `out`. Keeps
    // no state between writes.
    WriteResult Write(std::string_view bytes) override;

    // 1 when the last line of a read goes to a double-byte page (932, 936,
    // 949, 950...) and ends in a lead byte without its trail byte, else 0:
    // decoded alone, the part before the cut would be refused and the part
    // after it would start on a trail byte and become wrong characters. The
    // page is the one Write would use now. The read's start is taken as a
    // character boundary, as the drain keeps it.
    std::size_t incompleteCharacterTail(std::string_view bytes) override;

    // What `out` holds back goes out.
    Status flush() override { return out_.flush(); }

private:
    // The lead bytes of the page last asked about, asked of Windows once per
    // page; only bytes from 0x80 up can be lead bytes.
    struct LeadBytes {
        std::optional<std::uint32_t> codePage;
        std::bitset<128> fromHigh;
    };
    std::bitset<128> leadBytesFromHigh(std::uint32_t codePage);

    OutputSink& out_;
    std::optional<std::uint32_t> codePage_;
    std::mutex leadBytesMutex_;
    LeadBytes leadBytes_;
};

}  // namespace zelto::host
