// The event log sink over either half of the boundary: the same cases run
// against the fake natively and against the real registry and event log under
// Wine, so the fake cannot drift from what Windows stores and accepts. Under
// Wine the reported events show on the debug channels; the script beside this
// file reads them back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/utf.h"
#include "internal/runtime/logging/eventlog/eventlog_windows.h"

#ifdef _WIN32
#include "internal/platform/windows/real/real_windows_test.h"
#else
#include "internal/platform/windows/fake/fake_windows_test.h"
#endif

namespace zelto::eventlog {
namespace {

#ifdef _WIN32
// Keys made here stay in the test prefix; each run uses a source of its own.
using EitherHalfTest = win::real::RealWindowsTest;
#else
class EitherHalfTest : public win::fake::FakeWindowsTest {
protected:
    void SetUp() override { fake.registry.addKey(win::fromUtf16(kApplicationKey)); }
};
#endif

constexpr std::uint32_t kKeyQueryValue = 0x1;
constexpr std::uint32_t kKeyAllAccess = 0xF003F;

std::string freshSource() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return "ZeltoTest" + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

std::u16string sourceKey(std::string_view source) {
    return std::u16string(kApplicationKey) + u"\\" + win::toUtf16(source);
}

struct Stored {
    std::uint32_t status;
    std::uint32_t type;
    std::vector<std::byte> data;
};

Stored query(std::string_view source, std::u16string_view name) {
    auto key = win::api().registry->openKey(win::localMachineKey(), sourceKey(source), 0, kKeyQueryValue);
    if (!key) return {0xFFFFFFFF, 0, {}};
    std::array<std::byte, 256> buffer{};
    const auto result = win::api().registry->queryValue(key->get(), std::u16string(name), buffer);
    return {result.status, result.type, {buffer.begin(), buffer.begin() + (result.status == 0 ? result.size : 0)}};
}

std::vector<std::byte> le(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

TEST_F(EitherHalfTest, MissingSourceIsRegisteredOnceWithItsThreeValues) {
    const std::string source = freshSource();
    ASSERT_FALSE(isEventSourceRegistered(source));
    auto log = openEventLogWindows(source);
    ASSERT_TRUE(log.ok()) << log.error().text();
    EXPECT_TRUE(isEventSourceRegistered(source));

    const Stored customSource = query(source, u"CustomSource");
    EXPECT_EQ(customSource.status, 0u);
    EXPECT_EQ(customSource.type, 4u);
    EXPECT_EQ(customSource.data, le({1, 0, 0, 0}));
    const Stored messageFile = query(source, u"EventMessageFile");
    EXPECT_EQ(messageFile.status, 0u);
    EXPECT_EQ(messageFile.type, 2u);
    std::vector<std::byte> expected;
    for (char16_t unit : std::u16string_view(u"%SystemRoot%\\System32\\EventCreate.exe\0", 38)) {
        expected.push_back(static_cast<std::byte>(unit & 0xFF));
        expected.push_back(static_cast<std::byte>(unit >> 8));
    }
    EXPECT_EQ(messageFile.data, expected);
    const Stored typesSupported = query(source, u"TypesSupported");
    EXPECT_EQ(typesSupported.status, 0u);
    EXPECT_EQ(typesSupported.type, 4u);
    EXPECT_EQ(typesSupported.data, le({7, 0, 0, 0}));
    const Status closed = (*log)->Close();
    EXPECT_TRUE(closed.ok()) << closed.error().text();
}

TEST_F(EitherHalfTest, KeyMadeByHandWithoutValuesCountsAsRegistered) {
    const std::string source = freshSource();
    {
        auto created = win::api().registry->createKey(win::localMachineKey(), sourceKey(source), 0, kKeyAllAccess);
        ASSERT_TRUE(created.ok()) << created.error().text();
        EXPECT_EQ(created->disposition, 1u);
    }
    auto log = openEventLogWindows(source);
    ASSERT_TRUE(log.ok()) << log.error().text();
    for (const auto name : {u"CustomSource", u"EventMessageFile", u"TypesSupported"})
        EXPECT_EQ(query(source, name).status, 2u) << "a value was added";  // ERROR_FILE_NOT_FOUND
    const Status closed = (*log)->Close();
    EXPECT_TRUE(closed.ok()) << closed.error().text();
}

// The Wine script expects exactly these entries, in this order.
TEST_F(EitherHalfTest, ReportsReachTheEventLogAndANulIsRefused) {
    auto log = openEventLogWindows(freshSource());
    ASSERT_TRUE(log.ok()) << log.error().text();
    const EventLog& sink = **log;
    // A braced list is evaluated from left to right: the reports keep their order.
    int index = 0;
    for (const Status& reported : {sink.Info(0, "sink info id 0"),
                                   sink.Warning(4294967295u, "sink warning id 4294967295"),
                                   sink.Error(1, "sink error with line break\r\n"), sink.Info(1, ""),
                                   sink.Info(1, "sink invalid \xff utf-8 \xc3\xbc")}) {
        EXPECT_TRUE(reported.ok()) << "report " << index << ": " << reported.error().text();
        ++index;
    }
    const auto nul = sink.Error(1, std::string("sink nul \0 byte", 15));
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error().text(), "invalid argument");
    const Status closed = (*log)->Close();
    EXPECT_TRUE(closed.ok()) << closed.error().text();
}

}  // namespace
}  // namespace zelto::eventlog
