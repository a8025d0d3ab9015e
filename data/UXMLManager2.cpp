#include "data/UXMLManager2.h"

#include "platform/format.h"
#include "platform/sysutils.h"
#include "platform/text.h"

namespace kv {

namespace {

// The document type declaration is kept so that the template's
// "<!DOCTYPE GetData []>" parses; pugixml neither reads nor expands the
// entities a document type may declare.
constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype;

// Raw output, and "<Conditions></Conditions>" rather than "<Conditions/>":
// the application server reads the requests as the framework always wrote them.
constexpr unsigned kWriteOptions = pugi::format_raw | pugi::format_no_empty_element_tags;

struct TStringWriter : pugi::xml_writer {
  std::string Text;
  void write(const void* data, size_t size) override {
    Text.append(static_cast<const char*>(data), size);
  }
};

// UTF-8 text to the characters of its ISO-8859-1 form: characters beyond
// U+00FF become character references (malformed bytes count as U+FFFD).
std::string ToLatin1Characters(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (const char32_t cp : Utf8ToUtf32(utf8)) {
    if (cp <= 0xFF)
      AppendUtf8(out, cp);
    else
      out += "&#" + IntToStr(cp) + ";";
  }
  return out;
}

}  // namespace

std::unique_ptr<pugi::xml_document> TDomImplementation::CreateDocument() const {
  return std::make_unique<pugi::xml_document>();
}

std::unique_ptr<pugi::xml_document> TXmlToDomParser::StringToDom(std::string_view xml) const {
  auto doc = FDom.CreateDocument();
  const pugi::xml_parse_result result =
      doc->load_buffer(xml.data(), xml.size(), kParseOptions, pugi::encoding_utf8);
  if (!result)
    throw EParserError(Format("El texto no es un documento XML válido: %s (posición %d)",
                              {result.description(), static_cast<long long>(result.offset)}));
  return doc;
}

std::string TDomToXmlParser::WriteToString(const pugi::xml_node& node) const {
  TStringWriter writer;
  node.print(writer, "", kWriteOptions, pugi::encoding_utf8);
  return ToLatin1Characters(writer.Text);
}

TXMLManager2::TXMLManager2()
    : FDomImplementation(std::make_unique<TDomImplementation>()),
      FXmlToDomParser(std::make_unique<TXmlToDomParser>(*FDomImplementation)),
      FDomToXmlParser(std::make_unique<TDomToXmlParser>(*FDomImplementation)),
      FDoc(FDomImplementation->CreateDocument()) {}

TXMLManager2::~TXMLManager2() = default;

void TXMLManager2::SetXML(std::string_view text) {
  FDoc = FXmlToDomParser->StringToDom(text);
}

std::string TXMLManager2::GetXml() const {
  std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  const pugi::xml_node root = FDoc->document_element();
  if (root) xml += FDomToXmlParser->WriteToString(root);
  return xml;
}

}  // namespace kv
