// What the launcher's tests share: the Windows paths of the test child and of
// a scratch folder, which the build passes in with "/" for "\" so they
// survive as C strings, and the text of a containment notice. Test-only.
#pragma once

#include <algorithm>
#include <string>

#include "internal/platform/process/process_tree.h"

namespace zelto::process::testing {

inline std::string windowsPath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// "job refused: ...", "stop timed out", "leftovers ended 1": a notice as
// text, so that a mismatch shows what was told.
inline std::string describe(const ContainmentNotice& notice) {
    const char* kinds[] = {"job refused", "stop timed out", "leftovers ended"};
    std::string text = kinds[static_cast<int>(notice.kind)];
    if (notice.kind == ContainmentNotice::Kind::leftoversEnded) text += " " + std::to_string(notice.processes);
    if (notice.failure) text += ": " + notice.failure->text();
    return text;
}

#ifdef ZELTO_TEST_CHILD
inline std::string testChild() { return windowsPath(ZELTO_TEST_CHILD); }
inline std::string scratchDirectory() { return windowsPath(ZELTO_TEST_DIR); }
#endif

}  // namespace zelto::process::testing
