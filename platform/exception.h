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
KV_DECLARE_EXCEPTION(EInOutError, Exception);
KV_DECLARE_EXCEPTION(EOSError, Exception);
KV_DECLARE_EXCEPTION(EAbort, Exception);
KV_DECLARE_EXCEPTION(EArgumentException, Exception);
KV_DECLARE_EXCEPTION(EListError, Exception);

// The class name of any exception: ClassName() for ours, the run-time
// library's names for the standard ones, "Exception" for anything else.
std::string ClassNameOf(const std::exception& e);

// EOSError with the text of an errno value: "<context>: <strerror>".
[[noreturn]] void RaiseLastOSError(const std::string& context, int err);

}  // namespace kv
