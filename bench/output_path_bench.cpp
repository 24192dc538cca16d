// The host's work for one read of the child's output, the whole way from the
// drain's look at the read's end to the UTF-16 text handed to ReportEventW:
// the decoder's check, the writer's types and cuts, the sink's conversion.
// ReportEventW is a call that keeps nothing. Text as a child logs it, in
// ASCII, in Russian (two-byte characters) and in Chinese (three-byte ones).
// Figures only; bench/output_instructions.sh counts its instructions.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "internal/cmd/zelto-service/child_output.h"
#include "internal/cmd/zelto-service/writer_windows.h"
#include "internal/platform/process/utf8_carry.h"
#include "internal/platform/windows/api.h"
#include "internal/runtime/logging/eventlog/eventlog_windows.h"

namespace {

constexpr std::size_t kReadBytes = 32768;

class NullEventLogApi final : public zelto::win::EventLogApi {
public:
    zelto::Result<zelto::win::Handle> registerEventSource(const std::u16string&) override {
        return zelto::win::Handle(this);
    }
    zelto::Status reportEvent(zelto::win::Handle, std::uint16_t, std::uint16_t, std::uint32_t,
                              std::span<const std::u16string> strings) override {
        benchmark::DoNotOptimize(strings.front().data());
        return {};
    }
    zelto::Status deregisterEventSource(zelto::win::Handle) override { return {}; }
};

// The console of a Western Windows: an OEM page without lead bytes. Asking
// it for its page is a round trip to the console under Windows, which no
// instruction count here shows: the reads count the questions instead.
class WesternConsole final : public zelto::win::ConsoleApi {
public:
    zelto::Status allocConsole() override { return {}; }
    zelto::Status generateConsoleCtrlEvent(std::uint32_t, std::uint32_t) override { return {}; }
    std::uint32_t getConsoleOutputCP() override {
        ++pageQuestions;
        return 437;
    }
    bool isValidCodePage(std::uint32_t) override { return true; }
    zelto::Result<std::u16string> multiByteToWideChar(std::uint32_t, std::string_view bytes) override {
        return std::u16string(bytes.begin(), bytes.end());
    }
    bool isDBCSLeadByteEx(std::uint32_t, unsigned char) override { return false; }
    std::int64_t pageQuestions = 0;
};

// Lines without a marker, so that every search runs over the whole read, cut
// at the read's size wherever that falls, as a child's writes are.
std::string readOf(std::string_view words) {
    std::string read;
    for (unsigned n = 0; read.size() < kReadBytes; ++n) {
        read += "2026-01-15T10:00:00.123Z INFO ";
        read += words;
        read += std::to_string(n);
        read += '\n';
    }
    read.resize(kReadBytes);
    return read;
}

const std::string kAscii = readOf("handled request path=/api/v1/items status=200 duration_ms=12 seq=");
const std::string kTwoByte = readOf(
    "\u0437\u0430\u043f\u0440\u043e\u0441 \u043e\u0431\u0440\u0430\u0431\u043e\u0442\u0430\u043d "
    "\u043f\u0443\u0442\u044c=/\u0442\u043e\u0432\u0430\u0440\u044b \u0441\u0442\u0430\u0442\u0443\u0441=200 "
    "\u043d\u043e\u043c\u0435\u0440=");
const std::string kThreeByte = readOf(
    "\u8bf7\u6c42\u5df2\u5904\u7406 \u8def\u5f84=/\u5546\u54c1 \u72b6\u6001=200 \u8017\u65f6=12 \u5e8f\u53f7=");

// One read as the drain passes it: the end held back when it cuts a
// character, the rest written.
[[gnu::noinline]] void passRead(zelto::OutputSink& decoder, std::string_view read) {
    std::size_t tail = zelto::process::incompleteUtf8Tail(read);
    if (tail == 0) tail = decoder.incompleteCharacterTail(read);
    const zelto::WriteResult written = decoder.Write(read.substr(0, read.size() - tail));
    benchmark::DoNotOptimize(written.count);
}

void passReads(benchmark::State& state, const std::string& read) {
    NullEventLogApi eventLogApi;
    WesternConsole console;
    const zelto::win::WindowsApi previous = zelto::win::api();
    zelto::win::install({.eventLog = &eventLogApi, .console = &console});
    {
        auto source = eventLogApi.registerEventSource(u"Zelto");
        zelto::host::writer out(std::make_unique<zelto::eventlog::realEventLog>(
            zelto::eventlog::UniqueEventSource(*source)));
        zelto::host::childOutputDecoder decoder(out, std::nullopt);
        for (auto _ : state) passRead(decoder, read);
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(read.size()));
        state.counters["console_calls_per_read"] =
            benchmark::Counter(static_cast<double>(console.pageQuestions), benchmark::Counter::kAvgIterations);
    }
    zelto::win::install(previous);
}

void BM_ReadAscii(benchmark::State& state) { passReads(state, kAscii); }
void BM_ReadTwoByteUtf8(benchmark::State& state) { passReads(state, kTwoByte); }
void BM_ReadThreeByteUtf8(benchmark::State& state) { passReads(state, kThreeByte); }

BENCHMARK(BM_ReadAscii);
BENCHMARK(BM_ReadTwoByteUtf8);
BENCHMARK(BM_ReadThreeByteUtf8);
// A fixed count for callgrind, whose figure is per read.
BENCHMARK(BM_ReadAscii)->Name("Fixed/Ascii")->Iterations(100);
BENCHMARK(BM_ReadTwoByteUtf8)->Name("Fixed/TwoByteUtf8")->Iterations(100);
BENCHMARK(BM_ReadThreeByteUtf8)->Name("Fixed/ThreeByteUtf8")->Iterations(100);

}  // namespace
