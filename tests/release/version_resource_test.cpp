// The version resources of the shipped executables, zelto-service.exe and
// zelto-configure.exe, read back the way an inventory or Explorer reads them: through the version API of Windows (Wine's here), not
// by parsing the file, so a resource that Windows would not show fails. A
// Windows test that calls Win32 directly; the expected version comes from
// VERSION through CMake.
#include "internal/platform/windows/real/win32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// A shipped executable: where it was built, and the strings of its own.
struct Shipped {
    const wchar_t* builtPath;  // Linux path
    const wchar_t* description;
    const wchar_t* fileName;  // without ".exe"
};

const Shipped kShipped[] = {
    {L"" ZELTO_SERVICE_EXE, L"Zelto service host", L"zelto-service"},
    {L"" ZELTO_CONFIGURE_EXE, L"Zelto installer configuration tool", L"zelto-configure"},
};

// The built executable's Linux path, made a Windows one: drive Z: is the
// Linux root under Wine.
std::wstring windowsPath(const Shipped& shipped) {
    std::wstring path = std::wstring(L"Z:") + shipped.builtPath;
    for (auto& unit : path) {
        if (unit == L'/') unit = L'\\';
    }
    return path;
}

// The whole version block of the file; empty, with the error code in `error`,
// when the file has none or cannot be read.
std::vector<unsigned char> readVersionInfo(const Shipped& shipped, DWORD& error) {
    const std::wstring path = windowsPath(shipped);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        error = GetLastError();
        return {};
    }
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
        error = GetLastError();
        return {};
    }
    error = 0;
    return block;
}

std::string narrow(const wchar_t* text) { return std::string(text, text + std::wcslen(text)); }

class VersionResource : public ::testing::TestWithParam<Shipped> {
  protected:
    void SetUp() override {
        DWORD error = 0;
        block_ = readVersionInfo(GetParam(), error);
        ASSERT_FALSE(block_.empty()) << "no version information in " << narrow(GetParam().builtPath) << ": error "
                                     << error;
    }

    // The value under `subBlock`, or nullptr when the block has none.
    const void* query(const std::wstring& subBlock, UINT& length) {
        void* value = nullptr;
        length = 0;
        if (!VerQueryValueW(block_.data(), subBlock.c_str(), &value, &length)) return nullptr;
        return value;
    }

    std::vector<unsigned char> block_;
};

TEST_P(VersionResource, FixedPartCarriesTheVersionOfAnApplication) {
    UINT length = 0;
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(query(L"\\", length));
    ASSERT_NE(fixed, nullptr) << "no VS_FIXEDFILEINFO";
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const DWORD versionHigh = MAKELONG(ZELTO_VERSION_MINOR, ZELTO_VERSION_MAJOR);
    const DWORD versionLow = MAKELONG(0, ZELTO_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, versionHigh);
    EXPECT_EQ(fixed->dwFileVersionLS, versionLow);
    EXPECT_EQ(fixed->dwProductVersionMS, versionHigh);
    EXPECT_EQ(fixed->dwProductVersionLS, versionLow);
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "a release is neither debug, prerelease nor patched";
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_P(VersionResource, StringsNameTheProductItsMakerAndTheVersion) {
    // The strings are found through the language and code page that the
    // Translation value names, as Explorer finds them.
    UINT length = 0;
    const auto* translation = static_cast<const WORD*>(query(L"\\VarFileInfo\\Translation", length));
    ASSERT_NE(translation, nullptr) << "no Translation value";
    ASSERT_GE(length, 2 * sizeof(WORD));
    EXPECT_EQ(translation[0], 0x0409) << "US English";
    EXPECT_EQ(translation[1], 1200) << "Unicode";
    wchar_t table[16];
    std::swprintf(table, std::size(table), L"%04x%04x", translation[0], translation[1]);

    const struct {
        const wchar_t* name;
        std::wstring expected;
    } cases[] = {
        {L"ProductName", L"Zelto"},
        {L"CompanyName", L"Vorlund"},
        {L"FileDescription", GetParam().description},
        {L"OriginalFilename", std::wstring(GetParam().fileName) + L".exe"},
        {L"InternalName", GetParam().fileName},
        {L"FileVersion", L"" ZELTO_VERSION},
        {L"ProductVersion", L"" ZELTO_VERSION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << narrow(c.name));
        const std::wstring subBlock = std::wstring(L"\\StringFileInfo\\") + table + L"\\" + c.name;
        const auto* value = static_cast<const wchar_t*>(query(subBlock, length));
        ASSERT_NE(value, nullptr) << "missing";
        // The length counts the terminating NUL; compare the text before it.
        EXPECT_EQ(std::wstring(value), c.expected);
        EXPECT_EQ(length, c.expected.size() + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, VersionResource, ::testing::ValuesIn(kShipped),
                         [](const ::testing::TestParamInfo<Shipped>& param) {
                             std::string name = narrow(param.param.fileName);
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
