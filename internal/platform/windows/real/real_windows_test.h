// The fixture of tests that run against real Win32 (under Wine in CI):
// installs the real half for the test and puts back what was there before.
#pragma once

#include <gtest/gtest.h>

#include "internal/platform/windows/real/real_windows.h"

namespace zelto::win::real {

class RealWindowsTest : public ::testing::Test {
protected:
    RealWindowsTest() : previous_(api()) { install(windows()); }
    ~RealWindowsTest() override { install(previous_); }

private:
    WindowsApi previous_;
};

}  // namespace zelto::win::real
