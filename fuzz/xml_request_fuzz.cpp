// Fuzz target: any bytes as the text of a paged XML data request. What parses
// is read through every reader, edited, and written; the written text must
// parse again and write the same text (for input of ASCII characters, whose
// names can always be written in ISO-8859-1). Only the framework's own errors
// may escape the readers; anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/UXMLInterfaceParams.h"

namespace {

template <class F>
void Try(F f) {
  try {
    f();
  } catch (const kv::Exception&) {
  }
}

void Fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\nfirst:  %s\nsecond: %s\n", what, a.c_str(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kv::TXMLGetDataPage request;
  try {
    request.SetXML(text);
  } catch (const kv::EParserError&) {
    return 0;
  }

  request.LogicalComponentName();
  request.Compress();
  request.Test();
  request.FiltroHorizontal();
  Try([&] { request.FilterInfo(); });
  Try([&] { request.MoveTo(); });
  Try([&] { request.PageSize(); });
  Try([&] { request.addPagerInfo(request.GetPagerInfo()); });

  bool ascii = true;
  for (const unsigned char c : text) ascii = ascii && c < 0x80;
  const std::string first = request.XML();
  kv::TXMLGetDataPage again;
  try {
    again.SetXML(first);
  } catch (const kv::EParserError& e) {
    if (ascii) Fail(e.what(), first, "");
    return 0;
  }
  const std::string second = again.XML();
  if (ascii && second != first) Fail("written twice differently", first, second);

  again.setGetDataInfo(again.LogicalComponentName(), "N");
  again.addFilter("F", again.LogicalComponentName(), "<>", "", 1, "", "");
  again.addFilterByPKKEY(1);
  again.SetMoveTo(1);
  again.XML();
  return 0;
}
