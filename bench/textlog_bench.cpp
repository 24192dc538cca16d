// Cost of one host log record: time, zone, line and one write into a sink
// that keeps nothing, with the heap allocations per record counted through
// textlog_bench_allocations.cpp. Figures only; no assertions.
#include <benchmark/benchmark.h>

#include <string_view>

#include "internal/runtime/logging/textlog/text_logger.h"

// Heap allocations so far, from the replaced allocation functions.
long long allocationCount();

namespace {

using namespace zelto;
using namespace zelto::textlog;

class NullSink final : public OutputSink {
public:
    WriteResult Write(std::string_view bytes) override {
        benchmark::DoNotOptimize(bytes.data());
        return {bytes.size(), std::nullopt};
    }
};

// Central European rules, so that every record takes the daylight-saving
// path of the zone arithmetic.
LocalZone& berlin() {
    static LocalZone zone(ZoneRules::fromWindows(
        {-60, {0, 10, 0, 5, 3, 0, 0, 0}, 0, {0, 3, 0, 5, 2, 0, 0, 0}, -60}));
    return zone;
}

struct Fixture {
    NullSink sink;
    TextLogger logger{sink, Level::Info, [] { return std::chrono::system_clock::now(); }, berlin()};
    const Error exitError = Error::wrap("failed to wait for process: %w", Error("The handle is invalid.", 6));

    void startingProgram() {
        logger.log(Level::Info, "starting program",
                   {textAttr("command", R"("C:\Program Files\Vorlund\App\app.exe" --port 8080)")});
    }
    void serviceExitedWithError() {
        logger.log(Level::Error, "service exited with error", {errorAttr("err", &exitError), intAttr("exit_code", 1)});
    }
};

void reportAllocations(benchmark::State& state, long long before, double recordsPerIteration) {
    state.counters["allocs_per_record"] = benchmark::Counter(
        static_cast<double>(allocationCount() - before) / recordsPerIteration, benchmark::Counter::kAvgIterations);
}

void BM_StartingProgram(benchmark::State& state) {
    Fixture f;
    const long long before = allocationCount();
    for (auto _ : state) f.startingProgram();
    reportAllocations(state, before, 1);
}
BENCHMARK(BM_StartingProgram);

void BM_ServiceExitedWithError(benchmark::State& state) {
    Fixture f;
    const long long before = allocationCount();
    for (auto _ : state) f.serviceExitedWithError();
    reportAllocations(state, before, 1);
}
BENCHMARK(BM_ServiceExitedWithError);

void BM_BelowMinimum(benchmark::State& state) {
    Fixture f;
    const long long before = allocationCount();
    for (auto _ : state) f.logger.log(Level::Debug, "not written", {intAttr("n", 1)});
    reportAllocations(state, before, 1);
}
BENCHMARK(BM_BelowMinimum);

// A fixed count of both typical records, for bench/textlog_instructions.sh:
// callgrind divides the instructions spent inside log by 2 x this count.
constexpr benchmark::IterationCount kFixedIterations = 10000;
void BM_TypicalPairFixed(benchmark::State& state) {
    Fixture f;
    const long long before = allocationCount();
    for (auto _ : state) {
        f.startingProgram();
        f.serviceExitedWithError();
    }
    reportAllocations(state, before, 2);
}
BENCHMARK(BM_TypicalPairFixed)->Iterations(kFixedIterations);

}  // namespace
