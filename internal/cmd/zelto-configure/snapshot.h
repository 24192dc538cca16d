// The configuration key's snapshot, which makes the installer's writes and
// its removal of the key undoable: taken before them, put back by the
// installation's rollback, dropped when it commits. It lives beside the key,
// in Software\Vorlund\Zelto.InstallerSnapshot, only for the length of one
// installation.
#pragma once

#include "internal/platform/windows/result.h"

namespace zelto::configure {

inline constexpr char16_t kSnapshotKey[] = u"Software\\Vorlund\\Zelto.InstallerSnapshot";

// Copies the key with every value and subkey, types and data exactly, and
// its DACL, and notes whether the key and Software\Vorlund existed. The
// snapshot's keys get the configuration key's private DACL before anything
// is copied into them. A snapshot left by an installation that never
// finished is replaced.
Status takeSnapshot();

// Puts the key back as the snapshot holds it: deleted when it did not exist,
// else exactly its old DACL, values and subkeys; then drops the snapshot, and
// the vendor key when the installation made it and it holds nothing else.
// Without a snapshot (the failure came before one was taken) nothing changes.
// A failure at any step leaves the snapshot in place. The package runs it
// only in a rollback of the installation that took the snapshot (its
// rollback action comes after the snapshot's), so a snapshot left by an
// earlier installation is never put back.
Status restoreSnapshot();

// Drops the snapshot, and the vendor key when nothing else is left in it (an
// uninstall's removal kept it for the snapshot).
Status discardSnapshot();

}  // namespace zelto::configure
