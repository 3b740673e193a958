#pragma once

#include <string_view>

namespace platform {

// Whether `text` is acceptable as a URL reference: not empty, only the
// characters a URL may hold unescaped (letters, digits and
// -._~:/?#[]@!$&'()*+,;=), every "%" followed by two hexadecimal digits, and,
// when a scheme is present, a scheme that starts with a letter. Relative
// references pass, as they do for the platform's URL class; spaces, quotes,
// control bytes and non-ASCII bytes do not.
bool IsValidURL(std::string_view text);

}  // namespace platform
