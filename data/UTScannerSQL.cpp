#include "data/UTScannerSQL.h"

#include <vector>

namespace kv {

namespace {

constexpr std::string_view kSQLSpecialChars = " /:!%#$()*+,.-;<=>@[]^{}\t\n\r";

// "Compute" appears twice; the sorted list keeps it once.
const std::vector<AnsiString>& SQLKeywords() {
  static const std::vector<AnsiString> Keywords = {
      "Select", "From",   "Where",     "Order",      "By",        "Group",    "Having",  "Union",
      "All",    "Except", "Intersect", "Minus",      "Plan",      "Join",     "On",      "Inner",
      "Left",   "Right",  "Full",      "Outer",      "Into",      "For",      "Option",  "Compute",
      "Insert", "Update", "Delete",    "Execute",    "Go",        "Create",   "Declare", "Alter",
      "Close",  "Commit", "Connect",   "Disconnect", "Drop",      "Rollback", "Set",     "And",
      "Or",     "In",     "Not",       "Exists",     "Upper",     "Convert",  "Shape",   "Append",
      "As",     "Relate", "To",        "Compute",    "Parameter", "Sum",      "Avg",     "Min",
      "Max",    "Count",  "Sdev",      "Any",        "Calc",      "Top"};
  return Keywords;
}

AnsiString UpperAscii(std::string_view S) {
  AnsiString Result(S);
  for (char& C : Result)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return Result;
}

bool IsSpecial(const TToken* T, char C) {
  return T && T->Token == ttSpecialChar && T->Text.size() == 1 && T->Text[0] == C;
}

// An identifier whose text is exactly one of the (non-empty) names.
bool IsIdentifierNamed(const TToken* T, const AnsiString& A, const AnsiString& B) {
  return T && T->Token == ttIdentifier &&
         ((!A.empty() && T->Text == A) || (!B.empty() && T->Text == B));
}

}  // namespace

TScannerSQL::TScannerSQL(AnsiString aSQL)
    : TScanner(std::move(aSQL), kSQLSpecialChars, SQLKeywords()) {}

bool TScannerSQL::ExisteSelectTotalDeTabla(std::string_view aTabla, std::string_view aAlias) const {
  const AnsiString Tabla = UpperAscii(aTabla), Alias = UpperAscii(aAlias);
  for (int i = 2; i < Count(); ++i)
    if (IsSpecial(GetToken(i), '*') && IsSpecial(GetToken(i - 1), '.') &&
        IsIdentifierNamed(GetToken(i - 2), Tabla, Alias))
      return true;
  return false;
}

bool TScannerSQL::UsaCampo(std::string_view aCampo, std::string_view aTabla,
                           std::string_view aAlias) const {
  const AnsiString Campo = UpperAscii(aCampo), Tabla = UpperAscii(aTabla),
                   Alias = UpperAscii(aAlias);
  for (int i = 1; i < Count(); ++i) {
    const TToken* T = GetToken(i);
    if (T->Token != ttIdentifier || T->Text != Campo) continue;
    if (!IsSpecial(GetToken(i - 1), '.')) return true;
    if (IsIdentifierNamed(GetToken(i - 2), Tabla, Alias)) return true;
  }
  return false;
}

}  // namespace kv
