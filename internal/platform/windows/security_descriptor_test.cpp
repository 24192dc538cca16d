// Security descriptors in their binary form: SIDs byte for byte as Windows
// lays them out, DACLs through a round trip, and malformed descriptors
// refused rather than read past their end. The real RegSetKeySecurity and
// RegGetKeySecurity take and give the same bytes (real_boundary_test.cpp).
#include "internal/platform/windows/security_descriptor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelto::win {
namespace {

std::vector<std::byte> bytes(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

TEST(SecurityDescriptorTest, SidsHaveWindowsLayout) {
    struct Case {
        const char* sid;
        std::vector<std::byte> bytes;
    };
    const Case cases[] = {
        {"S-1-5-18", bytes({1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0})},
        {"S-1-5-32-544", bytes({1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0})},
        {"S-1-1-0", bytes({1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0})},
        {"S-1-5-80-4294967295", bytes({1, 2, 0, 0, 0, 0, 0, 5, 80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sid);
        const auto encoded = sidBytes(c.sid);
        ASSERT_TRUE(encoded.ok()) << encoded.error().text();
        EXPECT_EQ(*encoded, c.bytes);
    }
    for (const char* refused : {"", "S-1", "S-1-", "S-2-5-18", "S-1-5-x", "S-1-5--18", "S-1-5-4294967296",
                                "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"}) {
        SCOPED_TRACE(refused);
        const auto encoded = sidBytes(refused);
        ASSERT_FALSE(encoded.ok()) << "accepted";
        EXPECT_THAT(encoded.error().text(), ::testing::HasSubstr("is not a SID"));
    }
}

TEST(SecurityDescriptorTest, ADaclComesBackEntryByEntry) {
    const Dacl cases[] = {
        {true,
         {{security::kAccessAllowed, security::kContainerInherit, 0xF003F, "S-1-5-18"},
          {security::kAccessDenied, 0, 0x20019, "S-1-5-32-545"},
          {security::kAccessAllowed, security::kContainerInherit | security::kInherited, 0x20019,
           "S-1-5-80-3108842616-3591337868-2859743529-3109146958-1792700635"}}},
        {false, {{security::kAccessAllowed, 0, 0x1, "S-1-1-0"}}},
        {true, {}},  // nobody but the owner, who may always change the DACL
    };
    for (const Dacl& dacl : cases) {
        const auto encoded = encodeDacl(dacl);
        ASSERT_TRUE(encoded.ok()) << encoded.error().text();
        const auto decoded = decodeDacl(*encoded);
        ASSERT_TRUE(decoded.ok()) << decoded.error().text();
        EXPECT_EQ(*decoded, dacl);
    }
    // The header Windows checks: revision 1; DACL present, self-relative,
    // and protected only when asked; the DACL right after the header.
    const auto encoded = encodeDacl(cases[0]);
    ASSERT_TRUE(encoded.ok()) << encoded.error().text();
    EXPECT_EQ(std::vector<std::byte>(encoded->begin(), encoded->begin() + 20),
              bytes({1, 0, 0x04, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0}));
    EXPECT_EQ(std::to_integer<int>((*encodeDacl(cases[1]))[3]), 0x80);
}

TEST(SecurityDescriptorTest, MalformedDescriptorsAreRefused) {
    const auto good = encodeDacl({true, {{security::kAccessAllowed, 0, 0xF003F, "S-1-5-18"}}});
    ASSERT_TRUE(good.ok()) << good.error().text();
    struct Case {
        const char* name;
        std::vector<std::byte> descriptor;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"cut inside the entry", std::vector<std::byte>(good->begin(), good->end() - 2)});
    auto noDacl = *good;
    noDacl[2] = std::byte{0};  // SE_DACL_PRESENT off
    cases.push_back({"no DACL", noDacl});
    auto absolute = *good;
    absolute[3] = std::byte{0x10};  // SE_SELF_RELATIVE off
    cases.push_back({"absolute", absolute});
    auto entryTooLong = *good;
    entryTooLong[20 + 8 + 2] = std::byte{0x40};  // the entry's size beyond the ACL
    cases.push_back({"an entry longer than its ACL", entryTooLong});
    auto tooManySubAuthorities = *good;
    tooManySubAuthorities[20 + 8 + 8 + 1] = std::byte{9};
    cases.push_back({"a SID longer than its entry", tooManySubAuthorities});
    auto objectEntry = *good;
    objectEntry[20 + 8] = std::byte{5};  // ACCESS_ALLOWED_OBJECT_ACE_TYPE
    cases.push_back({"an object entry", objectEntry});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeDacl(c.descriptor);
        ASSERT_FALSE(decoded.ok()) << "accepted";
        EXPECT_THAT(decoded.error().text(), ::testing::StartsWith("malformed security descriptor: "));
    }
}

}  // namespace
}  // namespace zelto::win
