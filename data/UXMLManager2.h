// UXMLManager2: one XML document held in memory, read from and written to
// text. The data requests of UXMLInterfaceParams are edited on it.
//
// The document model is pugixml's. TDomImplementation, TXmlToDomParser and
// TDomToXmlParser are the thin parts through which the document is made,
// parsed and written, so that every parse and every write of a request uses
// the same options.
//
// Text at the boundary. Every text of the API is UTF-8, documents included.
// - SetXML parses the text's characters as they are: an encoding named in its
//   declaration is not applied again (the text is already decoded), so the
//   output of GetXml, which names ISO-8859-1, reads back as it was written.
// - GetXml gives the document written in ISO-8859-1, carried as UTF-8 text:
//   each byte of the ISO-8859-1 document is the character of the same code
//   (U+0000..U+00FF), which is how the document travels to the application
//   server (a wide text on the wire). Characters beyond U+00FF have no
//   ISO-8859-1 byte; they are written as character references ("&#8364;"
//   for the euro sign), which any XML reader decodes back to the character.
//   Names of elements and attributes, comments and CDATA sections hold no
//   references: a foreign document with such characters there cannot be
//   written faithfully in ISO-8859-1.
//
// Not synchronised: an instance belongs to one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "platform/exception.h"

namespace kv {

// Raised when a text does not parse as an XML document. The message says
// where and why (pugixml's description and the byte offset).
KV_DECLARE_EXCEPTION(EParserError, Exception);

// Makes the documents.
class TDomImplementation {
 public:
  std::unique_ptr<pugi::xml_document> CreateDocument() const;
};

// Text to document. Keeps the declaration and the document type declaration
// as nodes of the document (they are not written out again by GetXml).
class TXmlToDomParser {
 public:
  explicit TXmlToDomParser(const TDomImplementation& dom) : FDom(dom) {}
  // Raises EParserError when `xml` is not a well-formed document with a
  // document element.
  std::unique_ptr<pugi::xml_document> StringToDom(std::string_view xml) const;

 private:
  const TDomImplementation& FDom;
};

// Element to text, written in ISO-8859-1 (see the header comment): no
// indentation, no line breaks, an empty element as a start and an end tag.
class TDomToXmlParser {
 public:
  explicit TDomToXmlParser(const TDomImplementation& dom) : FDom(dom) {}
  std::string WriteToString(const pugi::xml_node& node) const;

 private:
  [[maybe_unused]] const TDomImplementation& FDom;
};

class TXMLManager2 {
 public:
  // Holds an empty document (no document element) until SetXML.
  TXMLManager2();
  ~TXMLManager2();
  TXMLManager2(const TXMLManager2&) = delete;
  TXMLManager2& operator=(const TXMLManager2&) = delete;

  // Replaces the document by the one `text` holds. Raises EParserError when
  // it does not parse; the document held before then stays as it was.
  void SetXML(std::string_view text);
  // "<?xml version="1.0" encoding="ISO-8859-1"?>" followed, without a line
  // break, by the document element alone; only the declaration when the
  // document has no element.
  std::string GetXml() const;

  pugi::xml_document& Doc() { return *FDoc; }
  const pugi::xml_document& Doc() const { return *FDoc; }
  const TDomImplementation& DomImplementation() const { return *FDomImplementation; }
  const TXmlToDomParser& XmlToDomParser() const { return *FXmlToDomParser; }

 private:
  std::unique_ptr<TDomImplementation> FDomImplementation;
  std::unique_ptr<TXmlToDomParser> FXmlToDomParser;
  std::unique_ptr<TDomToXmlParser> FDomToXmlParser;
  std::unique_ptr<pugi::xml_document> FDoc;  // never null
};

}  // namespace kv
