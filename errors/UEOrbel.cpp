#include "errors/UEOrbel.h"

#include "log/uKvWriteToLog.h"
#include "platform/env.h"
#include "platform/fileutils.h"
#include "platform/format.h"
#include "platform/text.h"
#include "sysinfo/uKvSysInfoGW.h"

namespace kv {

namespace {

const char* const kCurrentFolder = "./";

size_t CharacterCount(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The installation's folder from its server (or client) record, with a
// trailing delimiter; "./" when the number is not one or the service fails.
std::string InstallationFolder(const std::string& number, bool client) {
  std::string dir;
  const std::string trimmed = Trim(number);
  try {
    if (CharacterCount(trimmed) == 10)
      dir = client ? TKvSysInfoGateWay::GetClientNewInstance(trimmed)->SystemDir()
                   : TKvSysInfoGateWay::GetServerNewInstance(trimmed)->SystemDir();
  } catch (const std::exception&) {
    dir.clear();
  }
  // A record without folder names no folder, not the root.
  if (dir.empty()) return kCurrentFolder;
  return IncludeTrailingPathDelimiter(dir);
}

std::unique_ptr<TVarResult> FallbackRecord(const std::string& aComponent,
                                           const std::string& aMethod, const std::string& message,
                                           const std::string& nativeMessage) {
  return TVarResult::CreateWithValue(16, aComponent, aMethod, 1000, "", message, nativeMessage, "",
                                     0, 0, u'T', nullptr);
}

}  // namespace

std::string MessageTableFileName(const std::string& InstallationNumber) {
  const std::string beside =
      IncludeTrailingPathDelimiter(ExtractFilePath(Env::Current().ExecutablePath())) +
      kMessageTableFileName;
  if (FileExists(beside)) return beside;
  std::string folder = InstallationFolder(InstallationNumber, false);
  if (folder == kCurrentFolder) folder = InstallationFolder(InstallationNumber, true);
  return folder + kMessageTableFileName;
}

std::unique_ptr<TVarResult> GetMessageResult(const std::string& InstallationNumber,
                                             const std::string& aComponent,
                                             const std::string& aMethod, int32_t ErrorCod,
                                             const std::string& NativeMessage,
                                             const std::string& MessageParameters) {
  const std::string fileName = MessageTableFileName(InstallationNumber);
  if (!FileExists(fileName))
    return FallbackRecord(
        aComponent, aMethod,
        Format("El archivo de mensajes %s no existe. #13#10 Mensaje original: Código (%d) - %s.",
               {fileName, ErrorCod, NativeMessage}),
        NativeMessage);
  try {
    return TVarResult::CreateFromFile(fileName, aComponent, aMethod, ErrorCod, NativeMessage,
                                      MessageParameters, nullptr);
  } catch (const std::exception& e) {
    return FallbackRecord(aComponent, aMethod,
                          Format("No fue posible invocar al método de generación de la "
                                 "excepción. #13#10 Mensaje original: Código (%d) - %s.",
                                 {ErrorCod, NativeMessage}),
                          e.what());
  }
}

Variant GetMessageVariant(const std::string& InstallationNumber, const std::string& aComponent,
                          const std::string& aMethod, int32_t ErrorCod,
                          const std::string& NativeMessage, const std::string& MessageParameters) {
  std::unique_ptr<TVarResult> record = GetMessageResult(InstallationNumber, aComponent, aMethod,
                                                        ErrorCod, NativeMessage, MessageParameters);
  return record ? record->ToOleVariant() : Variant();
}

void RaiseIfErrorResult(const Variant& V) {
  if (V.VarType() != (varArray | varVariant)) return;
  if (VarArrayGet(V, {0, 0}).AsInteger() != 0) throw EInfoVResult(V);
}

void EAutoDestroy::DisposeObject() const {
  // deleteLater posts the release to the window's thread: the window goes
  // when control returns to the event loop, not under the running handlers.
  if (FCarried->Window) FCarried->Window->deleteLater();
  FCarried->Window.clear();
  FCarried->Object.reset();
}

void MsgFromErrorCodeEx(const std::string& InstallationNumber, QWidget* Control, int32_t ErrorCode,
                        const std::string& MessageParameters, int32_t& Flags, std::string& Title,
                        std::string& Message) {
  if (!MsgFromErrorCodeEx_forClient) {
    const std::string text = "MsgFromErrorCodeEx_forClient no asignado";
    TManagedLogFile::Write(ltError, text);
    throw Exception(text);
  }
  MsgFromErrorCodeEx_forClient(InstallationNumber, Control, ErrorCode, MessageParameters, Flags,
                               Title, Message);
}

}  // namespace kv
