// The significant tokens of an SQL text (blanks, tabs and line breaks
// dropped) with their exact byte spans in the text, as the SQLite
// provider's rewriting and SHAPE reading use them. UTF-8 passes through the
// scanner as ordinary bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data/Scanner.h"

namespace kv {

struct TSqlToken {
  TTokenType Type;
  std::string Text;  // keywords in upper case, strings without quotes
  size_t Start;
  size_t End;
  char Quote;  // the opening quote of a string token, else 0

  bool IsSpecial(char c) const { return Type == ttSpecialChar && Text.size() == 1 && Text[0] == c; }
  bool IsWord(std::string_view w) const;  // an identifier or keyword, letter case ignored
};

std::vector<TSqlToken> SignificantTokens(std::string_view sql);

}  // namespace kv
