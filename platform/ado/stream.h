// TStream: the data-access layer's stream object (ADODB.Stream), binary and
// in memory: the bytes a recordset is saved into and opened from.
//
// The stream is open from creation (Open() after Close() opens it again,
// empty). Write puts bytes at Position, overwriting and extending; Read
// takes bytes from Position; both advance it. Position may be set anywhere
// from 0 to Size. Texts are not offered (Type is always adTypeBinary).
//
// Errors raise EOleException with Source "ADODB.Stream": operations on a
// closed stream "Operation is not allowed when the object is closed."
// (adErrObjectClosed); a position beyond the end adErrInvalidArgument;
// LoadFromFile and SaveToFile name the file (adErrOpeningFile,
// adErrWriteFile, STG_E_FILEALREADYEXISTS).
//
// Shared (std::shared_ptr) and reachable as an IDispatch with "Size",
// "Position" (get and put), "Read" ([count]: a byte array) and
// "Write"(byte array), so that a recordset's late-bound "Save" and "Open" can
// take it. Not synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/adodb.h"
#include "platform/variant/variant.h"

namespace kv {

class TStream : public IDispatch {
 public:
  static std::shared_ptr<TStream> Create() { return std::make_shared<TStream>(); }
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  void Open();  // an empty, open stream
  void Close();
  ObjectStateEnum State() const { return FOpen ? adStateOpen : adStateClosed; }
  StreamTypeEnum Type() const { return adTypeBinary; }

  int64_t Size() const;
  int64_t Position() const;
  void SetPosition(int64_t position);
  bool EOS() const;
  // Cuts the stream at Position.
  void SetEOS();

  void Write(std::string_view bytes);
  // `count` bytes from Position (fewer at the end); adReadAll for the rest.
  std::string Read(int64_t count = adReadAll);

  // Replaces the content with the file's; Position 0.
  void LoadFromFile(const std::string& fileName);
  // adSaveCreateNotExist refuses an existing file; adSaveCreateOverWrite
  // replaces it (a reader sees the old or the new file, never a part).
  void SaveToFile(const std::string& fileName, SaveOptionsEnum options = adSaveCreateNotExist);

  // The whole content, without moving Position.
  const std::string& Data() const;

  int32_t GetIDsOfNames(const std::string& name) override;
  void Invoke(int32_t dispid, uint16_t flags, std::vector<Variant>& args, Variant* result) override;

 private:
  void CheckOpen() const;

  bool FOpen = true;
  std::string FData;
  size_t FPosition = 0;
};

}  // namespace kv
