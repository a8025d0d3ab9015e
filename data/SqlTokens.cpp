#include "data/SqlTokens.h"

#include <algorithm>

#include "data/UTScannerSQL.h"
#include "platform/text.h"

namespace kv {

bool TSqlToken::IsWord(std::string_view w) const {
  return (Type == ttIdentifier || Type == ttKeyword) && SameText(Text, w);
}

std::vector<TSqlToken> SignificantTokens(std::string_view sql) {
  TScannerSQL scanner{AnsiString(sql)};
  scanner.Analyze();
  const auto& all = scanner.Tokens();
  std::vector<TSqlToken> out;
  for (size_t i = 0; i < all.size(); ++i) {
    const TToken& t = all[i];
    if (t.Token == ttEof) break;
    if (t.Token == ttSpecialChar && (t.Text == " " || t.Text == "\t" || t.Text == "\r" || t.Text == "\n"))
      continue;
    const size_t start = static_cast<size_t>(t.Column - 1);
    size_t end = sql.size();
    if (i + 1 < all.size()) end = std::min(static_cast<size_t>(all[i + 1].Column - 1), sql.size());
    out.push_back({t.Token, t.Text, start, end, t.Token == ttString && start < sql.size() ? sql[start] : '\0'});
  }
  return out;
}

}  // namespace kv
