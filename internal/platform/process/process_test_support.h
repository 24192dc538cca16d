// What the launcher's tests on real Windows share: the Windows paths of the
// test child and of a scratch folder, which the build passes in with "/" for
// "\" so they survive as C strings. Test-only.
#pragma once

#include <algorithm>
#include <string>

namespace zelto::process::testing {

inline std::string windowsPath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

#ifdef ZELTO_TEST_CHILD
inline std::string testChild() { return windowsPath(ZELTO_TEST_CHILD); }
inline std::string scratchDirectory() { return windowsPath(ZELTO_TEST_DIR); }
#endif

}  // namespace zelto::process::testing
