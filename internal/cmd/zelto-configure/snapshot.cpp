// The configuration key's snapshot and rollback. RegCopyTreeW copies types
// and data exactly, so what comes back is what was there, whoever wrote it;
// it copies no security, so the key's DACL travels as a value of its own.
#include "internal/cmd/zelto-configure/snapshot.h"

#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "internal/cmd/zelto-configure/configure_common.h"
#include "internal/platform/windows/system_error.h"
#include "internal/platform/windows/utf.h"

namespace zelto::configure {
namespace {

// Below the snapshot key: the copy, and which keys existed (a REG_DWORD of
// these bits, written last, so a snapshot without it was never finished).
constexpr char16_t kCopy[] = u"Configuration";
constexpr char16_t kExisted[] = u"Existed";
// The key's own DACL, as RegGetKeySecurity gave it (REG_BINARY).
constexpr char16_t kSecurity[] = u"Security";
// The mark of the installation that took the snapshot (REG_SZ).
constexpr char16_t kInstallation[] = u"Installation";
constexpr std::uint32_t kConfigExisted = 0x1;
constexpr std::uint32_t kVendorExisted = 0x2;

Result<bool> keyExists(const char16_t* path) {
    auto key = win::api().registry->openKey(win::localMachineKey(), path, 0, kQueryValue | kView);
    if (key) return true;
    if (key.error().is(win::code::fileNotFound)) return false;
    return Failure{key.error()};
}

Status deleteTreeIfThere(const char16_t* path, const char* step) {
    if (Status deleted = win::api().registry->deleteTree(win::localMachineKey(), path);
        !deleted && !deleted.error().is(win::code::fileNotFound))
        return Failure{Error::wrap(std::string(step) + ": %w", deleted.error())};
    return {};
}

Result<win::UniqueKey> createKey(win::Handle parent, const std::u16string& path, const char* step) {
    auto created = win::api().registry->createKey(parent, path, kNonVolatile, kRead | kWrite | kWriteDac | kView);
    if (!created) return Failure{Error::wrap(std::string(step) + ": %w", created.error())};
    return std::move(created->key);
}

// A key of the snapshot, private before the configuration's values are
// copied into it: they are as secret there as in the key itself.
Result<win::UniqueKey> createPrivateKey(win::Handle parent, const std::u16string& path) {
    auto key = createKey(parent, path, "failed to create the snapshot");
    if (!key) return Failure{key.error()};
    if (Status made = makePrivate(key->get(), "snapshot"); !made) return Failure{made.error()};
    return key;
}

// The stored DACL, or nothing when the snapshot holds none.
Result<std::optional<std::vector<std::byte>>> readSecurity(win::Handle snapshot) {
    win::RegistryApi& registry = *win::api().registry;
    const auto size = registry.queryValue(snapshot, kSecurity, {});
    if (size.status == win::code::fileNotFound) return std::optional<std::vector<std::byte>>();
    if (!found(size)) return Failure{Error::wrap("failed to read the snapshot: %w", win::systemError(size.status))};
    std::vector<std::byte> descriptor(size.size);
    const auto read = registry.queryValue(snapshot, kSecurity, descriptor);
    if (read.status != win::code::success)
        return Failure{Error::wrap("failed to read the snapshot: %w", win::systemError(read.status))};
    descriptor.resize(read.size);
    return std::optional<std::vector<std::byte>>(std::move(descriptor));
}

// The configuration key made again as the snapshot holds it: its own DACL
// first (the private one for a snapshot without it), then its values.
Status recreateConfiguration(win::Handle snapshot, const std::optional<std::vector<std::byte>>& security) {
    auto config = createKey(win::localMachineKey(), kConfigKey, "failed to create the configuration key");
    if (!config) return Failure{config.error()};
    if (security) {
        if (Status set = win::api().registry->setKeySecurity(config->get(), win::security::kDaclInformation,
                                                             *security);
            !set)
            return Failure{Error::wrap("failed to restore the configuration key's security: %w", set.error())};
    } else if (Status made = makePrivate(config->get(), "configuration key"); !made) {
        return made;
    }
    if (Status copied = win::api().registry->copyTree(snapshot, kCopy, config->get()); !copied)
        return Failure{Error::wrap("failed to copy the snapshot back: %w", copied.error())};
    return {};
}

// The flags, or nothing for a snapshot that was never finished.
Result<std::optional<std::uint32_t>> readExisted(win::Handle snapshot) {
    std::array<std::byte, 4> data{};
    const auto query = win::api().registry->queryValue(snapshot, kExisted, data);
    if (query.status == win::code::fileNotFound) return std::optional<std::uint32_t>();
    if (query.status != win::code::success)
        return Failure{Error::wrap("failed to read the snapshot: %w", win::systemError(query.status))};
    if (query.type != kDword || query.size != data.size()) return std::optional<std::uint32_t>();
    std::uint32_t flags = 0;
    std::memcpy(&flags, data.data(), sizeof flags);
    return std::optional<std::uint32_t>(flags);
}

// The snapshot's mark; empty for none.
Result<std::string> readInstallation(win::Handle snapshot) {
    win::RegistryApi& registry = *win::api().registry;
    const auto size = registry.queryValue(snapshot, kInstallation, {});
    if (size.status == win::code::fileNotFound) return std::string();
    if (!found(size)) return Failure{Error::wrap("failed to read the snapshot: %w", win::systemError(size.status))};
    std::u16string units((size.size + 1) / sizeof(char16_t), u'\0');
    const auto read = registry.queryValue(snapshot, kInstallation, std::as_writable_bytes(std::span(units)));
    if (read.status != win::code::success)
        return Failure{Error::wrap("failed to read the snapshot: %w", win::systemError(read.status))};
    units.resize(read.size / sizeof(char16_t));
    while (!units.empty() && units.back() == u'\0') units.pop_back();
    return win::fromUtf16(units);
}

}  // namespace

Status takeSnapshot(std::string_view installation) {
    if (Status s = deleteTreeIfThere(kSnapshotKey, "failed to delete an old snapshot"); !s) return s;
    const Result<bool> config = keyExists(kConfigKey);
    if (!config) return Failure{Error::wrap("failed to open the configuration key: %w", config.error())};
    const Result<bool> vendor = keyExists(kVendorKey);
    if (!vendor) return Failure{Error::wrap("failed to open the vendor key: %w", vendor.error())};
    auto snapshot = createPrivateKey(win::localMachineKey(), kSnapshotKey);
    if (!snapshot) return Failure{snapshot.error()};
    if (*config) {
        // KEY_READ holds READ_CONTROL, which the key's DACL needs.
        auto source = win::api().registry->openKey(win::localMachineKey(), kConfigKey, 0, kRead | kView);
        if (!source) return Failure{Error::wrap("failed to open the configuration key: %w", source.error())};
        const auto security = win::api().registry->getKeySecurity(source->get(), win::security::kDaclInformation);
        if (!security)
            return Failure{Error::wrap("failed to read the configuration key's security: %w", security.error())};
        if (Status set = win::api().registry->setValue(snapshot->get(), kSecurity, kBinary, *security); !set)
            return Failure{Error::wrap("failed to write the snapshot: %w", set.error())};
        auto copy = createPrivateKey(snapshot->get(), kCopy);
        if (!copy) return Failure{copy.error()};
        if (Status copied = win::api().registry->copyTree(source->get(), u"", copy->get()); !copied)
            return Failure{Error::wrap("failed to copy the configuration key: %w", copied.error())};
    }
    std::u16string mark = win::toUtf16(installation);
    mark += u'\0';
    if (Status set = win::api().registry->setValue(snapshot->get(), kInstallation, kString,
                                                   std::as_bytes(std::span(mark)));
        !set)
        return Failure{Error::wrap("failed to write the snapshot: %w", set.error())};
    const std::uint32_t flags = (*config ? kConfigExisted : 0) | (*vendor ? kVendorExisted : 0);
    if (Status set =
            win::api().registry->setValue(snapshot->get(), kExisted, kDword, std::as_bytes(std::span(&flags, 1)));
        !set)
        return Failure{Error::wrap("failed to write the snapshot: %w", set.error())};
    return {};
}

Status restoreSnapshot(std::string_view installation) {
    std::optional<std::uint32_t> existed;
    {
        auto snapshot = win::api().registry->openKey(win::localMachineKey(), kSnapshotKey, 0, kRead | kView);
        if (!snapshot && snapshot.error().is(win::code::fileNotFound)) return {};
        if (!snapshot) return Failure{Error::wrap("failed to open the snapshot: %w", snapshot.error())};
        const auto mark = readInstallation(snapshot->get());
        if (!mark) return Failure{mark.error()};
        if (*mark != installation) return {};
        auto flags = readExisted(snapshot->get());
        if (!flags) return Failure{flags.error()};
        existed = *flags;
        // An unfinished snapshot means the failure came before any write.
        // Every step that can fail leaves the snapshot in place, so a
        // restore that stops part-way can be run again; it goes only once
        // the key is back whole.
        if (existed) {
            const auto security = readSecurity(snapshot->get());
            if (!security) return Failure{security.error()};
            if (Status s = deleteTreeIfThere(kConfigKey, "failed to delete the configuration key"); !s) return s;
            if ((*existed & kConfigExisted) != 0)
                if (Status recreated = recreateConfiguration(snapshot->get(), *security); !recreated)
                    return recreated;
        }
    }
    if (Status s = deleteTreeIfThere(kSnapshotKey, "failed to delete the snapshot"); !s) return s;
    if (existed && (*existed & kVendorExisted) == 0) return deleteVendorKeyIfEmpty();
    return {};
}

Status discardSnapshot() {
    if (Status s = deleteTreeIfThere(kSnapshotKey, "failed to delete the snapshot"); !s) return s;
    return deleteVendorKeyIfEmpty();
}

}  // namespace zelto::configure
