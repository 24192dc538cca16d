// The fixture of every test that runs against the fake Windows: teardown
// proves that nothing leaked a handle or closed one twice.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/platform/windows/fake/fake_windows.h"

namespace zelto::win::fake {

class FakeWindowsTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_THAT(fake.core.openHandles(), ::testing::IsEmpty()) << "handles leaked";
        EXPECT_THAT(fake.core.badCloses(), ::testing::IsEmpty());
    }

    FakeWindows fake;
};

}  // namespace zelto::win::fake
