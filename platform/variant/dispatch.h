// The COM-style interfaces a variant can hold (varUnknown, varDispatch), the
// dispatch constants and result codes the framework uses, and the OLE error
// classes.
//
// Objects are reference counted through std::shared_ptr: a variant holding an
// interface shares it, copying the variant adds a reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/exception.h"

namespace kv {

class Variant;

// A COM result code (HRESULT / SCODE): negative values are failures.
using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);

constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

// Invoke flags.
constexpr uint16_t DISPATCH_METHOD = 1;
constexpr uint16_t DISPATCH_PROPERTYGET = 2;
constexpr uint16_t DISPATCH_PROPERTYPUT = 4;
constexpr uint16_t DISPATCH_PROPERTYPUTREF = 8;

// Dispatch ids with a fixed meaning: the object's default member, and the
// named argument that carries the new value of a property put.
constexpr int32_t DISPID_VALUE = 0;
constexpr int32_t DISPID_PROPERTYPUT = -3;

// Base of every interface a variant can hold as varUnknown. Interfaces are
// asked for with std::dynamic_pointer_cast (the QueryInterface of this
// platform).
class IUnknown {
 public:
  virtual ~IUnknown() = default;
};

// Late-bound access to an object's members by name.
//
// Implementations report every failure by raising EOleException whose
// ErrorCode() says what went wrong: DISP_E_UNKNOWNNAME for a name the object
// does not have, DISP_E_MEMBERNOTFOUND for a dispatch id it does not know or
// a call kind the member does not allow, DISP_E_BADPARAMCOUNT and
// DISP_E_TYPEMISMATCH for arguments the member does not take, and
// DISP_E_EXCEPTION for an error raised by the member itself (the message and
// Source() then describe it). Thread-safety is the implementation's.
class IDispatch : public IUnknown {
 public:
  // The dispatch id of the member called `name` (letter case ignored).
  virtual int32_t GetIDsOfNames(const std::string& name) = 0;

  // Calls member `dispid` as a method or reads or writes it as a property
  // (`flags`: DISPATCH_*). `args` is in COM order, the last argument first. An
  // argument passed by reference is a by-reference variant (varByRef); the
  // member writes its new value through it. `result` may be null when the
  // caller wants no result.
  virtual void Invoke(int32_t dispid, uint16_t flags, std::vector<Variant>& args,
                      Variant* result) = 0;
};

// Errors of the COM layer.
KV_DECLARE_EXCEPTION(EOleError, Exception);

// A failed COM call: the message and the call's result code.
class EOleSysError : public EOleError {
 public:
  EOleSysError(std::string message, HRESULT errorCode)
      : EOleError(std::move(message)), FErrorCode(errorCode) {}
  const char* ClassName() const noexcept override { return "EOleSysError"; }
  HRESULT ErrorCode() const noexcept { return FErrorCode; }

 private:
  HRESULT FErrorCode;
};

// An error reported by a COM object (a dispatch call that failed with
// DISP_E_EXCEPTION, or the object's own error information): the object's
// description as message, its result code, and the source that names the
// component (for a database error the provider, e.g. "Microsoft OLE DB
// Provider for SQL Server").
class EOleException : public EOleSysError {
 public:
  EOleException(std::string message, HRESULT errorCode, std::string source = "",
                std::string helpFile = "", int32_t helpContext = 0)
      : EOleSysError(std::move(message), errorCode),
        FSource(std::move(source)),
        FHelpFile(std::move(helpFile)),
        FHelpContext(helpContext) {}
  const char* ClassName() const noexcept override { return "EOleException"; }
  const std::string& Source() const noexcept { return FSource; }
  const std::string& HelpFile() const noexcept { return FHelpFile; }
  int32_t HelpContext() const noexcept { return FHelpContext; }

 private:
  std::string FSource;
  std::string FHelpFile;
  int32_t FHelpContext;
};

}  // namespace kv
