// Exception classes of the run-time library stand-in.
//
// Every error of the system derives from kv::Exception. ClassName() returns the
// Delphi-style class name ("EConvertError"), because callers classify errors
// by that name and the log writes it.
#pragma once

#include <exception>
#include <string>

namespace kv {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  virtual const char* ClassName() const noexcept { return "Exception"; }

 private:
  std::string FMessage;
};

// Declares an exception class `Name` derived from `Base` whose ClassName() is
// its own name.
#define KV_DECLARE_EXCEPTION(Name, Base)                                   \
  class Name : public Base {                                               \
   public:                                                                 \
    using Base::Base;                                                      \
    const char* ClassName() const noexcept override { return #Name; }      \
  }

KV_DECLARE_EXCEPTION(EConvertError, Exception);
// A failed file operation, with the run-time library's I/O error number
// (2 file not found, 3 path not found, 4 too many open files, 5 access
// denied, 100 read error, 101 write error; 0 when none applies).
class EInOutError : public Exception {
 public:
  explicit EInOutError(std::string message, int errorCode = 0)
      : Exception(std::move(message)), FErrorCode(errorCode) {}
  const char* ClassName() const noexcept override { return "EInOutError"; }
  int ErrorCode() const noexcept { return FErrorCode; }

 private:
  int FErrorCode;
};
// The run-time library's I/O error number for an errno value (0 when none
// applies).
int IOErrorNumber(int err);
KV_DECLARE_EXCEPTION(EOSError, Exception);
KV_DECLARE_EXCEPTION(EAbort, Exception);
// An error of the operating system without a class of its own.
KV_DECLARE_EXCEPTION(EExternalException, Exception);
KV_DECLARE_EXCEPTION(EArgumentException, Exception);
KV_DECLARE_EXCEPTION(EListError, Exception);

// The class name of any exception: ClassName() for ours, the run-time
// library's names for the standard ones, "Exception" for anything else. The
// standard ones map as the error reporting classifies them:
//   std::bad_alloc (and bad_array_new_length)     EOutOfMemory
//   std::out_of_range, std::range_error           ERangeError
//   std::invalid_argument (std::stoi and the like) EConvertError
//   std::bad_cast (and bad_any_cast)              EInvalidCast
//   std::overflow_error                           EOverflow
//   std::underflow_error                          EUnderflow
//   std::domain_error                             EInvalidArgument
// This is the one place where the standard library's errors get a name.
std::string ClassNameOf(const std::exception& e);

// EOSError with the text of an errno value: "<context>: <strerror>".
[[noreturn]] void RaiseLastOSError(const std::string& context, int err);

}  // namespace kv
