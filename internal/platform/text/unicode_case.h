// Case of UTF-16 units as Windows compares names (environment variables among
// them), from a table generated out of Debian's unicode-data (see
// gen_unicode_tables.py). No locale: the same answer on every system.
#pragma once

namespace zelto::text {

// The unit's simple upper-case mapping when that stays in the BMP and
// lower-cases back to the unit, else the unit itself. Two names are equal to
// Windows, ignoring case, when their units are equal after this mapping:
// "ÄPFEL" and "äpfel" are, the Kelvin sign and "k" are not, and a surrogate
// (so any character beyond the BMP) is only ever equal to itself.
char16_t upperCaseUnit(char16_t unit);

}  // namespace zelto::text
