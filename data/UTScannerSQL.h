// The scanner preset for SQL and for the data-shaping language (SHAPE,
// APPEND, RELATE), as the command rewriting reads statements.
//
// Special characters: blank, tab, LF, CR and / : ! % # $ ( ) * + , . - ; < = >
// @ [ ] ^ { }. There is no comment marker, so "--" and "/*" are ordinary
// special characters and the text after them is scanned like any other.
// Keywords (letter case ignored; they come out in upper case): the list in
// UTScannerSQL.cpp.
//
// Like TScanner it works on ANSI bytes, never fails on input and is not
// thread-safe.
#pragma once

#include <string_view>

#include "data/Scanner.h"

namespace kv {

class TScannerSQL : public TScanner {
 public:
  // Nothing is scanned until Analyze.
  explicit TScannerSQL(AnsiString aSQL = {});

  // On the tokens of the last Analyze: true when some identifier equal to
  // aTabla or aAlias in upper case is followed by the special characters "."
  // and "*" ("T.*"). The comparison is exact, so the name must be written in
  // upper case in the text; an empty name never matches.
  bool ExisteSelectTotalDeTabla(std::string_view aTabla, std::string_view aAlias) const;

  // On the tokens of the last Analyze: true when an identifier equal to
  // aCampo in upper case appears, from the second token on, either not after
  // "." (unqualified) or as "X.CAMPO" where X is an identifier equal to
  // aTabla or aAlias in upper case. Comparisons are exact, as above.
  bool UsaCampo(std::string_view aCampo, std::string_view aTabla, std::string_view aAlias) const;
};

}  // namespace kv
