// The small concerns of the fake Windows.
#include "internal/platform/windows/fake/fake_simple.h"

#include <algorithm>
#include <cstdio>

#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::win::fake {
namespace {

// Lowers A to Z only. Other letters stay as they are, so names that differ in the case of an
// accented letter count as different.
std::u16string lowerUnits(std::u16string_view text) {
    std::u16string lower(text);
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return lower;
}

std::u16string nameOf(std::u16string_view entry) {
    // A leading "=" belongs to the name, so the search then starts at the second unit:
    // "=C:=C:\dir" gives "=C:", and "PATH=x" gives "PATH". Without a separator the whole entry is
    // the name.
    const std::size_t eq = entry.find(u'=', entry.empty() || entry[0] != u'=' ? 0 : 1);
    return std::u16string(entry.substr(0, eq));
}

}  // namespace

FakeMessages::FakeMessages(FakeCore& core) : core_(core) {
    // Wine's texts, which end in CR LF as Windows' do.
    set(2, u"File not found.\r\n");
    set(5, u"Access denied.\r\n");
    set(6, u"Invalid handle.\r\n");
    set(109, u"Broken pipe.\r\n");
    set(193, u"Bad EXE format.\r\n");
    set(267, u"The directory name is invalid.\r\n");
    set(1063, u"Service controller connect failed.\r\n");
}

void FakeMessages::set(std::uint32_t code, std::u16string text, std::uint32_t languageId) {
    std::lock_guard lock(mutex_);
    texts_[{code, languageId}] = std::move(text);
}

void FakeMessages::remove(std::uint32_t code) {
    std::lock_guard lock(mutex_);
    // Drops the code's texts in all languages, so the fallback for language 0 cannot find one
    // either.
    std::erase_if(texts_, [&](const auto& entry) { return entry.first.first == code; });
}

std::uint32_t FakeMessages::formatMessage(std::uint32_t flags, std::uint32_t messageId, std::uint32_t languageId,
                                          std::span<char16_t> buffer) {
    char call[96];
    std::snprintf(call, sizeof call, "FormatMessageW flags=0x%x id=%u lang=0x%x size=%zu", flags, messageId,
                  languageId, buffer.size());
    core_.record(call);
    // Language 0 has its own fault name, so a test can fail the call for a specific language and
    // let a language-neutral one succeed, or the reverse. The return value 0 means failure and
    // leaves the buffer untouched.
    if (core_.fault(languageId == 0 ? "FormatMessageW/0" : "FormatMessageW")) return 0;
    std::lock_guard lock(mutex_);
    auto it = texts_.find({messageId, languageId});
    if (it == texts_.end() && languageId == 0) {
        // A text stored under language 0 itself wins. Otherwise the map's order decides: with
        // texts for 0x0407 and 0x0409, the one for 0x0407 is returned.
        it = std::find_if(texts_.begin(), texts_.end(), [&](const auto& e) { return e.first.first == messageId; });
    }
    if (it == texts_.end()) return 0;
    // FormatMessageW fails when the text and its NUL do not fit.
    if (it->second.size() + 1 > buffer.size()) return 0;
    std::copy(it->second.begin(), it->second.end(), buffer.begin());
    buffer[it->second.size()] = u'\0';
    // The length excludes the NUL: "Access denied.\r\n" returns 16 but needs a buffer of 17 units.
    return static_cast<std::uint32_t>(it->second.size());
}

void FakeEnvironment::set(std::u16string name, std::u16string value) {
    // This must come before the lock, because unset locks the same non-recursive mutex. A replaced
    // variable moves to the end of the list.
    unset(name);
    std::lock_guard lock(mutex_);
    entries_.push_back(name + u"=" + value);
}

void FakeEnvironment::unset(const std::u16string& name) {
    std::lock_guard lock(mutex_);
    // Removes all matching entries, including duplicates that setEntries may have stored.
    std::erase_if(entries_, [&](const std::u16string& e) { return lowerUnits(nameOf(e)) == lowerUnits(name); });
}

void FakeEnvironment::setEntries(std::vector<std::u16string> entries) {
    std::lock_guard lock(mutex_);
    entries_ = std::move(entries);
}

std::optional<std::u16string> FakeEnvironment::getEnvironmentVariable(const std::u16string& name) {
    std::lock_guard lock(mutex_);
    // The first match wins. The size test skips entries without a separator, so "PATH=" gives an
    // empty value while a bare "PATH" counts as not set.
    for (const auto& e : entries_)
        if (lowerUnits(nameOf(e)) == lowerUnits(name) && nameOf(e).size() < e.size())
            return e.substr(nameOf(e).size() + 1);
    return std::nullopt;
}

Result<std::vector<std::u16string>> FakeEnvironment::getEnvironmentStrings() {
    if (auto code = core_.fault("GetEnvironmentStringsW")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    return entries_;
}

void FakeTimeZone::set(const Information& information) {
    std::lock_guard lock(mutex_);
    information_ = information;
}

int FakeTimeZone::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

Result<TimeZoneApi::Information> FakeTimeZone::getTimeZoneInformation() {
    {
        std::lock_guard lock(mutex_);
        // Counted before the fault check, so calls() includes failed queries.
        ++calls_;
    }
    if (auto code = core_.fault("GetTimeZoneInformation")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    return information_;
}

void FakeFiles::addFile(const std::u16string& path) {
    std::lock_guard lock(mutex_);
    // The running index gives each added path its own identity, and adding a path again gives it a
    // new one. Directories draw from the same counter, so they cannot share an index with a file.
    files_[asciiLower(fromUtf16(path))] = Information{0x20, 0x1234, nextIndex_++};
}

void FakeFiles::addDirectory(const std::u16string& path) {
    std::lock_guard lock(mutex_);
    files_[asciiLower(fromUtf16(path))] = Information{0x10, 0x1234, nextIndex_++};
}

void FakeFiles::addAlias(const std::u16string& alias, const std::u16string& target) {
    std::lock_guard lock(mutex_);
    // Copies the target's information, index included, which makes both paths report the same
    // file. The target must have been added before, otherwise at() throws. Adding the target again
    // later does not update the alias.
    files_[asciiLower(fromUtf16(alias))] = files_.at(asciiLower(fromUtf16(target)));
}

void FakeFiles::setCurrentDirectory(std::u16string path) {
    std::lock_guard lock(mutex_);
    currentDirectory_ = std::move(path);
}

Result<FileApi::Information> FakeFiles::fileInformation(const std::u16string& path) {
    core_.record("GetFileInformationByHandle " + fromUtf16(path));
    if (auto code = core_.fault("GetFileInformationByHandle")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    // The path is matched as text after lower-casing; a relative path is not resolved against
    // currentDirectory_.
    auto it = files_.find(asciiLower(fromUtf16(path)));
    if (it == files_.end()) return Failure{systemError(code::fileNotFound)};
    return it->second;
}

Result<std::u16string> FakeFiles::getCurrentDirectory() {
    if (auto code = core_.fault("GetCurrentDirectoryW")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    return currentDirectory_;
}

std::vector<FakeConsole::CtrlEvent> FakeConsole::ctrlEvents() const {
    std::lock_guard lock(mutex_);
    return events_;
}

int FakeConsole::allocations() const {
    std::lock_guard lock(mutex_);
    return allocations_;
}

Status FakeConsole::allocConsole() {
    core_.record("AllocConsole");
    if (auto code = core_.fault("AllocConsole")) return Failure{systemError(*code)};
    std::lock_guard lock(mutex_);
    // Unlike the call record, this count leaves out failed calls.
    ++allocations_;
    return {};
}

Status FakeConsole::generateConsoleCtrlEvent(std::uint32_t ctrlEvent, std::uint32_t processGroupId) {
    core_.record("GenerateConsoleCtrlEvent " + std::to_string(ctrlEvent) + " " + std::to_string(processGroupId));
    {
        std::lock_guard lock(mutex_);
        // Stored before the fault check, so ctrlEvents() also lists events whose call then fails.
        events_.push_back({ctrlEvent, processGroupId});
    }
    if (auto code = core_.fault("GenerateConsoleCtrlEvent")) return Failure{systemError(*code)};
    return {};
}

std::vector<FakeEventLog::Event> FakeEventLog::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::u16string> FakeEventLog::registeredSources() const {
    std::lock_guard lock(mutex_);
    return sources_;
}

Result<Handle> FakeEventLog::registerEventSource(const std::u16string& source) {
    core_.record("RegisterEventSourceW " + fromUtf16(source));
    if (auto code = core_.fault("RegisterEventSourceW")) return Failure{systemError(*code)};
    {
        std::lock_guard lock(mutex_);
        // Keeps one entry per successful registration, repeats included; deregistering does not
        // remove it.
        sources_.push_back(source);
    }
    return core_.openHandle("event source " + fromUtf16(source));
}

Status FakeEventLog::reportEvent(Handle source, std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                                 std::span<const std::u16string> strings) {
    if (auto code = core_.fault("ReportEventW")) return Failure{systemError(*code)};
    if (!core_.isOpen(source)) return Failure{systemError(code::invalidHandle)};
    // A string of 31700 units is accepted and one of 31701 refuses the whole event, so nothing is
    // stored for it.
    for (const auto& s : strings)
        if (s.size() > kMaxStringUnits) return Failure{systemError(1734)};  // RPC_X_BAD_STUB_DATA
    std::lock_guard lock(mutex_);
    events_.push_back(Event{source, type, category, eventId, {strings.begin(), strings.end()}});
    return {};
}

Status FakeEventLog::deregisterEventSource(Handle source) {
    core_.record("DeregisterEventSource");
    // An injected failure returns before the close, so the handle stays open.
    if (auto code = core_.fault("DeregisterEventSource")) return Failure{systemError(*code)};
    if (!core_.closeHandle(source)) return Failure{systemError(code::invalidHandle)};
    return {};
}

void FakeExit::exitProcess(std::uint32_t code) {
    core_.record("ExitProcess " + std::to_string(code));
    std::unique_lock lock(mutex_);
    // The first exit code is kept: if threads exit with 3 and then 5, waitForExit and exitCode
    // both give 3.
    if (!code_) code_ = code;
    // Parked threads and waitForExit share this condition variable, so waking just one waiter
    // could pick the wrong one.
    changed_.notify_all();
    // Waiting gives up the mutex, so the test can read the code and call release meanwhile.
    changed_.wait(lock, [&] { return released_; });
}

std::uint32_t FakeExit::waitForExit() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return code_.has_value(); });
    return *code_;
}

std::optional<std::uint32_t> FakeExit::exitCode() const {
    std::lock_guard lock(mutex_);
    return code_;
}

void FakeExit::release() {
    std::lock_guard lock(mutex_);
    // Stays set, so later exitProcess calls return without parking.
    released_ = true;
    changed_.notify_all();
}

}  // namespace zelto::win::fake
