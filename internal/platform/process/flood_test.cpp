// The flood: a child that writes as fast as it can, in lines with and without
// the event-type words, single writes over the drain's 32 KiB, NUL bytes and
// bytes that are not UTF-8. Every byte must reach the sink in order and no
// write of the child may fail. Natively the fake's child floods the pipe; the
// Windows build runs the real launcher and the test child for ten seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>

#include "internal/platform/process/child_command.h"
#include "internal/platform/process/testchild/flood_stream.h"

#ifdef ZELTO_REAL_HALF
#include "internal/platform/process/process_test_support.h"
#include "internal/platform/windows/real/real_windows_test.h"
#else
#include "internal/platform/windows/fake/fake_windows_test.h"
#endif

namespace zelto::process {
namespace {

// Checks each write against the flood stream; called by the drain alone, and
// read only after run() has joined the drain.
class CountingSink final : public OutputSink {
public:
    WriteResult Write(std::string_view bytes) override {
        verifier.take(bytes);
        largestWrite = std::max(largestWrite, bytes.size());
        return {bytes.size(), std::nullopt};
    }
    flood::Verifier verifier;
    std::size_t largestWrite = 0;
};

ChildCommand floodCommand(std::string path, std::vector<std::string> args, CountingSink& sink) {
    ChildCommand command = makeChildCommand(std::move(path), std::move(args), StopSignal());
    command.stdoutSink = &sink;
    command.stderrSink = &sink;
    command.creationFlags = kCreateNewProcessGroup;
    return command;
}

// Enough records for every kind to come round many times.
constexpr std::uint64_t kFakeRecords = 1500;

#ifdef ZELTO_REAL_HALF

using FloodWindowsTest = win::real::RealWindowsTest;

TEST_F(FloodWindowsTest, EveryByteOfTenSecondsOfFloodReachesTheSinkInOrder) {
    CountingSink sink;
    ChildCommand command = floodCommand(testing::testChild(), {"flood", "10"}, sink);

    const Status result = run(command);

    // Exit code 3 would mean the child saw a failed or short write.
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(exitStatus(command), 0u);
    EXPECT_EQ(sink.verifier.verdict(), "");
    EXPECT_GE(sink.verifier.records(), 8u) << "not every kind of record was written";
    EXPECT_LE(sink.largestWrite, 32768u);
    std::printf("flood: %llu records, %llu bytes\n", static_cast<unsigned long long>(sink.verifier.records()),
                static_cast<unsigned long long>(sink.verifier.bytes()));
}

#else

using FloodTest = win::fake::FakeWindowsTest;

TEST_F(FloodTest, EveryByteReachesTheSinkInOrderAndNoWriteOfTheChildFails) {
    fake.environment.set(u"SYSTEMROOT", u"C:\\Windows");
    fake.processes.script({.waitForRelease = true});
    CountingSink sink;
    ChildCommand command = floodCommand(R"(C:\app\flood.exe)", {}, sink);
    auto running = std::async(std::launch::async, [&] { return run(command); });
    const std::uint32_t child = fake.processes.waitForChild().processId;

    flood::Stream stream;
    std::uint64_t failedWrites = 0;
    for (std::uint64_t i = 0; i < kFakeRecords; ++i)
        if (!fake.processes.write(child, std::string(stream.next()), i % 3 == 0)) ++failedWrites;
    if (!fake.processes.write(child, flood::trailer(stream.records()))) ++failedWrites;
    fake.processes.release(child, 0);
    const Status result = running.get();

    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(failedWrites, 0u);
    EXPECT_EQ(sink.verifier.verdict(), "");
    EXPECT_EQ(sink.verifier.records(), kFakeRecords);
    EXPECT_LE(sink.largestWrite, 32768u);
}

TEST_F(FloodTest, VerifierCatchesALostByteAReorderAndAMissingTrailer) {
    // The flood test is only as good as its verifier: feed it damaged floods.
    flood::Stream stream;
    std::string whole;
    for (int i = 0; i < 16; ++i) whole += stream.next();
    const std::string end = flood::trailer(16);
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string reordered = whole;
    std::swap(reordered[10], reordered[11]);
    const Case cases[] = {
        {"lost byte", whole.substr(0, 500) + whole.substr(501) + end},
        {"reordered", reordered + end},
        {"no trailer", whole},
        {"wrong count", whole + flood::trailer(15)},
        {"cut record", whole.substr(0, whole.size() - 1) + end},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        flood::Verifier verifier;
        for (std::size_t at = 0; at < c.bytes.size(); at += 32768) verifier.take(std::string_view(c.bytes).substr(at, 32768));
        EXPECT_NE(verifier.verdict(), "");
    }
    flood::Verifier intact;
    intact.take(whole + end);
    EXPECT_EQ(intact.verdict(), "");
}

#endif

}  // namespace
}  // namespace zelto::process
