// Unicode classes of the text rule, from tables generated out of Debian's
// unicode-data (see gen_unicode_tables.py).
#pragma once

namespace zelto::text {

// General categories L, M, N, P, S, or the ASCII space.
bool isPrintable(char32_t c);
// The White_Space property.
bool isWhiteSpace(char32_t c);

}  // namespace zelto::text
