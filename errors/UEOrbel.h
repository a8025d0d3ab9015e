// UEOrbel: the installation's message table and the records built from it.
//
// The message table is the file "orbel_msg.atg", a recordset in the
// persisted format of platform/ado (FORMAT.md) with the columns ErrorCode,
// Title, Message, HelpName, HelpContext, Buttons, ErrorType and Evento, one
// row per code; rows 0 and 1000 are the generic messages of codes without a
// row, below 1000 and from 1000 up. It is looked for beside the running
// program first, then in the SystemDir of the installation's server record
// (or client record) of the system-information service. The file is read on
// every request; nothing is cached.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "errors/UEInfoVResult.h"
#include "errors/UTVarResult.h"

namespace kv {

inline constexpr const char* kMessageTableFileName = "orbel_msg.atg";

// The message table's path for the installation: beside the program when it
// is there, else in the installation's folder (the server record's
// SystemDir for an installation number of exactly 10 characters, else "./";
// when that gives "./", the client record's, by the same rules), whether or
// not the file is there.
std::string MessageTableFileName(const std::string& InstallationNumber);

// The record for a code and its "~"-separated parameters, owned by the
// caller. Never raises for a missing or broken table: a missing file gives a
// record of code 1000 with "El archivo de mensajes ... no existe. ..."; a
// table that cannot give the code's row, a record of code 1000 with "No fue
// posible invocar al método de generación de la excepción. ...".
std::unique_ptr<TVarResult> GetMessageResult(const std::string& InstallationNumber,
                                             const std::string& aComponent,
                                             const std::string& aMethod, int32_t ErrorCod,
                                             const std::string& NativeMessage,
                                             const std::string& MessageParameters);
// The same record in array form (empty when none was built).
Variant GetMessageVariant(const std::string& InstallationNumber, const std::string& aComponent,
                          const std::string& aMethod, int32_t ErrorCod,
                          const std::string& NativeMessage, const std::string& MessageParameters);
// Raises EInfoVResult with `V` when it is an array of variants whose cell
// [0, 0] (ErrorType) is not 0; returns otherwise.
void RaiseIfErrorResult(const Variant& V);

}  // namespace kv
