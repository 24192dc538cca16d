// The system error text rule: FormatMessageW in US English, then in the
// system's languages, then "winapi error #N".
#pragma once

#include <cstdint>
#include <string>

#include "internal/platform/windows/result.h"

namespace zelto::win {

std::string systemMessage(std::uint32_t code);

// An error carrying the code and its system message. Code 0, a failure that
// left no code behind, is "invalid argument".
Error systemError(std::uint32_t code);

}  // namespace zelto::win
