// The fake process environment.
#include "internal/platform/windows/fake/fake_environment.h"

#include <algorithm>
#include <cstdio>

#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::win::fake {
namespace {

// Keeps the environment as a list of NAME=value entries and searches it from the front, comparing
// names with ASCII case folded. Names are cut out of the entries by nameOf, on which both lookup
// and removal rely.
std::u16string lowerUnits(std::u16string_view text) {
    std::u16string lower(text);
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return lower;
}

std::u16string nameOf(std::u16string_view entry) {
    // A leading = belongs to the name, as in Windows' per-drive entries: =C:=C:\dir has the name
    // =C:. An entry without a separator is all name.
    const std::size_t eq = entry.find(u'=', entry.empty() || entry[0] != u'=' ? 0 : 1);
    return std::u16string(entry.substr(0, eq));
}

}  // namespace

void FakeEnvironment::set(std::u16string name, std::u16string value) {
    // Must come before the lock, since unset takes the same mutex. A variable set again moves to
    // the end of the list.
    unset(name);
    std::lock_guard lock(mutex_);
    entries_.push_back(name + u"=" + value);
}

void FakeEnvironment::unset(const std::u16string& name) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const std::u16string& e) { return lowerUnits(nameOf(e)) == lowerUnits(name); });
}

void FakeEnvironment::setEntries(std::vector<std::u16string> entries) {
    std::lock_guard lock(mutex_);
    entries_ = std::move(entries);
}

std::optional<std::u16string> FakeEnvironment::getEnvironmentVariable(const std::u16string& name) {
    std::lock_guard lock(mutex_);
    // An entry without a separator is passed over, while NAME= is found and gives an empty value.
    for (const auto& e : entries_)
        if (lowerUnits(nameOf(e)) == lowerUnits(name) && nameOf(e).size() < e.size())
            return e.substr(nameOf(e).size() + 1);
    return std::nullopt;
}

void FakeEnvironment::setCommandLine(std::u16string commandLine) {
    std::lock_guard lock(mutex_);
    commandLine_ = std::move(commandLine);
}

std::u16string FakeEnvironment::getCommandLine() {
    std::lock_guard lock(mutex_);
    return commandLine_;
}

Result<std::vector<std::u16string>> FakeEnvironment::getEnvironmentStrings() {
    // Looked up before locking, so a hook may still change the environment that this call returns.
    if (auto code = core_.fault("GetEnvironmentStringsW")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    return entries_;
}

}  // namespace zelto::win::fake
