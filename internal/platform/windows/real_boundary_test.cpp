// Boundary behaviours checked once and run on both halves: the fake Windows
// and the real Win32 half under Wine. A difference between the two is a fake
// that drifted from Windows. Windows-only (it links the real half); nothing
// here may include <windows.h> or name a Win32 function.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/fake/fake_windows.h"
#include "internal/platform/windows/real/real_windows.h"
#include "internal/platform/windows/security_descriptor.h"
#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::win {
namespace {

// Runs one set of checks against two implementations of the Windows boundary and expects the same
// answers from both. The fixture builds a half for each test, the body reaches it through api(),
// and the teardown then asks the half about leaks. Registry tests work under keys with random
// names, because the real registry is shared and outlives the run. Service tests open a probe
// service that must already exist. Refusals are checked beside successes, mostly by repeating a
// call through a handle that lacks one right.
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;
constexpr std::uint32_t kRegDword = 4;
constexpr std::uint32_t kRegMultiSz = 7;
constexpr std::uint32_t kOptionVolatile = 1;  // REG_OPTION_VOLATILE: gone when the session ends
constexpr std::uint32_t kKeyRead = 0x20019;
// This is the read mask plus 0x2 and 0x4, the second being kKeyCreateSubKey. It does not contain
// 0x40000, which the DACL test relies on for its refusal.
constexpr std::uint32_t kKeyReadWrite = 0x2001F;
constexpr std::uint32_t kKeyCreateSubKey = 0x0004;

// A service that is never started, only configured: CTest's fixture creates
// it in Wine's SCM before the run and deletes it after.
constexpr char16_t kProbeService[] = u"ZeltoBoundaryProbe";

// The fake half: an empty in-memory Windows with HKLM\Software present, as on
// every Windows, and the probe service. Its teardown proves no handle leaked.
struct FakeHalf {
    static constexpr const char* name = "fake";
    // Owned by the half, so every test starts with a new fake and sees no keys or handles of an
    // earlier one.
    fake::FakeWindows windows;
    FakeHalf() {
        windows.registry.addKey("Software");
        windows.serviceControl.addService(fromUtf16(kProbeService));
    }
    void checkNothingLeaked() const {
        EXPECT_THAT(windows.core.openHandles(), ::testing::IsEmpty()) << "handles leaked";
        EXPECT_THAT(windows.core.badCloses(), ::testing::IsEmpty());
    }
};

// The real half, installed for the life of one test.
struct RealHalf {
    static constexpr const char* name = "real";
    // This initializer runs before the constructor body, so it holds the API that was in place
    // before install(). The destructor puts that one back.
    WindowsApi previous = api();
    RealHalf() { install(real::windows()); }
    ~RealHalf() { install(previous); }
    // A copy would have its own destructor and would restore the previous API while the first
    // object is still in use.
    RealHalf(const RealHalf&) = delete;
    RealHalf& operator=(const RealHalf&) = delete;
    // Windows keeps its handle table to itself; leaks are the fake's to catch.
    void checkNothingLeaked() const {}
};

// GoogleTest builds a new fixture for each test, so the half is constructed before the body starts
// and destroyed after TearDown.
template <class Half>
class BoundaryTest : public ::testing::Test {
protected:
    // Runs after the test body has returned, when the handles held by its locals have been
    // released, and while the half is still alive. A check at the end of a body would count those
    // handles as leaks.
    void TearDown() override { half.checkNothingLeaked(); }
    Half half;
};

// GoogleTest calls GetName for each type, so results read BoundaryTest/fake and BoundaryTest/real
// instead of ending in an index.
struct HalfNames {
    template <class Half>
    static std::string GetName(int) {
        return Half::name;
    }
};

using Halves = ::testing::Types<FakeHalf, RealHalf>;
TYPED_TEST_SUITE(BoundaryTest, Halves, HalfNames);

// The units of a literal, embedded NULs included, its own terminator not.
template <std::size_t N>
std::u16string unitsOf(const char16_t (&literal)[N]) {
    // The count is passed because a constructor taking only the pointer would stop at the first
    // NUL. For u"old\0" N is 5 and the result has 4 units: three letters and the written NUL,
    // which is part of the stored registry data.
    return std::u16string(literal, N - 1);
}

// Copies the units in memory order, two bytes each, so u"old\0" from unitsOf becomes 8 bytes.
std::vector<std::byte> bytesOf(std::u16string_view units) {
    std::vector<std::byte> data(units.size() * sizeof(char16_t));
    std::memcpy(data.data(), units.data(), data.size());
    return data;
}

// Gives the lowest byte first, as Windows stores a REG_DWORD: 0xDEADBEEF becomes EF BE AD DE.
std::vector<std::byte> bytesOf(std::uint32_t value) {
    std::vector<std::byte> data(sizeof value);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
    return data;
}

// A key no earlier run left behind: the real registry outlives the test, so
// each run works in a fresh volatile key of its own.
std::u16string freshKeyName() {
    std::random_device device;
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    // The random number fills the upper 32 bits and the clock is mixed in by XOR, so a repeat of
    // one source alone does not repeat the name.
    const auto unique = (std::uint64_t{device()} << 32) ^ static_cast<std::uint64_t>(ticks);
    // The name has two levels, so createKey also has to make the parent when it is missing.
    return toUtf16("ZeltoBoundaryTest\\run-" + std::to_string(unique));
}

// The handle to Software is closed on return, while the new key's handle stays usable without it.
// Calling this twice with one name opens the existing key the second time, which the disposition
// reports.
Result<RegistryApi::CreatedKey> createUnderSoftware(const std::u16string& name) {
    auto software = api().registry->openKey(localMachineKey(), u"Software", 0, kKeyRead | kKeyCreateSubKey);
    if (!software) return Failure{software.error()};
    return api().registry->createKey(software->get(), name, kOptionVolatile, kKeyReadWrite);
}

TYPED_TEST(BoundaryTest, RegistryValuesRoundTripWithTheirTypesAndSizes) {
    const std::u16string name = freshKeyName();
    auto created = createUnderSoftware(name);
    ASSERT_TRUE(created.ok()) << created.error().text();
    // Windows reports 1 for a key it created and 2 for one it opened. The first expectation holds
    // only because the name is new.
    EXPECT_EQ(created->disposition, 1u) << "new key";
    auto again = createUnderSoftware(name);
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(again->disposition, 2u) << "existing key";

    struct Case {
        const char16_t* name;
        std::uint32_t type;
        std::vector<std::byte> data;
    };
    // The data is treated as plain bytes, whatever the type says. The Arguments list has an empty
    // string in its middle: 15 units, so 30 bytes, must come back, although a reader that stops at
    // the first empty string would lose "two words".
    const Case cases[] = {
        {u"", kRegSz, bytesOf(unitsOf(u"C:\\Program Files\\Gr\u00fc\u00dfe\\app.exe\0"))},
        {u"Arguments", kRegMultiSz, bytesOf(unitsOf(u"-v\0\0two words\0\0"))},
        {u"Count", kRegDword, bytesOf(0xDEADBEEFu)},
        // Read back as stored: RegQueryValueExW expands nothing.
        {u"Expandable", kRegExpandSz, bytesOf(unitsOf(u"%ProgramFiles%\\app.exe\0"))},
        {u"Environment", kRegMultiSz, {}},
    };
    for (const auto& c : cases) {
        const Status stored = api().registry->setValue(created->key.get(), c.name, c.type, c.data);
        ASSERT_TRUE(stored.ok()) << stored.error().text();
    }

    // Reads go through a second handle that has read access only, so the values are looked up by
    // path and not through the handle that wrote them.
    auto reading = api().registry->openKey(localMachineKey(), u"Software\\" + name, 0, kKeyRead);
    ASSERT_TRUE(reading.ok()) << reading.error().text();
    for (const auto& c : cases) {
        SCOPED_TRACE(fromUtf16(c.name));
        std::vector<std::byte> buffer(512);
        const auto query = api().registry->queryValue(reading->get(), c.name, buffer);
        EXPECT_EQ(query.status, code::success);
        EXPECT_EQ(query.type, c.type);
        // This stops the test on a wrong size, because the resize below trusts it. Trimming the
        // 512-byte buffer to the reported size lets the whole vectors be compared.
        ASSERT_EQ(query.size, c.data.size());
        buffer.resize(query.size);
        EXPECT_EQ(buffer, c.data);
    }
}

TYPED_TEST(BoundaryTest, TooSmallBufferReportsMoreDataWithTheNeededSize) {
    const std::u16string name = freshKeyName();
    auto created = createUnderSoftware(name);
    ASSERT_TRUE(created.ok()) << created.error().text();
    // 99 letters and one NUL are 100 units, or 200 bytes, well over the 64-byte buffer below. The
    // reported size must be the full 200, so that a caller can allocate that much and ask again.
    std::u16string longText(99, u'x');
    longText.push_back(u'\0');
    const Status stored = api().registry->setValue(created->key.get(), u"Environment", kRegMultiSz, bytesOf(longText));
    ASSERT_TRUE(stored.ok()) << stored.error().text();

    std::vector<std::byte> buffer(64);
    const auto query = api().registry->queryValue(created->key.get(), u"Environment", buffer);
    EXPECT_EQ(query.status, code::moreData);
    EXPECT_EQ(query.size, 200u);

    // A value that does not exist has a status of its own, so callers can tell it from one that is
    // merely too long for the buffer.
    const auto missing = api().registry->queryValue(created->key.get(), u"Missing", buffer);
    EXPECT_EQ(missing.status, code::fileNotFound);
}

TYPED_TEST(BoundaryTest, KeysAreCountedAndDeletedAsWindowsDoes) {
    const std::u16string name = freshKeyName();
    auto created = createUnderSoftware(name);
    ASSERT_TRUE(created.ok()) << created.error().text();
    const Status stored = api().registry->setValue(created->key.get(), u"Shared", kRegDword, bytesOf(1u));
    ASSERT_TRUE(stored.ok()) << stored.error().text();
    auto child = createUnderSoftware(name + u"\\Child");
    ASSERT_TRUE(child.ok()) << child.error().text();
    // Windows keeps a deleted key until its last handle is closed, so this handle and the parent's
    // are released before the deletions below.
    child->key.reset();

    // Passing no buffer is a success that gives the size, unlike a buffer that is too small, which
    // gives moreData.
    const auto size = api().registry->queryValue(created->key.get(), u"Shared", {});
    EXPECT_EQ(size.status, code::success) << "no buffer asks for the size";
    EXPECT_EQ(size.size, 4u);
    const auto counts = api().registry->queryInfoKey(created->key.get());
    ASSERT_TRUE(counts.ok()) << counts.error().text();
    EXPECT_EQ(counts->subKeys, 1u);
    EXPECT_EQ(counts->values, 1u);
    created->key.reset();

    const std::u16string path = u"Software\\" + name;
    constexpr std::uint32_t kView64 = 0x100;
    // The order of the next steps matters. deleteKey must refuse while Child exists, deleteTree
    // then removes Child, and the same deleteKey call succeeds once nothing is left below the key.
    const Status refused = api().registry->deleteKey(localMachineKey(), path, kView64);
    ASSERT_FALSE(refused.ok()) << "a key with a subkey";
    EXPECT_EQ(refused.error().code(), code::accessDenied) << refused.error().text();
    const Status tree = api().registry->deleteTree(localMachineKey(), path + u"\\Child");
    ASSERT_TRUE(tree.ok()) << tree.error().text();
    // The second attempt must find nothing, which shows that deleteTree removed the named key
    // itself and not just its contents.
    const Status again = api().registry->deleteTree(localMachineKey(), path + u"\\Child");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code(), code::fileNotFound) << again.error().text();
    const Status deleted = api().registry->deleteKey(localMachineKey(), path, kView64);
    ASSERT_TRUE(deleted.ok()) << deleted.error().text();
    auto gone = api().registry->openKey(localMachineKey(), path, 0, kKeyRead);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().code(), code::fileNotFound) << gone.error().text();
}

// A copy with subkeys cannot live below a volatile key (Windows refuses a
// stable child there), so this tree is stable and deleted at the end.
TYPED_TEST(BoundaryTest, ATreeIsCopiedWithItsTypesAndSubkeysOverWhatIsThere) {
    // Stable keys outlive the session, so a random suffix keeps this tree apart from one of
    // another run.
    const std::u16string path = u"Software\\ZeltoBoundaryCopy-" + toUtf16(std::to_string(std::random_device{}()));
    constexpr std::uint32_t kStable = 0;
    auto source = api().registry->createKey(localMachineKey(), path + u"\\Source", kStable, kKeyReadWrite);
    ASSERT_TRUE(source.ok()) << source.error().text();
    auto child = api().registry->createKey(localMachineKey(), path + u"\\Source\\Child", kStable, kKeyReadWrite);
    ASSERT_TRUE(child.ok()) << child.error().text();
    auto destination = api().registry->createKey(localMachineKey(), path + u"\\Destination", kStable, kKeyReadWrite);
    ASSERT_TRUE(destination.ok()) << destination.error().text();
    const auto program = bytesOf(unitsOf(u"%ProgramFiles%\\app.exe\0"));
    const auto list = bytesOf(unitsOf(u"a\0\0b\0\0"));
    // The tuples must all deduce to one type for the braced list to compile; the literals decay to
    // const char16_t*. Arguments exists on both sides with different types, and Kept only in the
    // destination, so the copy has to replace the first and leave the second alone.
    for (const auto& [key, name, type, data] :
         {std::tuple{source->key.get(), u"", kRegExpandSz, program}, std::tuple{source->key.get(), u"Arguments", kRegMultiSz, list},
          std::tuple{child->key.get(), u"Deep", kRegDword, bytesOf(7u)},
          std::tuple{destination->key.get(), u"Arguments", kRegSz, bytesOf(unitsOf(u"old\0"))},
          std::tuple{destination->key.get(), u"Kept", kRegDword, bytesOf(1u)}}) {
        const Status stored = api().registry->setValue(key, name, type, data);
        ASSERT_TRUE(stored.ok()) << stored.error().text();
    }
    child->key.reset();

    const Status copied = api().registry->copyTree(source->key.get(), u"", destination->key.get());
    ASSERT_TRUE(copied.ok()) << copied.error().text();
    // A source subkey that does not exist is an error, and the reads below also show that this
    // failed call left the earlier copy intact.
    const Status missing = api().registry->copyTree(source->key.get(), u"Missing", destination->key.get());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), code::fileNotFound) << missing.error().text();

    // The buffer is cut to the reported size, or to nothing when the query fails, so a missing
    // value cannot match the expected bytes.
    const auto read = [](Handle key, const char16_t* name) {
        std::vector<std::byte> buffer(256);
        const auto query = api().registry->queryValue(key, name, buffer);
        buffer.resize(query.status == code::success ? query.size : 0);
        return std::pair(query.type, buffer);
    };
    EXPECT_EQ(read(destination->key.get(), u""), std::pair(kRegExpandSz, program));
    EXPECT_EQ(read(destination->key.get(), u"Arguments"), std::pair(kRegMultiSz, list)) << "overwritten";
    EXPECT_EQ(read(destination->key.get(), u"Kept"), std::pair(kRegDword, bytesOf(1u)));
    auto copiedChild = api().registry->openKey(localMachineKey(), path + u"\\Destination\\Child", 0, kKeyRead);
    ASSERT_TRUE(copiedChild.ok()) << copiedChild.error().text();
    EXPECT_EQ(read(copiedChild->get(), u"Deep"), std::pair(kRegDword, bytesOf(7u)));

    // All handles into the tree are closed before it is deleted; the source's child was released
    // before the copy.
    copiedChild->reset();
    source->key.reset();
    destination->key.reset();
    const Status deleted = api().registry->deleteTree(localMachineKey(), path);
    ASSERT_TRUE(deleted.ok()) << deleted.error().text();
}

TYPED_TEST(BoundaryTest, OpeningAMissingKeyFailsWithFileNotFoundAndItsText) {
    // The name is generated but no key is made for it, so the open must fail. The text is compared
    // as well as the code.
    auto missing = api().registry->openKey(localMachineKey(), u"Software\\" + freshKeyName(), 0, kKeyRead);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), code::fileNotFound);
    EXPECT_EQ(missing.error().text(), "File not found.");
}

TYPED_TEST(BoundaryTest, SystemMessagesForKnownAndUnknownCodes) {
    struct Case {
        std::uint32_t code;
        const char* text;
    };
    // Codes without a system message fall back to the decimal number: 0x12345 is 74565. The last
    // case has its top bit set and must print as unsigned 3221225477, not as a negative number.
    const Case cases[] = {
        {code::fileNotFound, "File not found."},
        {code::accessDenied, "Access denied."},
        {code::failedServiceControllerConnect, "Service controller connect failed."},
        {0x12345, "winapi error #74565"},
        {0xC0000005, "winapi error #3221225477"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(systemMessage(c.code), c.text);
    }
}

// Wine keeps no failure actions (it reports success and stores nothing, and
// cannot read them back), so under Wine this shows that the structure is
// accepted; what the service holds afterwards is the fake's, checked by the
// installer tool's tests.
TYPED_TEST(BoundaryTest, FailureActionsAreSetAndDeletedThroughAHandleWithTheRights) {
    constexpr std::uint32_t kManagerConnect = 0x1;
    constexpr std::uint32_t kChangeConfig = 0x2, kQueryStatus = 0x4, kStart = 0x10;
    constexpr std::uint32_t kRestart = 1;  // SC_ACTION_RESTART
    auto manager = api().serviceControl->openSCManager(kManagerConnect);
    ASSERT_TRUE(manager.ok()) << manager.error().text();
    // Windows asks for the start right as well as the change right when the actions include a
    // restart, so both are requested here.
    auto service = api().serviceControl->openService(manager->get(), kProbeService, kChangeConfig | kStart);
    ASSERT_TRUE(service.ok()) << service.error().text();

    // The reset period is in seconds, so 86400 is one day, while the delays are in milliseconds:
    // 5, 10 and 60 seconds. Windows repeats the last action for further failures.
    const ServiceControlApi::FailureActions restarts{
        .dwResetPeriod = 86400,
        .lpRebootMsg = u"",
        .lpCommand = u"",
        .lpsaActions = std::vector<ServiceControlApi::ScAction>{{kRestart, 5000}, {kRestart, 10000}, {kRestart, 60000}},
    };
    const Status set = api().serviceControl->changeServiceConfig2(service->get(), restarts);
    EXPECT_TRUE(set.ok()) << set.error().text();
    // The action list is present but empty. Win32 deletes the actions when the count is 0 and the
    // array pointer is not null; a null pointer would leave them as they are.
    const ServiceControlApi::FailureActions none{.dwResetPeriod = 0,
                                                 .lpRebootMsg = std::nullopt,
                                                 .lpCommand = std::nullopt,
                                                 .lpsaActions = std::vector<ServiceControlApi::ScAction>{}};
    const Status deleted = api().serviceControl->changeServiceConfig2(service->get(), none);
    EXPECT_TRUE(deleted.ok()) << deleted.error().text();

    auto readOnly = api().serviceControl->openService(manager->get(), kProbeService, kQueryStatus);
    ASSERT_TRUE(readOnly.ok()) << readOnly.error().text();
    // The structure is the one accepted above, so the refusal can come only from the missing
    // rights of this handle.
    const Status refused = api().serviceControl->changeServiceConfig2(readOnly->get(), restarts);
    ASSERT_FALSE(refused.ok()) << "changed without SERVICE_CHANGE_CONFIG";
    EXPECT_EQ(refused.error().code(), code::accessDenied) << refused.error().text();
}

TYPED_TEST(BoundaryTest, CodePagesDecodeAsWindowsDoes) {
    EXPECT_TRUE(api().console->isValidCodePage(437));
    EXPECT_TRUE(api().console->isValidCodePage(1252));
    EXPECT_FALSE(api().console->isValidCodePage(12345));

    struct Case {
        std::uint32_t codePage;
        std::string bytes;
        std::u16string units;
    };
    // Pages 437 and 1252 spell the same word with different bytes: 0x81 and 0xE1 against 0xFC and
    // 0xDF. The literals are split before the "e" because a hex escape would otherwise take that
    // letter as another digit. The case with an embedded NUL gives its length, so all three units
    // must come back.
    const Case cases[] = {
        {437, "Gr\x81\xE1" "e\r\n", u"Gr\u00fc\u00dfe\r\n"},
        {1252, "Gr\xFC\xDF" "e \x80", u"Gr\u00fc\u00dfe \u20ac"},
        // CP_ACP: the ANSI page, 1252 in the prefix (and the fake) as on a
        // US or Western European Windows.
        {0, "\xFC\x80", u"\u00fc\u20ac"},
        {1252, std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {1252, "", u""},
        {932, "\x83\x47\x83\x89\x81\x5B: \x83\x74\x83\x40\x83\x43\x83\x8B",
         u"\u30a8\u30e9\u30fc: \u30d5\u30a1\u30a4\u30eb"},
        {936, "\xB4\xED\xCE\xF3\xA3\xBA\xCE\xC4\xBC\xFE", u"\u9519\u8bef\uff1a\u6587\u4ef6"},
        // Cut after a lead byte, the rest starts on a trail byte and gives
        // other characters, without any error: why the drain holds a lead back.
        {932, "\x47\x83\x89", u"G\u30e9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes) + " in " + std::to_string(c.codePage));
        auto units = api().console->multiByteToWideChar(c.codePage, c.bytes);
        ASSERT_TRUE(units.ok()) << units.error().text();
        EXPECT_EQ(*units, c.units);
    }

    // An unknown page fails with invalidParameter, whereas bytes that a known page cannot decode
    // fail with noUnicodeTranslation, as checked below.
    auto unknown = api().console->multiByteToWideChar(12345, "x");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().code(), code::invalidParameter) << unknown.error().text();

    for (const std::uint32_t codePage : {932u, 936u}) {
        SCOPED_TRACE(codePage);
        EXPECT_TRUE(api().console->isValidCodePage(codePage));
        // Both strings end in a lead byte. The whole input is refused, and the "ab" before it is
        // not returned, so a caller must hold the last byte back and decode it together with the
        // next one.
        auto cut = api().console->multiByteToWideChar(codePage, codePage == 932 ? "ab\x83" : "ab\xB4");
        ASSERT_FALSE(cut.ok()) << "a lead byte without its trail byte was decoded";
        EXPECT_EQ(cut.error().code(), code::noUnicodeTranslation) << cut.error().text();
    }
}

TYPED_TEST(BoundaryTest, LeadBytesOfDoubleBytePages) {
    struct Case {
        std::uint32_t codePage;
        unsigned char byte;
        bool lead;
    };
    // The bytes sit on the edges of the lead ranges. Page 932 has 0x81 to 0x9F and 0xE0 to 0xFC,
    // with single-byte characters at 0xA1 to 0xDF between them; page 936 has 0x81 to 0xFE.
    // Single-byte pages and the unknown page 12345 answer false, so false does not show that a
    // page is valid.
    const Case cases[] = {
        {932, 0x83, true},  {932, 0x81, true},  {932, 0x9F, true},  {932, 0xE0, true},  {932, 0xFC, true},
        {932, 0x47, false}, {932, 0x80, false}, {932, 0xA1, false}, {932, 0xDF, false}, {932, 0xFD, false},
        {936, 0xB4, true},  {936, 0x81, true},  {936, 0xFE, true},  {936, 0x80, false}, {936, 0xFF, false},
        {936, 0x41, false}, {1252, 0x83, false}, {437, 0xB4, false}, {12345, 0x83, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.codePage) + " byte " + std::to_string(c.byte));
        EXPECT_EQ(api().console->isDBCSLeadByteEx(c.codePage, c.byte), c.lead);
    }
}

// The DACL the installer gives its key comes back entry by entry, protected,
// and a key opened without WRITE_DAC cannot change it.
TYPED_TEST(BoundaryTest, AKeysDaclIsSetAndReadBackWithItsProtection) {
    constexpr std::uint32_t kWriteDac = 0x40000;
    const std::u16string name = freshKeyName();
    auto created = createUnderSoftware(name);
    ASSERT_TRUE(created.ok()) << created.error().text();
    // The first field is the protection flag, which keeps entries of the parent key from being
    // inherited. The system and administrators entries carry full access; the third gives a
    // service's own SID 0x20019, the same mask as kKeyRead.
    const Dacl dacl{true,
                    {{security::kAccessAllowed, security::kContainerInherit, 0xF003F, "S-1-5-18"},
                     {security::kAccessAllowed, security::kContainerInherit, 0xF003F, "S-1-5-32-544"},
                     {security::kAccessAllowed, security::kContainerInherit, 0x20019,
                      "S-1-5-80-3108842616-3591337868-2859743529-3109146958-1792700635"}}};
    const auto descriptor = encodeDacl(dacl);
    ASSERT_TRUE(descriptor.ok()) << descriptor.error().text();

    // This handle was opened for reading and writing values, which does not include the right to
    // change the DACL.
    const Status refused = api().registry->setKeySecurity(created->key.get(), security::kDaclInformation, *descriptor);
    ASSERT_FALSE(refused.ok()) << "set without WRITE_DAC";
    EXPECT_EQ(refused.error().code(), code::accessDenied) << refused.error().text();

    // kKeyRead already contains 0x20000, the right to read the descriptor, so this one handle
    // serves both the set and the read below.
    auto writable = api().registry->openKey(localMachineKey(), u"Software\\" + name, 0, kKeyRead | kWriteDac);
    ASSERT_TRUE(writable.ok()) << writable.error().text();
    const Status set = api().registry->setKeySecurity(writable->get(), security::kDaclInformation, *descriptor);
    ASSERT_TRUE(set.ok()) << set.error().text();
    const auto read = api().registry->getKeySecurity(writable->get(), security::kDaclInformation);
    ASSERT_TRUE(read.ok()) << read.error().text();
    // The entries are compared after decoding, because Windows may lay out the returned descriptor
    // differently from the bytes it was given.
    const auto decoded = decodeDacl(*read);
    ASSERT_TRUE(decoded.ok()) << decoded.error().text();
    EXPECT_EQ(decoded->isProtected, true);
    EXPECT_EQ(decoded->entries, dacl.entries);
}

// Both halves take the account through a handle with SERVICE_CHANGE_CONFIG,
// and refuse it without.
TYPED_TEST(BoundaryTest, TheAccountAndSidTypeAreSetThroughAHandleWithTheRight) {
    constexpr std::uint32_t kManagerConnect = 0x1, kChangeConfig = 0x2, kQueryStatus = 0x4;
    auto manager = api().serviceControl->openSCManager(kManagerConnect);
    ASSERT_TRUE(manager.ok()) << manager.error().text();
    // Changing the account needs no start right, unlike the restart actions in the earlier service
    // test.
    auto service = api().serviceControl->openService(manager->get(), kProbeService, kChangeConfig);
    ASSERT_TRUE(service.ok()) << service.error().text();
    const Status account = api().serviceControl->changeServiceAccount(service->get(), u"LocalSystem", u"");
    EXPECT_TRUE(account.ok()) << account.error().text();
    // Wine 8's SCM knows no SID types and answers ERROR_INVALID_LEVEL
    // (measured); Windows and the fake keep it.
    const Status sidType = api().serviceControl->changeServiceSidType(service->get(), 1);
    // Only error 124 is accepted here; another failure code still fails the test.
    if (!sidType.ok()) {
        EXPECT_EQ(sidType.error().code(), 124u) << sidType.error().text();
    }

    auto readOnly = api().serviceControl->openService(manager->get(), kProbeService, kQueryStatus);
    ASSERT_TRUE(readOnly.ok()) << readOnly.error().text();
    // Repeats the accepted call through a handle that can only query, so the access right is the
    // one thing that differs.
    const Status refused = api().serviceControl->changeServiceAccount(readOnly->get(), u"LocalSystem", u"");
    ASSERT_FALSE(refused.ok()) << "changed without SERVICE_CHANGE_CONFIG";
    EXPECT_EQ(refused.error().code(), code::accessDenied) << refused.error().text();
}

}  // namespace
}  // namespace zelto::win
