// Throughput of the event log writer on 32 KiB chunks (the drain's largest
// read) into a sink that does nothing, beside memcpy of the same bytes.
// Figures only; nothing here asserts.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "internal/cmd/zelto-service/writer_windows.h"

namespace {

constexpr std::size_t kChunkBytes = 32768;

class NullEventLog final : public zelto::eventlog::EventLog {
public:
    zelto::Status Close() override { return {}; }
    zelto::Status Error(std::uint32_t, std::string_view message) const override { return take(message); }
    zelto::Status Info(std::uint32_t, std::string_view message) const override { return take(message); }
    zelto::Status Warning(std::uint32_t, std::string_view message) const override { return take(message); }

private:
    static zelto::Status take(std::string_view message) {
        benchmark::DoNotOptimize(message.data());
        return {};
    }
};

// Log lines as a child writes them, without markers, so every search runs
// over the whole chunk.
std::string chunkOf(std::string_view line) {
    std::string chunk;
    for (int n = 0; chunk.size() < kChunkBytes; ++n) {
        chunk += line;
        chunk += std::to_string(n);
        chunk += '\n';
    }
    chunk.resize(kChunkBytes);
    return chunk;
}

const std::string& asciiChunk() {
    static const std::string chunk =
        chunkOf("2026-01-15T10:00:00.123Z INFO handled request path=/api/v1/items status=200 duration_ms=12 seq=");
    return chunk;
}

const std::string& mixedChunk() {
    static const std::string chunk = chunkOf(
        "2026-01-15T10:00:00.123Z INFO Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln \xe2\x80\x94 "
        "\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xae\xe5\xa4\xa9\xe6\xb0\x97 \xf0\x9f\x98\x80 status=200 seq=");
    return chunk;
}

// Output without line feeds (a progress bar redrawn with CR): every split
// looks back over the whole entry for a line feed.
const std::string& noLineFeedChunk() {
    static const std::string chunk = [] {
        std::string text = chunkOf("\rprogress 42% ");
        for (char& c : text)
            if (c == '\n') c = ' ';
        return text;
    }();
    return chunk;
}

void writeChunks(benchmark::State& state, const std::string& chunk) {
    zelto::host::writer out(std::make_unique<NullEventLog>());
    for (auto _ : state) {
        const zelto::WriteResult result = out.Write(chunk);
        benchmark::DoNotOptimize(result.count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(chunk.size()));
}

void copyChunks(benchmark::State& state, const std::string& chunk) {
    std::string target(chunk.size(), '\0');
    for (auto _ : state) {
        std::memcpy(target.data(), chunk.data(), chunk.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(chunk.size()));
}

void BM_WriteAscii(benchmark::State& state) { writeChunks(state, asciiChunk()); }
void BM_WriteMixedUtf8(benchmark::State& state) { writeChunks(state, mixedChunk()); }
void BM_WriteAsciiNoLineFeed(benchmark::State& state) { writeChunks(state, noLineFeedChunk()); }
void BM_MemcpyAscii(benchmark::State& state) { copyChunks(state, asciiChunk()); }
void BM_MemcpyMixedUtf8(benchmark::State& state) { copyChunks(state, mixedChunk()); }

BENCHMARK(BM_MemcpyAscii);
BENCHMARK(BM_WriteAscii);
BENCHMARK(BM_WriteAsciiNoLineFeed);
BENCHMARK(BM_MemcpyMixedUtf8);
BENCHMARK(BM_WriteMixedUtf8);

}  // namespace
