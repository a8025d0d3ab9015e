#include "data/SqliteDialect.h"

#include <algorithm>

#include "data/SqlTokens.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace kv {

namespace {

using Tok = TSqlToken;

struct Edit {
  size_t Start;
  size_t End;
  std::string Text;
};

std::vector<Tok> Tokenize(std::string_view sql) { return SignificantTokens(sql); }

class Adapter {
 public:
  Adapter(std::string_view sql, const TSqliteColumnKinds& kinds)
      : FSql(sql), FKinds(kinds), FToks(Tokenize(sql)), FMatch(FToks.size(), FToks.size()) {
    std::vector<size_t> open;
    for (size_t i = 0; i < FToks.size(); ++i) {
      if (Special(i, '(')) {
        open.push_back(i);
      } else if (Special(i, ')') && !open.empty()) {
        FMatch[open.back()] = i;
        open.pop_back();
      }
    }
  }

  std::string Run() {
    for (size_t i = 0; i < FToks.size(); ++i) {
      NationalLiteral(i);
      IsNullFunction(i);
      InsertInto(i);
      Top(i);
      QueryHint(i);
      DateLiteral(i);
    }
    Chains(0, FToks.size());
    return Apply();
  }

 private:
  bool Special(size_t i, char c) const {
    return i < FToks.size() && FToks[i].Type == ttSpecialChar && FToks[i].Text.size() == 1 &&
           FToks[i].Text[0] == c;
  }
  bool Word(size_t i, std::string_view w) const {
    return i < FToks.size() && (FToks[i].Type == ttIdentifier || FToks[i].Type == ttKeyword) &&
           SameText(FToks[i].Text, w);
  }
  bool Literal(size_t i) const {
    return i < FToks.size() && FToks[i].Type == ttString && FToks[i].Quote == '\'';
  }
  // Index of the ")" matching the "(" at `open`, or FToks.size().
  size_t Close(size_t open) const { return FMatch[open]; }

  // Parentheses nested deeper than this are left as they are, so that no
  // input can exhaust the stack.
  static constexpr int kMaxDepth = 64;
  struct DepthGuard {
    explicit DepthGuard(int& d) : FDepth(++d) {}
    ~DepthGuard() { --FDepth; }
    bool TooDeep() const { return FDepth > kMaxDepth; }
    int& FDepth;
  };
  void Replace(size_t i, std::string text) { FEdits.push_back({FToks[i].Start, FToks[i].End, std::move(text)}); }
  void InsertAt(size_t pos, std::string text) { FEdits.push_back({pos, pos, std::move(text)}); }

  // N'text' -> 'text'.
  void NationalLiteral(size_t i) {
    if (Word(i, "N") && Literal(i + 1) && FToks[i].End == FToks[i + 1].Start)
      FEdits.push_back({FToks[i].Start, FToks[i + 1].Start, ""});
  }

  void IsNullFunction(size_t i) {
    if (Word(i, "ISNULL") && Special(i + 1, '(')) Replace(i, "IFNULL");
  }

  void InsertInto(size_t i) {
    if (Word(i, "INSERT") && i + 1 < FToks.size() && !Word(i + 1, "INTO"))
      InsertAt(FToks[i].End, " INTO");
  }

  // SELECT [DISTINCT|ALL] TOP n -> ... LIMIT n at the end of that SELECT.
  void Top(size_t i) {
    if (!Word(i, "SELECT")) return;
    size_t j = i + 1;
    if (Word(j, "DISTINCT") || Word(j, "ALL")) ++j;
    if (!Word(j, "TOP")) return;
    size_t n = j + 1;
    size_t last = n;
    if (Special(n, '(') && j + 3 < FToks.size() && FToks[n + 1].Type == ttInteger && Special(n + 2, ')')) {
      last = n + 2;
      n = n + 1;
    }
    if (n >= FToks.size() || FToks[n].Type != ttInteger) return;
    const std::string count = FToks[n].Text;
    if (Word(last + 1, "PERCENT")) {
      // TOP 100 PERCENT limits nothing; other percentages are left for
      // SQLite to refuse.
      if (count != "100") return;
      FEdits.push_back({FToks[j].Start, last + 2 < FToks.size() ? FToks[last + 2].Start : FToks[last + 1].End, ""});
      return;
    }
    // Drop "TOP n" with the blanks after it.
    FEdits.push_back({FToks[j].Start, last + 1 < FToks.size() ? FToks[last + 1].Start : FToks[last].End, ""});
    // The SELECT ends at the ")" closing its parenthesis, a ";", a set
    // operator at its own level, or the end of the text.
    int depth = 0;
    size_t k = last + 1;
    for (; k < FToks.size(); ++k) {
      if (Special(k, '(')) ++depth;
      if (Special(k, ')') && --depth < 0) break;
      if (depth == 0 && (Special(k, ';') || Word(k, "UNION") || Word(k, "EXCEPT") ||
                         Word(k, "INTERSECT")))
        break;
    }
    const size_t at = k > last + 1 ? FToks[k - 1].End : FToks[last].End;
    InsertAt(at, " LIMIT " + count);
  }

  // OPTION (hints): query hints mean nothing to SQLite.
  void QueryHint(size_t i) {
    if (!Word(i, "OPTION") || !Special(i + 1, '(')) return;
    const size_t close = Close(i + 1);
    if (close < FToks.size()) FEdits.push_back({FToks[i].Start, FToks[close].End, ""});
  }

  // The column name of the identifier ending at `i` ("T.COL" gives COL).
  bool DateColumnAt(size_t i) const {
    return i < FToks.size() && FToks[i].Type == ttIdentifier && FKinds.IsDate &&
           FKinds.IsDate(FToks[i].Text);
  }
  static bool IsCompactDate(const std::string& s) {
    if (s.size() != 8 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    TDateTime d;
    return TryEncodeDate(std::stoi(s.substr(0, 4)), std::stoi(s.substr(4, 2)), std::stoi(s.substr(6, 2)), d);
  }
  bool Comparison(size_t i) const { return Special(i, '=') || Special(i, '<') || Special(i, '>') || Special(i, '!'); }

  void DateLiteral(size_t i) {
    if (!Literal(i) || !IsCompactDate(FToks[i].Text)) return;
    bool date = false;
    // column <op> 'yyyymmdd'
    size_t p = i;
    int ops = 0;
    while (p > 0 && Comparison(p - 1) && ops < 2) {
      --p;
      ++ops;
    }
    if (ops > 0 && p > 0 && DateColumnAt(p - 1)) date = true;
    // 'yyyymmdd' <op> column
    size_t q = i + 1;
    ops = 0;
    while (Comparison(q) && ops < 2) {
      ++q;
      ++ops;
    }
    while (ops > 0 && q + 2 < FToks.size() && FToks[q].Type == ttIdentifier && Special(q + 1, '.')) q += 2;
    if (ops > 0 && DateColumnAt(q)) date = true;
    if (!date) return;
    const std::string& s = FToks[i].Text;
    Replace(i, "'" + s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + "'");
  }

  // ---- "+" chains ----

  bool IsTextType(size_t i) const {
    for (const char* t : {"VARCHAR", "NVARCHAR", "CHAR", "NCHAR", "TEXT", "NTEXT"})
      if (Word(i, t)) return true;
    return false;
  }

  // Whether the operand [a, b) is a text.
  bool TextOperand(size_t a, size_t b) const {
    const DepthGuard guard(FDepth);
    if (a >= b || guard.TooDeep()) return false;
    if (b - a == 1 && Literal(a)) return true;
    if (b - a == 2 && Word(a, "N") && Literal(a + 1)) return true;
    // A column, possibly qualified.
    if (FToks[b - 1].Type == ttIdentifier && FKinds.IsText) {
      bool qualified = true;
      for (size_t k = a; k + 1 < b; k += 2)
        qualified = qualified && FToks[k].Type == ttIdentifier && Special(k + 1, '.');
      if ((b - a) % 2 == 1 && qualified && FKinds.IsText(FToks[b - 1].Text)) return true;
    }
    // (chain)
    if (Special(a, '(') && Close(a) == b - 1) return TextChain(a + 1, b - 1);
    // function(...)
    if (b - a >= 3 && Special(a + 1, '(') && Close(a + 1) == b - 1) {
      const size_t open = a + 1, close = b - 1;
      if (Word(a, "CAST")) {
        for (size_t k = open + 1; k < close; ++k) {
          if (Special(k, '(')) k = Close(k);
          else if (Word(k, "AS") && IsTextType(k + 1)) return true;
        }
        return false;
      }
      if (Word(a, "CONVERT")) return IsTextType(open + 1);
      if (Word(a, "ISNULL") || Word(a, "IFNULL") || Word(a, "COALESCE")) {
        size_t start = open + 1;
        for (size_t k = open + 1; k <= close; ++k) {
          if (Special(k, '(')) {
            k = Close(k);
            continue;
          }
          if (k == close || Special(k, ',')) {
            if (TextChain(start, k)) return true;
            start = k + 1;
          }
        }
        return false;
      }
      for (const char* f : {"UPPER", "LOWER", "LTRIM", "RTRIM", "TRIM", "SUBSTRING", "LEFT", "RIGHT", "REPLACE"})
        if (Word(a, f)) return true;
    }
    return false;
  }

  // Whether [a, b), read as operands joined by "+", is a text.
  bool TextChain(size_t a, size_t b) const {
    size_t start = a;
    for (size_t k = a; k <= b; ++k) {
      if (k < b && Special(k, '(')) {
        k = Close(k);
        continue;
      }
      if (k == b || Special(k, '+')) {
        if (TextOperand(start, k)) return true;
        start = k + 1;
      }
    }
    return false;
  }

  bool EndsOperand(size_t i) const {
    const Tok& t = FToks[i];
    if (t.Type == ttSpecialChar) return !Special(i, '.') && !Special(i, '(') && !Special(i, '[') && !Special(i, ']');
    if (t.Type == ttKeyword) {
      // Keywords that name functions start an operand when called.
      for (const char* f : {"UPPER", "CONVERT", "SUM", "AVG", "MIN", "MAX", "COUNT", "LEFT", "RIGHT"})
        if (Word(i, f) && Special(i + 1, '(')) return false;
      return true;
    }
    if (t.Type == ttIdentifier)
      for (const char* w : {"CASE", "WHEN", "THEN", "ELSE", "END", "BETWEEN", "LIKE", "IS", "DISTINCT",
                            "VALUES", "NULL", "ASC", "DESC", "WITH"})
        if (Word(i, w)) return true;
    return false;
  }

  // Finds the "+" chains at the outer level of [lo, hi) and within every
  // parenthesis in it; a chain with a text operand joins with "||".
  void Chains(size_t lo, size_t hi) {
    const DepthGuard guard(FDepth);
    if (guard.TooDeep()) return;
    size_t start = lo;
    std::vector<size_t> pluses;
    auto finish = [&](size_t end) {
      if (!pluses.empty() && TextChain(start, end))
        for (size_t p : pluses) Replace(p, "||");
      pluses.clear();
    };
    for (size_t i = lo; i < hi; ++i) {
      if (Special(i, '(')) {
        const size_t close = std::min(Close(i), hi);
        Chains(i + 1, close);
        i = close;
        continue;
      }
      if (Special(i, '+')) {
        pluses.push_back(i);
        continue;
      }
      if (EndsOperand(i)) {
        finish(i);
        start = i + 1;
      }
    }
    finish(hi);
  }

  std::string Apply() {
    std::stable_sort(FEdits.begin(), FEdits.end(), [](const Edit& a, const Edit& b) { return a.Start < b.Start; });
    std::string out;
    size_t pos = 0;
    for (const Edit& e : FEdits) {
      if (e.Start < pos) continue;  // overlapping: keep the first
      out.append(FSql.substr(pos, e.Start - pos));
      out += e.Text;
      pos = e.End;
    }
    out.append(FSql.substr(pos));
    return out;
  }

  std::string_view FSql;
  const TSqliteColumnKinds& FKinds;
  std::vector<Tok> FToks;
  std::vector<size_t> FMatch;  // for each "(", its ")"
  std::vector<Edit> FEdits;
  mutable int FDepth = 0;
};

}  // namespace

std::string TSqliteDialect::Adapt(std::string_view tsql) const { return Adapter(tsql, FKinds).Run(); }

std::optional<TProcedureCall> TSqliteDialect::ParseExec(std::string_view tsql) {
  const std::vector<Tok> toks = Tokenize(tsql);
  size_t i = 0;
  auto special = [&](size_t k, char c) {
    return k < toks.size() && toks[k].Type == ttSpecialChar && toks[k].Text.size() == 1 && toks[k].Text[0] == c;
  };
  if (toks.empty() || !(SameText(toks[0].Text, "EXEC") || SameText(toks[0].Text, "EXECUTE")))
    return std::nullopt;
  i = 1;
  if (i >= toks.size() || toks[i].Type != ttIdentifier) return std::nullopt;
  TProcedureCall call;
  call.Name = toks[i].Text;
  // dbo.Name
  while (special(i + 1, '.') && i + 2 < toks.size() && toks[i + 2].Type == ttIdentifier) {
    i += 2;
    call.Name = toks[i].Text;
  }
  ++i;
  bool expectArgument = true;
  bool any = false;
  while (i < toks.size()) {
    if (special(i, ';')) {
      ++i;
      break;
    }
    if (!expectArgument) {
      if (!special(i, ',')) return std::nullopt;
      expectArgument = true;
      ++i;
      continue;
    }
    std::string sign;
    if (special(i, '-') || special(i, '+')) sign = toks[i++].Text;
    if (i >= toks.size()) return std::nullopt;
    const Tok& t = toks[i];
    std::string text;
    if (t.Type == ttInteger || t.Type == ttReal) {
      text = sign + t.Text;
    } else if (sign.empty() && t.Type == ttString && t.Quote == '\'') {
      text = std::string(tsql.substr(t.Start, t.End - t.Start));
      text = Trim(text);
    } else if (sign.empty() && t.Type == ttIdentifier && SameText(t.Text, "NULL")) {
      text = "NULL";
    } else {
      return std::nullopt;
    }
    call.Arguments.push_back(text);
    expectArgument = false;
    any = true;
    ++i;
  }
  if (i != toks.size() || (any && expectArgument)) return std::nullopt;
  return call;
}

}  // namespace kv
