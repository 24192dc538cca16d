// The writer's first look at a run: which 64-byte blocks need a closer one.
// A block does when it holds a NUL, the rare pair of a marker ("wa" of
// "warn", "rr" of "error") or, while asked for, a non-ASCII byte; the rest of
// the run passes at the speed of the widest vectors the processor has.
// Portable and stateless; the vector kernels are chosen once, at run time.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace zelto::host::scan {

inline constexpr std::size_t kBlockBytes = 64;

// Every finder gives the same answer: the first block start `from + 64k`
// whose block needs a look, else the first one from which fewer than 65
// bytes are left (a block reads the byte after it, the second byte of a pair
// that starts on its last byte). `nonAscii` adds bytes from 0x80 up.
struct BlockFinder {
    std::string_view name;
    std::size_t (*next)(std::string_view text, std::size_t from, bool nonAscii);
};

// Those this processor can run, the portable one first and the fastest last.
std::span<const BlockFinder> blockFinders();

// The fastest of them, chosen on the first call.
const BlockFinder& fastestBlockFinder();

}  // namespace zelto::host::scan
