// UExceptionDriver: the classification of an exception into a code of the
// message table, and the pieces every exception driver shares (the audit
// line, the SQL Server messages). The record itself is built by the driver
// of each side (UExceptionDriver_Client.h).
//
// Exceptions are told apart by their class name (ClassNameOf, which also
// names the standard library's errors), upper-cased, compared exactly: a
// descendant does not match its parent's name. Only EInOutError is matched
// with its descendants.
//
// The tables below are data: every code they give is a row of the message
// table (demo/orbel_msg.csv has them all). DO NOT CHANGE THE CODES: the
// installations' message tables are keyed by them.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "platform/variant/variant.h"

namespace kv {

class EOleException;

// One row of a table of numbers (I/O error numbers, result codes) to codes.
struct TErrorCodeRule {
  uint32_t Value;
  int32_t Code;
};
// One row of the table of class names (upper-cased) to codes.
struct TErrorNameRule {
  std::string_view Name;
  int32_t Code;
};
// One row of the SQL Server messages: a text the message contains (letter
// case ignored) and its code.
struct TSqlServerMessageRule {
  std::string_view Text;
  int32_t Code;
};

// EInOutError by its I/O error number; any other number gives 3.
extern const std::span<const TErrorCodeRule> kInOutErrorCodes;
inline constexpr int32_t kInOutErrorOtherCode = 3;
// EOleException by its ErrorCode; the result codes of
// kSqlServerResultCodes ask GetSqlServerErrorCode; any other gives 62.
extern const std::span<const TErrorCodeRule> kOleExceptionCodes;
extern const std::span<const uint32_t> kSqlServerResultCodes;
inline constexpr int32_t kOleExceptionOtherCode = 62;
// An EOleException whose message holds this text (letter case kept) is a
// lost deadlock, whatever the tables gave.
inline constexpr std::string_view kDeadlockVictimText = "deadlock victim";
inline constexpr int32_t kDeadlockCode = 147;
// EOleSysError by its ErrorCode; any other gives 61.
extern const std::span<const TErrorCodeRule> kOleSysErrorCodes;
inline constexpr int32_t kOleSysErrorOtherCode = 61;
// Every other class by its name; a name not listed gives 0.
extern const std::span<const TErrorNameRule> kExceptionNameCodes;
// The validation error of the editors: code 2055, its message as parameter.
inline constexpr std::string_view kEditValidationErrorName = "EcxEditValidationError";
inline constexpr int32_t kEditValidationErrorCode = 2055;

// The source of the SQL Server OLE DB provider's errors, the only one whose
// messages GetSqlServerErrorCode reads.
inline constexpr std::string_view kSqlServerProviderSource =
    "Microsoft OLE DB Provider for SQL Server";
// Messages of DB_E_ERRORSINCOMMAND (0x80040E14) and DB_E_INTEGRITYVIOLATION
// (0x80040E2F), in the order they are tried; the first one contained wins.
extern const std::span<const TSqlServerMessageRule> kSqlServerCommandMessages;
// Messages of DB_E_CANTCONVERTVALUE (0x80040E07).
extern const std::span<const TSqlServerMessageRule> kSqlServerConversionMessages;
// Messages of E_FAIL (0x80004005), in order.
extern const std::span<const TSqlServerMessageRule> kSqlServerFailMessages;

// The audit line of a reported exception: every value left-justified and
// padded with blanks to its width (characters), never cut. `ErrorCode` is
// not printed.
std::string FormatLogLine(const std::string& aTerminal, const std::string& aUser,
                          const std::string& aCompany, const std::string& aComponent,
                          const std::string& aMethod, const std::string& aTitle,
                          const std::string& aMessage, const std::string& aNativeMessage,
                          int32_t ErrorCode);

// The code of an error of the SQL Server OLE DB provider by its message; 0
// for other sources and for messages not listed.
int32_t GetSqlServerErrorCode(const EOleException& E);

// A driver reports one exception for one installation; it neither owns nor
// frees the exception. Not thread-safe; one report per driver.
class TExceptionDriver {
 public:
  TExceptionDriver(std::string InstallationNumber, const std::exception& Exc)
      : FInstallationNumber(std::move(InstallationNumber)), FExc(Exc) {}
  virtual ~TExceptionDriver() = default;
  TExceptionDriver(const TExceptionDriver&) = delete;
  TExceptionDriver& operator=(const TExceptionDriver&) = delete;

  const std::string& InstallationNumber() const { return FInstallationNumber; }
  const std::exception& Exc() const { return FExc; }

  // The exception's code (0: not classified). FromException tells whether
  // it came from the exception's own data (EOrbel, EKorvexControl, the
  // editors' validation error); Text is the parameter text of the message.
  // REQUIRES: Code 0 and Text empty on entry.
  virtual void GetErrorCode(int32_t& Code, bool& FromException, std::string& Text);

  // The result record of the report, in array form (UTVarResult.h); the
  // arguments are those of GenerarVResult_forClient (UEOrbel.h). Bookmark,
  // FieldInMaster and FieldName are for the server side.
  virtual Variant GenerarVResult(const std::string& aUser, const std::string& aCompany,
                                 const std::string& aTerminal, const std::string& aComponent,
                                 const std::string& aMethod, bool aAuditTechnicalEvent,
                                 bool aAuditLogicalEvent, bool aAuditSecurityEvent,
                                 const Variant& aVRes, const Variant& Bookmark,
                                 const std::string& FieldInMaster,
                                 const std::string& FieldName) = 0;

 protected:
  std::string FInstallationNumber;
  const std::exception& FExc;
};

}  // namespace kv
