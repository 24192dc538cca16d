// loadConfig and the rules it applies: the buffer protocol of RegQueryValueExW,
// the decoding of string and multi-string data, and the lexical working
// directory. Registry access goes through api().registry only; no Win32 names
// and no <windows.h> here.
#include "internal/cmd/zelto-service/config_windows.h"

#include <algorithm>
#include <string>
#include <utility>

#include "internal/platform/windows/api.h"
#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::host {
namespace {

constexpr std::uint32_t kKeyRead = 0x20019;
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;
constexpr std::uint32_t kRegDword = 4;
constexpr std::uint32_t kRegMultiSz = 7;
// Most values fit, so one query usually suffices; larger ones report their size.
constexpr std::size_t kFirstBufferSize = 64;

Error unexpectedType() { return Error("unexpected key value type"); }

// Registry data are little-endian UTF-16 whatever the host; an odd last byte
// belongs to no unit.
std::u16string unitsOf(std::span<const std::byte> data) {
    std::u16string units(data.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(std::to_integer<unsigned>(data[2 * i]) |
                                         (std::to_integer<unsigned>(data[2 * i + 1]) << 8));
    }
    return units;
}

struct RegistryValue {
    std::uint32_t type = 0;
    std::vector<std::byte> data;
};

// The query's status, and the value in `value` when it is success.
std::uint32_t queryValueInto(win::Handle key, const std::u16string& name, RegistryValue& value) {
    std::vector<std::byte> buffer(kFirstBufferSize);
    for (;;) {
        const auto query = win::api().registry->queryValue(key, name, buffer);
        if (query.status == win::code::success) {
            // Never trust a size past the buffer we handed over.
            buffer.resize(std::min<std::size_t>(query.size, buffer.size()));
            value = RegistryValue{query.type, std::move(buffer)};
            return query.status;
        }
        // The value may grow between two queries (another writer), hence the
        // loop; a "more data" that asks for no more room would loop forever.
        if (query.status == win::code::moreData && query.size > buffer.size()) {
            buffer.assign(query.size, std::byte{0});
            continue;
        }
        return query.status;
    }
}

Result<RegistryValue> queryValue(win::Handle key, const std::u16string& name) {
    RegistryValue value;
    if (const std::uint32_t status = queryValueInto(key, name, value); status != win::code::success)
        return Failure{win::systemError(status)};
    return value;
}

Result<std::string> readString(win::Handle key, const std::u16string& name) {
    auto value = queryValue(key, name);
    if (!value) return Failure{value.error()};
    return parseStringValue(value->type, value->data);
}

Result<std::vector<std::string>> readMultiString(win::Handle key, const std::u16string& name) {
    auto value = queryValue(key, name);
    if (!value) return Failure{value.error()};
    return parseMultiStringValue(value->type, value->data);
}

// A value that may be missing: none then, and no failure.
Result<std::optional<std::uint32_t>> readOptionalDword(win::Handle key, const std::u16string& name) {
    RegistryValue value;
    const std::uint32_t status = queryValueInto(key, name, value);
    if (status == win::code::fileNotFound) return std::optional<std::uint32_t>();
    if (status != win::code::success) return Failure{win::systemError(status)};
    auto number = parseDwordValue(value.type, value.data);
    if (!number) return Failure{number.error()};
    return std::optional<std::uint32_t>(*number);
}

// The pages MultiByteToWideChar decodes only with flags 0: with
// MB_ERR_INVALID_CHARS, which lets a line that is not in the page stay as it
// is, it refuses every one of them (Symbol, the ISO-2022 pages, ISCII, UTF-7).
bool decodesOnlyWithoutFlags(std::uint32_t codePage) {
    return codePage == 42 || (codePage >= 50220 && codePage <= 50229) || (codePage >= 57002 && codePage <= 57011) ||
           codePage == 65000;
}

// The override of the console's page for the child's output: checked now, so
// that a page Windows cannot decode stops the start instead of every line.
Result<std::optional<std::uint32_t>> readOutputCodePage(win::Handle key) {
    auto codePage = readOptionalDword(key, u"OutputCodePage");
    if (!codePage) return Failure{codePage.error()};
    if (*codePage && decodesOnlyWithoutFlags(**codePage))
        return Failure{Error("unusable code page " + std::to_string(**codePage) +
                             ": Windows decodes it only without MB_ERR_INVALID_CHARS, so every line in it would "
                             "show U+FFFD")};
    if (*codePage && !win::api().console->isValidCodePage(**codePage))
        return Failure{Error("unknown code page " + std::to_string(**codePage))};
    return codePage;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `path` begins with `prefix` (letters in either case, any separator for a
// separator) followed by a separator or by nothing.
bool hasPrefixFold(std::string_view path, std::string_view prefix) {
    if (path.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (isSeparator(prefix[i]) ? !isSeparator(path[i]) : asciiLower(path[i]) != asciiLower(prefix[i]))
            return false;
    }
    return path.size() == prefix.size() || isSeparator(path[prefix.size()]);
}

// The end of `count` elements that start at `from`: the position of the
// count-th separator from there, or the end of the path.
std::size_t endOfElements(std::string_view path, std::size_t from, int count) {
    for (std::size_t i = from; i < path.size(); ++i)
        if (isSeparator(path[i]) && --count == 0) return i;
    return path.size();
}

std::string withBackslashes(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

// The lexical clean of what follows a volume name.
std::string cleanRest(std::string_view rest) {
    const bool rooted = isSeparator(rest.front());
    std::vector<std::string_view> elements;
    std::size_t at = 0;
    while (at < rest.size()) {
        if (isSeparator(rest[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < rest.size() && !isSeparator(rest[end])) ++end;
        const std::string_view element = rest.substr(at, end - at);
        at = end;
        if (element == ".") continue;
        if (element == "..") {
            if (!elements.empty() && elements.back() != "..") {
                elements.pop_back();
            } else if (!rooted) {
                // A relative path cannot climb above where it starts lexically.
                elements.push_back(element);
            }
            continue;
        }
        elements.push_back(element);
    }
    std::string out = rooted ? "\\" : "";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) out += '\\';
        out += elements[i];
    }
    if (out.empty()) out = ".";
    return out;
}

// The length of the volume name at the start of a path: a drive ("C:"), a UNC
// host and share, or a device prefix with its first element ("\\?\C:").
std::size_t volumeNameLength(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') return 2;
    if (path.empty() || !isSeparator(path[0])) return 0;
    // \\.\UNC\host\share: the UNC form of the device namespace.
    if (hasPrefixFold(path, R"(\\.\UNC)")) return endOfElements(path, 8, 2);
    if (hasPrefixFold(path, R"(\\.)") || hasPrefixFold(path, R"(\\?)") || hasPrefixFold(path, R"(\??)")) {
        if (path.size() == 3) return 3;
        return endOfElements(path, 4, 1);
    }
    if (path.size() >= 2 && isSeparator(path[1])) return endOfElements(path, 2, 2);
    return 0;
}

}  // namespace

Result<std::string> parseStringValue(std::uint32_t type, std::span<const std::byte> data) {
    if (type != kRegSz && type != kRegExpandSz) return Failure{unexpectedType()};
    // fromUtf16 stops at the first NUL unit, which also drops the terminator.
    return win::fromUtf16(unitsOf(data));
}

Result<std::vector<std::string>> parseMultiStringValue(std::uint32_t type, std::span<const std::byte> data) {
    if (type != kRegMultiSz) return Failure{unexpectedType()};
    std::u16string units = unitsOf(data);
    if (!units.empty() && units.back() == u'\0') units.pop_back();
    std::vector<std::string> entries;
    const std::u16string_view view(units);
    std::size_t start = 0;
    for (std::size_t i = 0; i < view.size(); ++i) {
        if (view[i] != u'\0') continue;
        entries.push_back(win::fromUtf16Replacing(view.substr(start, i - start)));
        start = i + 1;
    }
    return entries;
}

Result<std::uint32_t> parseDwordValue(std::uint32_t type, std::span<const std::byte> data) {
    if (type != kRegDword) return Failure{unexpectedType()};
    if (data.size() != 4) return Failure{Error("unexpected key value size")};
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < data.size(); ++i) number |= std::to_integer<std::uint32_t>(data[i]) << (8 * i);
    return number;
}

std::string cleanPath(std::string_view path) {
    const std::size_t volumeLength = volumeNameLength(path);
    const std::string volume = withBackslashes(path.substr(0, volumeLength));
    const std::string_view rest = path.substr(volumeLength);
    if (rest.empty()) {
        // A UNC volume is complete as it is; "C:" alone means C:'s current directory.
        if (volume.size() >= 2 && isSeparator(volume[0]) && isSeparator(volume[1])) return volume;
        return volume + ".";
    }
    std::string cleaned = cleanRest(rest);
    if (volumeLength == 0 && cleaned != rest) {
        // Cleaning must not make a volume appear: "a\..\c:" would read as the
        // drive c:, and "\a\..\??\c:" as an NT device path.
        const std::string_view first = std::string_view(cleaned).substr(0, cleaned.find('\\'));
        if (first.find(':') != std::string_view::npos) {
            cleaned.insert(0, ".\\");
        } else if (cleaned.starts_with("\\??")) {
            cleaned.insert(0, "\\.");
        }
    }
    return volume + cleaned;
}

std::string workingDirectory(std::string_view servicePath) {
    const std::size_t volumeLength = volumeNameLength(servicePath);
    const std::string volume = withBackslashes(servicePath.substr(0, volumeLength));
    const std::string_view afterVolume = servicePath.substr(volumeLength);
    const std::size_t lastSeparator = afterVolume.find_last_of("\\/");
    const std::string_view directory =
        lastSeparator == std::string_view::npos ? std::string_view() : afterVolume.substr(0, lastSeparator + 1);
    const std::string cleaned = cleanPath(directory);
    // A share or device with nothing after it is its own directory.
    if (cleaned == "." && volume.size() > 2) return volume;
    return volume + cleaned;
}

Result<config> loadConfig() {
    auto key = win::api().registry->openKey(win::localMachineKey(), u"Software\\Vorlund\\Zelto", 0, kKeyRead);
    if (!key) return Failure{Error::wrap("failed to open registry: %w", key.error())};
    // From here on the owner closes the key on every return.

    auto servicePath = readString(key->get(), u"");
    if (!servicePath) return Failure{Error::wrap("failed to retrieve key (Default): %w", servicePath.error())};
    auto args = readMultiString(key->get(), u"Arguments");
    if (!args) return Failure{Error::wrap("failed to retrieve key Arguments: %w", args.error())};
    auto environment = readMultiString(key->get(), u"Environment");
    if (!environment) return Failure{Error::wrap("failed to retrieve key Environment: %w", environment.error())};
    auto outputCodePage = readOutputCodePage(key->get());
    if (!outputCodePage)
        return Failure{Error::wrap("failed to retrieve key OutputCodePage: %w", outputCodePage.error())};
    auto containProcessTree = readOptionalDword(key->get(), u"ContainProcessTree");
    if (!containProcessTree)
        return Failure{Error::wrap("failed to retrieve key ContainProcessTree: %w", containProcessTree.error())};
    auto stopTimeout = readOptionalDword(key->get(), u"StopTimeout");
    if (!stopTimeout) return Failure{Error::wrap("failed to retrieve key StopTimeout: %w", stopTimeout.error())};
    auto outputLineWait = readOptionalDword(key->get(), u"OutputLineWait");
    if (!outputLineWait)
        return Failure{Error::wrap("failed to retrieve key OutputLineWait: %w", outputLineWait.error())};

    config result;
    result.WorkingDirectory = workingDirectory(*servicePath);
    result.ServicePath = std::move(servicePath).value();
    result.Args = std::move(args).value();
    result.Environment = std::move(environment).value();
    result.OutputCodePage = *outputCodePage;
    result.ContainProcessTree = containProcessTree->value_or(0) != 0;
    result.StopTimeout = stopTimeout->value_or(0);
    result.OutputLineWait = outputLineWait->value_or(0);
    return result;
}

}  // namespace zelto::host
