// Running SHAPE commands on any provider: the parent query, each child query
// (run by the provider), and a hierarchical recordset whose chapter fields
// hold each parent row's children.
#include "data/ShapeCommand.h"

#include <map>
#include <optional>

#include "data/SqlTokens.h"
#include "platform/text.h"
#include "platform/variant/dispatch.h"

namespace kv {

namespace {

constexpr HRESULT DB_E_ERRORSINCOMMAND = static_cast<HRESULT>(0x80040E14);

[[noreturn]] void Invalid(const std::string& what, const std::string& source) {
  throw EOleException("Invalid SHAPE command: " + what + ".", DB_E_ERRORSINCOMMAND, source);
}

struct ShapeNode;

struct ChildNode {
  std::unique_ptr<ShapeNode> Shape;  // a nested SHAPE, or
  std::string Sql;                   // a plain query
  std::vector<std::pair<std::string, std::string>> Relate;  // parent column, child column
  std::string Name;
};

struct ShapeNode {
  std::string Sql;
  std::vector<ChildNode> Children;
};

class ShapeParser {
 public:
  ShapeParser(std::string_view text, const std::string& source)
      : FText(text), FSource(source), FToks(SignificantTokens(text)) {}

  std::unique_ptr<ShapeNode> Parse() {
    auto node = Shape();
    if (FPos != FToks.size()) Fail("unexpected text after the command");
    return node;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const { Invalid(what, FSource); }
  const TSqlToken* Peek(size_t ahead = 0) const {
    return FPos + ahead < FToks.size() ? &FToks[FPos + ahead] : nullptr;
  }
  bool AtWord(std::string_view w, size_t ahead = 0) const { return Peek(ahead) && Peek(ahead)->IsWord(w); }
  bool AtSpecial(char c, size_t ahead = 0) const { return Peek(ahead) && Peek(ahead)->IsSpecial(c); }
  void Expect(char c) {
    if (!AtSpecial(c)) Fail(std::string("\"") + c + "\" expected");
    ++FPos;
  }
  void ExpectWord(std::string_view w) {
    if (!AtWord(w)) Fail(std::string(w) + " expected");
    ++FPos;
  }

  // "{ query }": the query's text.
  std::string Braced() {
    Expect('{');
    const size_t start = FToks[FPos - 1].End;
    int depth = 1;
    for (; FPos < FToks.size(); ++FPos) {
      if (FToks[FPos].IsSpecial('{')) ++depth;
      if (FToks[FPos].IsSpecial('}') && --depth == 0) break;
    }
    if (FPos == FToks.size()) Fail("\"}\" expected");
    const std::string sql(FText.substr(start, FToks[FPos].Start - start));
    ++FPos;
    return sql;
  }

  // A column name, possibly qualified: its last part.
  std::string Column() {
    if (!Peek() || Peek()->Type != ttIdentifier) Fail("column name expected");
    std::string name = Peek()->Text;
    ++FPos;
    while (AtSpecial('.') && Peek(1) && Peek(1)->Type == ttIdentifier) {
      name = Peek(1)->Text;
      FPos += 2;
    }
    return name;
  }

  std::unique_ptr<ShapeNode> Shape() {
    ExpectWord("SHAPE");
    auto node = std::make_unique<ShapeNode>();
    node->Sql = Braced();
    if (AtWord("AS")) FPos += 2;
    if (AtWord("COMPUTE")) Fail("COMPUTE is not supported by this provider");
    if (!AtWord("APPEND")) return node;
    ++FPos;
    do {
      node->Children.push_back(Child(node->Children.size() + 1));
    } while (AtSpecial(',') && ++FPos);
    return node;
  }

  ChildNode Child(size_t number) {
    ChildNode child;
    Expect('(');
    if (AtSpecial('(') && AtWord("SHAPE", 1)) {
      // "((SHAPE ...) [AS] alias RELATE ...)"
      ++FPos;
      child.Shape = Shape();
      Expect(')');
    } else if (AtWord("SHAPE")) {
      child.Shape = Shape();
    } else {
      child.Sql = Braced();
    }
    // The child command's alias names nothing the provider needs.
    if (AtWord("AS")) ++FPos;
    if (Peek() && Peek()->Type == ttIdentifier && !AtWord("RELATE")) ++FPos;
    ExpectWord("RELATE");
    for (;;) {
      std::string parent = Column();
      ExpectWord("TO");
      child.Relate.emplace_back(parent, Column());
      // "a TO b, c TO d": another pair only when "name TO" follows the comma.
      if (AtSpecial(',') && Peek(1) && Peek(1)->Type == ttIdentifier && (AtWord("TO", 2) || AtSpecial('.', 2))) {
        ++FPos;
        continue;
      }
      break;
    }
    Expect(')');
    if (AtWord("AS")) ++FPos;
    if (Peek() && Peek()->Type == ttIdentifier) {
      child.Name = Peek()->Text;
      ++FPos;
    } else {
      child.Name = "Chapter" + std::to_string(number);
    }
    return child;
  }

  std::string_view FText;
  const std::string& FSource;
  std::vector<TSqlToken> FToks;
  size_t FPos = 0;
};

// Appends the fields of `from` to the closed recordset `to`, chapters with
// their own structure.
void CopyStructure(TRecordset& from, TRecordset& to) {
  TFields src = from.Fields();
  for (int i = 0; i < src.Count(); ++i) {
    TField f = src.Item(i);
    to.Fields().Append(f.Name(), f.Type(), f.DefinedSize(), f.Attributes());
    TField g = to.Fields().Item(f.Name());
    if (f.Precision()) g.SetPrecision(f.Precision());
    if (f.NumericScale()) g.SetNumericScale(f.NumericScale());
    TProperties props = f.Properties();
    for (int p = 0; p < props.Count(); ++p) g.Properties().Set(props.Item(p).Name(), props.Item(p).Value());
    if (f.Type() == adChapter) CopyStructure(*f.ChildShape(), *g.ChildShape());
  }
}

// Appends the current row of `from` to `to` (same structure), children too.
void CopyRow(TRecordset& from, TRecordset& to) {
  to.AddNew();
  const int n = from.Fields().Count();
  for (int i = 0; i < n; ++i) {
    TField f = from.Fields(i);
    if (f.Type() == adChapter) {
      auto src = f.Chapter();
      auto dst = to.Fields(i).Chapter();
      if (src && dst && src->RecordCount() > 0)
        for (src->MoveFirst(); !src->Eof(); src->MoveNext()) CopyRow(*src, *dst);
    } else {
      to.Fields(i).SetValue(f.Value());
    }
  }
  to.Update();
}

// The relation key of the current row; nullopt when a part of it is NULL,
// which relates to nothing (as NULL equals nothing).
std::optional<std::string> KeyOf(TRecordset& rs, const std::vector<int>& fields) {
  std::string key;
  for (int f : fields) {
    const Variant v = rs.Fields(f).Value();
    if (v.IsNull()) return std::nullopt;
    key += v.AsString();
    key += '\x1f';
  }
  return key;
}

_RecordsetPtr Run(const TShapeQuery& query, const std::string& source, const ShapeNode& node, int maxRecords) {
  _RecordsetPtr parent = query(node.Sql, maxRecords);
  if (!parent) Invalid("the parent query returns no rows", source);
  if (node.Children.empty()) return parent;

  struct Built {
    _RecordsetPtr Rows;
    std::vector<int> ParentFields;
    std::multimap<std::string, Variant> ByKey;  // key -> bookmark of the child row
  };
  std::vector<Built> children;
  for (const ChildNode& c : node.Children) {
    Built b;
    b.Rows = c.Shape ? Run(query, source, *c.Shape, 0) : query(c.Sql, 0);
    if (!b.Rows) Invalid("a child query returns no rows", source);
    std::vector<int> childFields;
    for (const auto& [p, ch] : c.Relate) {
      const int pi = parent->Fields().IndexOf(p), ci = b.Rows->Fields().IndexOf(ch);
      if (pi < 0 || ci < 0)
        Invalid("RELATE names a column the queries do not return: " + (pi < 0 ? p : ch), source);
      b.ParentFields.push_back(pi);
      childFields.push_back(ci);
    }
    if (b.Rows->RecordCount() > 0)
      for (b.Rows->MoveFirst(); !b.Rows->Eof(); b.Rows->MoveNext())
        if (auto key = KeyOf(*b.Rows, childFields)) b.ByKey.emplace(std::move(*key), b.Rows->Bookmark());
    children.push_back(std::move(b));
  }

  auto result = TRecordset::Create();
  CopyStructure(*parent, *result);
  for (size_t i = 0; i < children.size(); ++i) {
    result->Fields().Append(node.Children[i].Name, adChapter);
    CopyStructure(*children[i].Rows, *result->Fields(node.Children[i].Name).ChildShape());
  }
  result->Open(adOpenStatic, adLockBatchOptimistic);
  const int parentFields = parent->Fields().Count();
  if (parent->RecordCount() > 0)
    for (parent->MoveFirst(); !parent->Eof(); parent->MoveNext()) {
      result->AddNew();
      for (int i = 0; i < parentFields; ++i) result->Fields(i).SetValue(parent->Fields(i).Value());
      for (size_t c = 0; c < children.size(); ++c) {
        Built& b = children[c];
        auto chapter = result->Fields(parentFields + static_cast<int>(c)).Chapter();
        const auto key = KeyOf(*parent, b.ParentFields);
        if (!key) continue;
        auto range = b.ByKey.equal_range(*key);
        for (auto it = range.first; it != range.second; ++it) {
          b.Rows->SetBookmark(it->second);
          CopyRow(*b.Rows, *chapter);
        }
      }
      result->Update();
    }
  result->UpdateBatch(adAffectAllChapters);
  if (result->RecordCount() > 0) result->MoveFirst();
  return result;
}

}  // namespace

bool IsShapeCommand(std::string_view sql) {
  const auto toks = SignificantTokens(sql.substr(0, std::min<size_t>(sql.size(), 64)));
  return !toks.empty() && toks[0].IsWord("SHAPE");
}

_RecordsetPtr OpenShape(const TShapeQuery& query, std::string_view command, const std::string& source,
                        int maxRecords) {
  return Run(query, source, *ShapeParser(command, source).Parse(), maxRecords);
}

}  // namespace kv
