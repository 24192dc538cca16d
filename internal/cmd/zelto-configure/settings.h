// The host's optional REG_DWORD settings as the installer writes them, one
// row of kDwordSettings each: the property, the value it becomes, its unit,
// and what a first install writes when the property is not given.
//
//   settings PROPERTY=TEXT...   every word checked first, then each value
//                               written, or kept when not given
//
// The package passes every setting in one action, each word quoted, so an
// empty TEXT is one word too. Its own value "default" stands for "not given",
// which Windows Installer cannot tell from empty otherwise: an existing value
// is then kept as an earlier install or the administrator left it, and a
// missing one gets the row's default.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/windows/result.h"

namespace zelto::configure {

struct Request;

inline constexpr std::string_view kNotGiven = "default";

enum class SettingUnit {
    Seconds,       // whole seconds, written as milliseconds; empty is 0
    Milliseconds,  // whole milliseconds; empty is 0
    Switch,        // 0 or 1
};

struct DwordSetting {
    std::string_view property;  // the MSI property, as the package names it in its word
    const char16_t* valueName;  // in HKLM\Software\Vorlund\Zelto
    SettingUnit unit;
    std::uint32_t firstInstall;  // the value's data, in the value's own unit
};

// StopTimeout: how long the host waits for the child after a stop's
// Ctrl-Break before it ends it (0: no limit). ContainProcessTree: the child
// and all it starts in a job object that ends with the host.
// OutputLineWait: how long a read of the child's output that ends inside a
// line waits for the rest of it, so that an entry holds whole lines (0: one
// entry per read).
inline constexpr DwordSetting kDwordSettings[] = {
    {"STOP_TIMEOUT", u"StopTimeout", SettingUnit::Seconds, 30000},
    {"CONTAIN_PROCESS_TREE", u"ContainProcessTree", SettingUnit::Switch, 1},
    {"OUTPUT_LINE_WAIT", u"OutputLineWait", SettingUnit::Milliseconds, 100},
};

// One word of the verb: the setting, and the value's data, none when the
// property was not given.
struct SettingRequest {
    const DwordSetting* setting;
    std::optional<std::uint32_t> value;
};

// The property's text as the value's data. Blanks around the number are
// dropped; anything else than the unit's form, and a number whose
// milliseconds do not fit a REG_DWORD, is refused.
Result<std::uint32_t> parseSettingValue(const DwordSetting& setting, std::string_view text);

// The words of `settings PROPERTY=TEXT...`, the tool's name and verb first.
// Fails on a word without "=", an unknown or repeated property, and a TEXT
// that parseSettingValue refuses.
Result<Request> parseSettingsRequest(const std::vector<std::string>& words);

// Settings: every value given written; for one not given, an existing
// REG_DWORD kept and a missing value created with the row's default. An
// existing value of another type fails before anything is written: the host
// would refuse to start with it.
Status writeSettings(std::span<const SettingRequest> settings);

}  // namespace zelto::configure
