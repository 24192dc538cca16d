// The settings verb: each REG_DWORD setting's property read, refused, or
// written beside the configuration.
#include "internal/cmd/zelto-configure/settings.h"

#include <span>

#include "internal/cmd/zelto-configure/configure.h"
#include "internal/cmd/zelto-configure/configure_common.h"
#include "internal/cmd/zelto-configure/request.h"
#include "internal/platform/text/quote.h"
#include "internal/platform/windows/utf.h"

namespace zelto::configure {
namespace {

// Turns PROPERTY=value words into a Request and writes the settings as REG_DWORD values into the
// configuration key. parseSettingsRequest matches each word to a row of kDwordSettings and has
// parseSettingValue check and scale the number. A word whose text is kNotGiven stays without a
// value until writeSettings, which looks in the registry to choose between keeping what is there
// and the row's default. Bad words are therefore refused before the registry is touched, and
// values are decided before the first is written.
constexpr std::uint32_t kLargestDword = 0xFFFFFFFFu;

// Text of nothing but blanks gives an empty view. Past that test a last non-blank must exist, so
// the subtraction is sound: a blank, 30 and a tab give first 1, last 2 and a length of 2.
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::uint32_t factor(SettingUnit unit) {
    return unit == SettingUnit::Seconds ? 1000 : 1;
}

std::string unitName(SettingUnit unit) {
    return unit == SettingUnit::Seconds ? "seconds" : "milliseconds";
}

// Quotes the text as it was given, blanks included, not the trimmed digits.
Error refused(const DwordSetting& setting, std::string_view text, const std::string& reason) {
    return Error(std::string(setting.property) + " " + text::quoted(text) + " " + reason);
}

// What a setting not given comes to: nothing to write for a value already
// there, else the row's default.
Result<std::optional<std::uint32_t>> valueForNotGiven(win::Handle key, const DwordSetting& setting) {
    // The empty buffer asks only for the value's type and size; its data is not needed to decide
    // whether to keep it.
    const auto query = win::api().registry->queryValue(key, setting.valueName, {});
    if (query.status == win::code::fileNotFound) return std::optional<std::uint32_t>(setting.firstInstall);
    if (!found(query)) return Failure{windowsError("failed to look for a setting", query.status)};
    // A value of another type or size is neither kept nor silently replaced by the default. The
    // error names the property that would replace it.
    if (query.type != kDword || query.size != sizeof(std::uint32_t))
        return Failure{Error(win::fromUtf16(setting.valueName) + " in the configuration key is not a REG_DWORD; give " +
                             std::string(setting.property) + " to replace it")};
    return std::optional<std::uint32_t>();
}

}  // namespace

Result<std::uint32_t> parseSettingValue(const DwordSetting& setting, std::string_view text) {
    const std::string_view digits = trimmed(text);
    // Tested before the empty case, so an empty switch is refused while an empty number means 0.
    if (setting.unit == SettingUnit::Switch) {
        if (digits == "0" || digits == "1") return static_cast<std::uint32_t>(digits[0] - '0');
        return Failure{refused(setting, text, "is not 0 or 1")};
    }
    if (digits.empty()) return 0u;
    // Dividing first gives the largest input whose scaled value still fits a DWORD: 4294967 for
    // seconds, which becomes 4294967000. 4294968 seconds would overflow and is refused.
    const std::uint64_t largest = kLargestDword / factor(setting.unit);
    std::uint64_t number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return Failure{refused(setting, text, "is not a whole number of " + unitName(setting.unit))};
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit, so `number` never exceeds ten times `largest` plus 9 and
        // cannot overflow 64 bits, however long the text is.
        if (number > largest)
            return Failure{
                refused(setting, text,
                        "is longer than the longest, " + std::to_string(largest) + " " + unitName(setting.unit))};
    }
    return static_cast<std::uint32_t>(number * factor(setting.unit));
}

Result<Request> parseSettingsRequest(const std::vector<std::string>& words) {
    Request request{};
    request.verb = Verb::Settings;
    // The first two words are the program and the verb. With nothing after them the loop does not
    // run and the check for an empty list reports it.
    for (std::size_t i = 2; i < words.size(); ++i) {
        const std::string_view word = words[i];
        // Splits at the first equals sign; later ones belong to the value.
        const std::size_t equals = word.find('=');
        if (equals == std::string_view::npos)
            return Failure{Error("settings takes PROPERTY=value words, got " + text::quoted(word))};
        const std::string_view property = word.substr(0, equals);
        const std::string_view text = word.substr(equals + 1);
        const DwordSetting* setting = nullptr;
        for (const DwordSetting& row : kDwordSettings)
            if (row.property == property) setting = &row;
        if (setting == nullptr) return Failure{Error("settings: unknown property " + text::quoted(property))};
        // Both pointers lead into kDwordSettings, so equal pointers mean the same row.
        for (const SettingRequest& earlier : request.Settings)
            if (earlier.setting == setting)
                return Failure{Error("settings: " + std::string(property) + " is given twice")};
        SettingRequest one{setting, std::nullopt};
        // Not the same as empty text, which goes to parseSettingValue and comes back as 0 or as an
        // error.
        if (text != kNotGiven) {
            auto value = parseSettingValue(*setting, text);
            if (!value) return Failure{value.error()};
            one.value = *value;
        }
        request.Settings.push_back(one);
    }
    if (request.Settings.empty()) return Failure{Error("settings takes PROPERTY=value words, got none")};
    return request;
}

Status writeSettings(std::span<const SettingRequest> settings) {
    win::RegistryApi& registry = *win::api().registry;
    // Opens the key if it exists and creates it otherwise. The query right is there for
    // valueForNotGiven, which reads through the same handle.
    auto created =
        registry.createKey(win::localMachineKey(), kConfigKey, kNonVolatile, kQueryValue | kSetValue | kView);
    if (!created) return Failure{windowsError("failed to create the configuration key", created.error())};
    // Borrowed: `created` owns the handle and has to live until the last write.
    const win::Handle key = created->key.get();
    // Every value decided before the first is written.
    std::vector<std::optional<std::uint32_t>> values;
    for (const SettingRequest& one : settings) {
        if (one.value) {
            values.push_back(one.value);
            continue;
        }
        auto kept = valueForNotGiven(key, *one.setting);
        if (!kept) return Failure{kept.error()};
        values.push_back(*kept);
    }
    for (std::size_t i = 0; i < settings.size(); ++i) {
        // Empty means that the registry already holds a value for a setting not given, which stays
        // as it is.
        if (!values[i]) continue;
        const std::uint32_t data = *values[i];
        if (Status set =
                registry.setValue(key, settings[i].setting->valueName, kDword, std::as_bytes(std::span(&data, 1)));
            !set)
            return Failure{windowsError(("failed to write " + win::fromUtf16(settings[i].setting->valueName)).c_str(),
                                        set.error())};
    }
    return {};
}

}  // namespace zelto::configure
