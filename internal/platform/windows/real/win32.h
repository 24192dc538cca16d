// The only header that includes <windows.h>. In the shipped executables
// (the host and the installer's configuration tool), the real half of the
// boundary alone includes it; beside that, only the Windows test, demo and
// measuring tools do, which call Win32 directly on purpose.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace zelto::win::real {

// UTF-16 strings of the host are char16_t; Windows spells them wchar_t, which
// is the same 16-bit unit on every Windows compiler.
static_assert(sizeof(wchar_t) == sizeof(char16_t));
inline const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
inline wchar_t* wide(std::u16string& text) { return reinterpret_cast<wchar_t*>(text.data()); }
inline HANDLE native(void* handle) { return static_cast<HANDLE>(handle); }
inline HKEY nativeKey(void* key) { return static_cast<HKEY>(key); }

}  // namespace zelto::win::real
