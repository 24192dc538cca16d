// The record's line layout. Only appends to a caller's buffer: building a
// line cannot fail for the kinds of value the host logs.
#include "internal/runtime/logging/textlog/record.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "internal/runtime/text/quote.h"

namespace zelto::textlog {
namespace {

// Fixed text and room for the time stamp, the level and the separators of
// the three fixed fields, with some to spare.
constexpr std::size_t kFixedSize = 64;
// Separator, "=", a pair of quotes, and a few escapes per attribute.
constexpr std::size_t kPerAttrSize = 8;

void appendDecimal(std::string& out, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Writes `value` as exactly `width` decimal digits, leading zeros included.
char* putDigits(char* at, std::int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + width;
}

struct AttrValueSize {
    std::size_t operator()(std::string_view text) const { return text.size(); }
    std::size_t operator()(std::int64_t) const { return 20; }
    std::size_t operator()(const Error* error) const { return error == nullptr ? 5 : error->text().size(); }
};

struct AppendAttrValue {
    std::string& out;
    void operator()(std::string_view text) const { text::appendText(out, text); }
    void operator()(std::int64_t value) const { appendDecimal(out, value); }
    void operator()(const Error* error) const {
        if (error == nullptr)
            out += "<nil>";
        else
            text::appendText(out, error->text());
    }
};

}  // namespace

void appendLevelName(std::string& out, Level level) {
    const auto value = static_cast<std::int64_t>(level);
    std::int64_t named = static_cast<int>(Level::Debug);
    const char* name = "DEBUG";
    if (value >= static_cast<int>(Level::Error)) {
        named = static_cast<int>(Level::Error), name = "ERROR";
    } else if (value >= static_cast<int>(Level::Warn)) {
        named = static_cast<int>(Level::Warn), name = "WARN";
    } else if (value >= static_cast<int>(Level::Info)) {
        named = static_cast<int>(Level::Info), name = "INFO";
    }
    out += name;
    // Computed in 64 bits: the difference of two extreme ints overflows int.
    const std::int64_t difference = value - named;
    if (difference > 0) out += '+';
    if (difference != 0) appendDecimal(out, difference);
}

void appendTimeStamp(std::string& out, std::chrono::system_clock::time_point instant, int offsetMinutes) {
    namespace chr = std::chrono;
    // floor, not a cast: a cast rounds toward zero, which before 1970 would
    // carry the cut-off part into the next millisecond.
    const auto local = chr::floor<chr::milliseconds>(instant) + chr::minutes{offsetMinutes};
    const auto day = chr::floor<chr::days>(local);
    const chr::year_month_day date{day};
    std::int64_t millisecondOfDay = (local - day).count();

    char stamp[40];
    char* at = stamp;
    const int year = static_cast<int>(date.year());
    if (year >= 0 && year <= 9999)
        at = putDigits(at, year, 4);
    else
        at = std::to_chars(at, at + 12, year).ptr;
    *at++ = '-';
    at = putDigits(at, static_cast<unsigned>(date.month()), 2);
    *at++ = '-';
    at = putDigits(at, static_cast<unsigned>(date.day()), 2);
    *at++ = 'T';
    at = putDigits(at, millisecondOfDay / 3'600'000, 2);
    millisecondOfDay %= 3'600'000;
    *at++ = ':';
    at = putDigits(at, millisecondOfDay / 60'000, 2);
    millisecondOfDay %= 60'000;
    *at++ = ':';
    at = putDigits(at, millisecondOfDay / 1000, 2);
    *at++ = '.';
    at = putDigits(at, millisecondOfDay % 1000, 3);
    if (offsetMinutes == 0) {
        *at++ = 'Z';
    } else {
        *at++ = offsetMinutes < 0 ? '-' : '+';
        const int magnitude = std::abs(offsetMinutes);
        at = putDigits(at, magnitude / 60, 2);
        *at++ = ':';
        at = putDigits(at, magnitude % 60, 2);
    }
    out.append(stamp, at);
}

void appendAttr(std::string& out, const Attr& attr) {
    if (attr.key.empty()) {
        const auto* error = std::get_if<const Error*>(&attr.value);
        if (error != nullptr && *error == nullptr) return;
    }
    out += ' ';
    text::appendText(out, attr.key);
    out += '=';
    std::visit(AppendAttrValue{out}, attr.value);
}

std::string formatRecord(std::chrono::system_clock::time_point instant, int offsetMinutes, Level level,
                         std::string_view message, std::span<const Attr> attrs) {
    std::size_t size = kFixedSize + message.size();
    for (const Attr& attr : attrs) size += kPerAttrSize + attr.key.size() + std::visit(AttrValueSize{}, attr.value);
    // Escapes lengthen a text; an eighth more keeps the usual path, with a
    // backslash or two doubled, to one allocation.
    std::string line;
    line.reserve(size + size / 8);
    line += "time=";
    appendTimeStamp(line, instant, offsetMinutes);
    line += " level=";
    appendLevelName(line, level);
    line += " msg=";
    text::appendText(line, message);
    for (const Attr& attr : attrs) appendAttr(line, attr);
    line += '\n';
    return line;
}

}  // namespace zelto::textlog
