// The text of one host log record: field order, separators, level names, the
// time stamp and values by kind. Pure functions over their arguments: no
// clock, no time zone lookup, no lock and no sink here.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "internal/runtime/logging/textlog/logger.h"

namespace zelto::textlog {

// "DEBUG", "INFO", "WARN", "ERROR", or the nearest of them below the level
// with the signed difference ("INFO+2", "DEBUG-2").
void appendLevelName(std::string& out, Level level);

// RFC 3339 with exactly three digits of milliseconds, the rest of the second
// cut off; "Z" for a zero offset, else "+hh:mm" or "-hh:mm".
void appendTimeStamp(std::string& out, std::chrono::system_clock::time_point instant, int offsetMinutes);

// The most bytes a record's line can take: every text quoted with every
// byte escaped.
std::size_t recordSizeBound(std::string_view message, std::span<const Attr> attrs);

// Writes the whole line, final line feed included, at `at`, which must have
// room for recordSizeBound(message, attrs) bytes; returns the end. An
// attribute with an empty key and a null error is left out, separator and
// all; every other attribute is written, in order.
char* writeRecord(char* at, std::chrono::system_clock::time_point instant, int offsetMinutes, Level level,
                  std::string_view message, std::span<const Attr> attrs);

// The same line as a string, in one allocation.
std::string formatRecord(std::chrono::system_clock::time_point instant, int offsetMinutes, Level level,
                         std::string_view message, std::span<const Attr> attrs);

}  // namespace zelto::textlog
