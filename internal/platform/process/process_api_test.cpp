// The process boundary, written once and run against both halves: natively
// against the fake, and under Wine against the real one with the test child.
// A child writes through an inherited pipe; the reader gets its bytes, then
// the end of the stream once the child and every duplicate have closed it.
#include <gtest/gtest.h>

#include <array>

#include "internal/platform/process/process_test_support.h"
#include "internal/platform/windows/api.h"
#include "internal/platform/windows/utf.h"

#ifdef ZELTO_REAL_HALF
#include "internal/platform/windows/real/real_windows.h"
#else
#include "internal/platform/windows/fake/fake_windows_test.h"
#endif

namespace zelto::win {
namespace {

#ifdef ZELTO_REAL_HALF
class ProcessApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = api();
        install(real::windows());
    }
    void TearDown() override { install(previous_); }
    // The real child writes "hello" and a line feed.
    void describeChild(ProcessApi::Creation& creation) {
        const std::string child = process::testing::testChild();
        creation.applicationName = toUtf16(child);
        creation.commandLine = toUtf16("\"" + child + "\" out hello");
    }

private:
    WindowsApi previous_;
};
#else
class ProcessApiTest : public fake::FakeWindowsTest {
protected:
    void describeChild(ProcessApi::Creation& creation) {
        creation.applicationName = u"C:\\child.exe";
        fake.processes.script({.output = {"hello\n"}});
    }
};
#endif

TEST_F(ProcessApiTest, PipeCarriesTheChildsOutputThenEndsWithBrokenPipe) {
    ProcessApi& process = *api().process;
    auto pipe = process.createPipe();
    ASSERT_TRUE(pipe.ok()) << pipe.error().text();
    auto nul = process.openNullDevice(false);
    ASSERT_TRUE(nul.ok()) << nul.error().text();

    ProcessApi::Creation creation;
    describeChild(creation);
    creation.environmentBlock = std::u16string(u"SYSTEMROOT=C:\\windows\0\0", 24);
    creation.creationFlags = 0x80600;
    std::optional<Result<ProcessApi::Created>> created;
    {
        auto in = process.duplicateInheritable(nul->get());
        auto out = process.duplicateInheritable(pipe->write.get());
        auto err = process.duplicateInheritable(pipe->write.get());
        ASSERT_TRUE(in.ok()) << in.error().text();
        ASSERT_TRUE(out.ok()) << out.error().text();
        ASSERT_TRUE(err.ok()) << err.error().text();
        creation.stdInput = in->get();
        creation.stdOutput = out->get();
        creation.stdError = err->get();
        creation.inheritedHandles = {in->get(), out->get(), err->get()};
        created = process.createProcess(creation);
    }
    pipe->write.reset();
    ASSERT_TRUE(created->ok()) << created->error().text();

    std::string received;
    std::array<std::byte, 64> buffer;
    for (;;) {
        auto count = process.readFile(pipe->read.get(), buffer);
        if (!count) {
            EXPECT_TRUE(count.error().is(code::brokenPipe)) << count.error().text();
            break;
        }
        received.append(reinterpret_cast<const char*>(buffer.data()), *count);
    }
    EXPECT_EQ(received, "hello\n");

    const Handle child = (*created)->process.get();
    auto waited = process.waitForSingleObject(child, 0xFFFFFFFF);
    ASSERT_TRUE(waited.ok()) << waited.error().text();
    EXPECT_EQ(*waited, 0u);
    auto exitCode = process.getExitCodeProcess(child);
    ASSERT_TRUE(exitCode.ok()) << exitCode.error().text();
    EXPECT_EQ(*exitCode, 0u);
}

}  // namespace
}  // namespace zelto::win
