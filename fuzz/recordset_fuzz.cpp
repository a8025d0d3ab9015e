// Fuzz target: any bytes as a persisted recordset, whole (signature,
// checksum and all) and as a bare body past the checksum. A recordset that
// opens is walked through every row and child, edited, and saved again; the
// saved bytes must open and save to the same bytes. Anything but the
// layer's own error aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ado/persist.h"
#include "platform/ado/recordset.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "recordset invariant broken: %s\n", what);
    std::abort();
  }
}

// Reads every value of every row, pending ones included, and the children.
void Walk(const std::shared_ptr<kv::TRecordset>& rs, int depth) {
  Check(depth <= kv::kPersistMaxDepth + 1, "children deeper than the reader allows");
  for (int filter : {kv::adFilterNone, kv::adFilterPendingRecords}) {
    rs->SetFilter(filter);
    int count = 0;
    for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) {
      ++count;
      const bool deleted = (rs->Status() & kv::adRecDeleted) != 0;
      for (int i = 0; i < rs->Fields().Count(); ++i) {
        kv::TField f = rs->Fields(i);
        (void)f.OriginalValue();
        if (deleted) continue;
        if (f.Type() == kv::adChapter)
          Walk(f.Chapter(), depth + 1);
        else
          (void)kv::VarToStrDef(f.Value().IsArray() ? kv::Variant() : f.Value(), "");
      }
      (void)rs->Bookmark();
    }
    Check(count == rs->RecordCount(), "RecordCount differs from the rows walked");
  }
  rs->SetFilter(kv::adFilterNone);
}

void Exercise(const std::shared_ptr<kv::TRecordset>& rs) {
  try {
    Walk(rs, 1);
  } catch (const kv::EVariantError&) {
    // Values the run-time library cannot convert to text (dates out of
    // range) raise its own errors; that is not a fault of the reader.
  }
  const std::string saved = rs->SaveToBytes();
  auto again = kv::TRecordset::Create();
  again->OpenFromBytes(saved, "saved");
  Check(again->SaveToBytes() == saved, "save, open, save changed the bytes");
  // Edits on the opened data must keep it consistent.
  again->CancelBatch(kv::adAffectAllChapters);
  again->SetFilter(kv::adFilterPendingRecords);
  Check(again->RecordCount() == 0, "pending rows after CancelBatch");
  auto third = kv::TRecordset::Create();
  third->Open(rs);
  third->UpdateBatch(kv::adAffectAllChapters);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (int mode = 0; mode < 2; ++mode) {
    auto rs = kv::TRecordset::Create();
    try {
      if (mode == 0)
        rs->OpenFromBytes(bytes, "input");
      else if (bytes.size() >= 20 && bytes.substr(0, 6) == "KVRSET")
        kv::ReadPersistedBody(*rs, bytes.substr(16, bytes.size() - 20), "input");
      else
        kv::ReadPersistedBody(*rs, bytes, "input");
    } catch (const kv::EOleException& e) {
      Check(e.ErrorCode() == kv::E_FAIL && rs->State() == kv::adStateClosed,
            "unexpected error while opening");
      continue;
    }
    Exercise(rs);
  }
  return 0;
}
