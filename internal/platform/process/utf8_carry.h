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
// nothing that can never become a character is held back. So does a last
// line (after the last line feed) that is not valid UTF-8 before the tail:
// it is text in a console code page, decoded whole, whose last byte only
// looks like a lead byte (cmd.exe's "Ünïcödé" in 1252 ends in E9), and it
// keeps its last character. A last line that is ASCII up to such a byte
// ("Caf" E9) cannot be told from UTF-8 cut by the read; its byte waits.
std::size_t incompleteUtf8Tail(std::string_view bytes);

}  // namespace zelto::process
