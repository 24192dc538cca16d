// Where a read of the child's output may end inside a UTF-8 character: the
// drain holds such a tail back and puts it in front of the next read, so the
// character reaches one entry whole instead of two U+FFFD in two entries.
// Pure and portable: looks at bytes only.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelto::process {

// The longest a held-back tail can be: three bytes of a four-byte character.
inline constexpr std::size_t kMaxUtf8Carry = 3;

// The number of bytes (0 to 3) at the end of `bytes` that begin a UTF-8
// sequence and are valid so far but not complete. Follows the host's own
// text rule, which takes the three-byte form of a lone surrogate (ED A0..BF
// xx) as one character. Invalid bytes, complete sequences and ASCII give 0:
// nothing that can never become a character is held back.
std::size_t incompleteUtf8Tail(std::string_view bytes);

}  // namespace zelto::process
