// The record's line layout. Writes into a buffer sized for the worst case
// up front, so building a line cannot fail for the kinds of value the host
// logs and never needs more room on the way.
#include "internal/runtime/logging/textlog/record.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "internal/platform/text/quote.h"
#include "internal/runtime/logging/textlog/civil_calendar.h"

namespace zelto::textlog {
namespace {

// Widest decimal of a 64-bit integer, sign included.
constexpr std::size_t kDecimalSize = 20;
constexpr std::int64_t kMillisecondsPerDay = 86'400'000;
// "ERROR+" or "DEBUG-" and the widest difference of two ints.
constexpr std::size_t kLevelSize = 6 + kDecimalSize;
// Years beyond four digits come out of to_chars whole.
constexpr std::size_t kTimeStampSize = kDecimalSize + 30;
// "time=", the stamp, " level=", the level name and " msg=".
constexpr std::size_t kHeadSize = 5 + kTimeStampSize + 7 + kLevelSize + 5;

// "00" to "99": two digits with one copy, since a time stamp is mostly pairs.
constexpr auto kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

char* putPair(char* at, std::uint32_t value) {
    std::memcpy(at, kDigitPairs.data() + 2 * value, 2);
    return at + 2;
}

char* writeRaw(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// The most bytes a value can take on the line.
struct AttrValueBound {
    std::size_t operator()(std::string_view text) const { return text::quotedSizeBound(text.size()); }
    std::size_t operator()(std::int64_t) const { return kDecimalSize; }
    std::size_t operator()(const Error* error) const {
        return error == nullptr ? 5 : text::quotedSizeBound(error->text().size());
    }
};

struct WriteAttrValue {
    char* at;
    char* operator()(std::string_view text) const { return text::writeText(at, text); }
    char* operator()(std::int64_t value) const { return std::to_chars(at, at + kDecimalSize, value).ptr; }
    char* operator()(const Error* error) const {
        return error == nullptr ? writeRaw(at, "<nil>") : text::writeText(at, error->text());
    }
};

// One attribute as a field, with the space before it; an empty key with a
// null error writes nothing.
char* writeAttr(char* at, const Attr& attr) {
    if (attr.key.empty()) {
        const auto* error = std::get_if<const Error*>(&attr.value);
        if (error != nullptr && *error == nullptr) return at;
    }
    *at++ = ' ';
    at = text::writeText(at, attr.key);
    *at++ = '=';
    return std::visit(WriteAttrValue{at}, attr.value);
}


char* writeLevelName(char* at, Level level) {
    const auto value = static_cast<std::int64_t>(level);
    std::int64_t named = static_cast<int>(Level::Debug);
    std::string_view name = "DEBUG";
    if (value >= static_cast<int>(Level::Error)) {
        named = static_cast<int>(Level::Error), name = "ERROR";
    } else if (value >= static_cast<int>(Level::Warn)) {
        named = static_cast<int>(Level::Warn), name = "WARN";
    } else if (value >= static_cast<int>(Level::Info)) {
        named = static_cast<int>(Level::Info), name = "INFO";
    }
    at = writeRaw(at, name);
    // Computed in 64 bits: the difference of two extreme ints overflows int.
    const std::int64_t difference = value - named;
    if (difference > 0) *at++ = '+';
    if (difference != 0) at = std::to_chars(at, at + kDecimalSize, difference).ptr;
    return at;
}

char* writeTimeStamp(char* at, std::chrono::system_clock::time_point instant, int offsetMinutes) {
    namespace chr = std::chrono;
    // floor, not a cast: a cast rounds toward zero, which before 1970 would
    // carry the cut-off part into the next millisecond.
    const std::int64_t local =
        chr::floor<chr::milliseconds>(instant).time_since_epoch().count() + std::int64_t{offsetMinutes} * 60'000;
    std::int64_t dayStart = local % kMillisecondsPerDay;
    if (dayStart < 0) dayStart += kMillisecondsPerDay;
    // Within a day everything fits 32 bits, where division is cheaper.
    const auto millisecondOfDay = static_cast<std::uint32_t>(dayStart);
    const civil::Date date = civil::civilFromDays((local - dayStart) / kMillisecondsPerDay);

    if (date.year >= 0 && date.year <= 9999) {
        const auto year = static_cast<std::uint32_t>(date.year);
        at = putPair(at, year / 100);
        at = putPair(at, year % 100);
    } else {
        at = std::to_chars(at, at + kDecimalSize, date.year).ptr;
    }
    *at++ = '-';
    at = putPair(at, date.month);
    *at++ = '-';
    at = putPair(at, date.day);
    *at++ = 'T';
    at = putPair(at, millisecondOfDay / 3'600'000);
    *at++ = ':';
    at = putPair(at, millisecondOfDay / 60'000 % 60);
    *at++ = ':';
    at = putPair(at, millisecondOfDay / 1000 % 60);
    *at++ = '.';
    const std::uint32_t milliseconds = millisecondOfDay % 1000;
    *at++ = static_cast<char>('0' + milliseconds / 100);
    at = putPair(at, milliseconds % 100);
    if (offsetMinutes == 0) {
        *at++ = 'Z';
    } else {
        *at++ = offsetMinutes < 0 ? '-' : '+';
        const auto magnitude = static_cast<std::uint32_t>(std::abs(offsetMinutes));
        at = putPair(at, magnitude / 60 % 100);
        *at++ = ':';
        at = putPair(at, magnitude % 60);
    }
    return at;
}

}  // namespace

void appendLevelName(std::string& out, Level level) {
    char name[kLevelSize];
    out.append(name, writeLevelName(name, level));
}

void appendTimeStamp(std::string& out, std::chrono::system_clock::time_point instant, int offsetMinutes) {
    char stamp[kTimeStampSize];
    out.append(stamp, writeTimeStamp(stamp, instant, offsetMinutes));
}

std::size_t recordSizeBound(std::string_view message, std::span<const Attr> attrs) {
    std::size_t bound = kHeadSize + text::quotedSizeBound(message.size()) + 1;
    for (const Attr& attr : attrs)
        bound += 2 + text::quotedSizeBound(attr.key.size()) + std::visit(AttrValueBound{}, attr.value);
    return bound;
}

char* writeRecord(char* at, std::chrono::system_clock::time_point instant, int offsetMinutes, Level level,
                  std::string_view message, std::span<const Attr> attrs) {
    at = writeRaw(at, "time=");
    at = writeTimeStamp(at, instant, offsetMinutes);
    at = writeRaw(at, " level=");
    at = writeLevelName(at, level);
    at = writeRaw(at, " msg=");
    at = text::writeText(at, message);
    for (const Attr& attr : attrs) at = writeAttr(at, attr);
    *at++ = '\n';
    return at;
}

std::string formatRecord(std::chrono::system_clock::time_point instant, int offsetMinutes, Level level,
                         std::string_view message, std::span<const Attr> attrs) {
    std::string line;
    line.resize_and_overwrite(recordSizeBound(message, attrs), [&](char* data, std::size_t) {
        return static_cast<std::size_t>(writeRecord(data, instant, offsetMinutes, level, message, attrs) - data);
    });
    return line;
}

}  // namespace zelto::textlog
