// Decoding of form-encoded URL text: '+' stands for a blank and %XX for the
// byte with that hexadecimal value. Used where the proxy reads texts that
// its own page scripts and placeholder URLs carry in a path.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// '+' becomes a blank and "%XX" (two hexadecimal digits, either case) the
// byte it names; a '%' without two digits after it stays as it is.
std::string urlDecode(std::string_view text);

// The value of a hexadecimal digit (either case), -1 for any other character.
int hexDigit(char c);

}  // namespace qv
