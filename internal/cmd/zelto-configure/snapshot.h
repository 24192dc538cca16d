// The configuration key's snapshot, which makes the installer's writes and
// its removal of the key undoable: taken before them, put back by the
// installation's rollback, dropped when it commits. It lives beside the key,
// in Software\Vorlund\Zelto.InstallerSnapshot, only for the length of one
// installation.
#pragma once

#include <string_view>

#include "internal/platform/windows/result.h"

namespace zelto::configure {

inline constexpr char16_t kSnapshotKey[] = u"Software\\Vorlund\\Zelto.InstallerSnapshot";

// Copies the key with every value and subkey, types and data exactly, and
// its DACL, and notes whether the key and Software\Vorlund existed. The
// snapshot's keys get the configuration key's private DACL before anything
// is copied into them. A snapshot left by an installation that never
// finished is replaced.
// `installation` marks the snapshot as this installation's.
Status takeSnapshot(std::string_view installation = {});

// Puts the key back as the snapshot holds it: deleted when it did not exist,
// else exactly its old DACL, values and subkeys; then drops the snapshot, and
// the vendor key when the installation made it and it holds nothing else.
// Without a snapshot (the failure came before one was taken) nothing changes.
// A failure at any step leaves the snapshot in place. Only a snapshot
// marked with `installation` is put back: one that an earlier installation
// left (it never committed nor rolled back) is left alone for the next
// snapshot to replace, as is the configuration. The package's mark is the
// time its installation began, and its rollback action also comes after
// the snapshot's, which on Windows keeps it out of the rollback of an
// installation that failed before its snapshot (Wine's msiexec schedules
// every rollback action it passes, so there the mark alone decides).
Status restoreSnapshot(std::string_view installation = {});

// Drops the snapshot, and the vendor key when nothing else is left in it (an
// uninstall's removal kept it for the snapshot).
Status discardSnapshot();

}  // namespace zelto::configure
