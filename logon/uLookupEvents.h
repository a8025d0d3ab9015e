// What the logon object needs of a lookup dataset to serve it: the two
// request events it installs (InitLookup) and the two settings it reads when
// one of them fires. The lookup dataset (client datasets, a layer above this
// one) implements it, so the logon object never depends on the dataset's
// class.
//
// Thread-safety: the user-interface thread, like the dataset.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/variant/variant.h"

namespace kv {

class ILookupDatasetEvents;

// The whole list from the server: logical component name, the "filtered for
// the user" flag (_FiltraDatos), the filter action (_AccionFiltro), whether
// this is a refresh, and the data (receives the recordset).
using TLookupInvokeServerEvent =
    std::function<void(const std::string& LogicalComponentName, bool Filter, int32_t ActionFilter,
                       bool RefreshLookups, Variant& Data)>;

// One missing record: the dataset asking, the key fields (";"-separated), the
// data (receives the recordset with the record) and the key values.
using TLookupCustomGetRecordEvent =
    std::function<void(ILookupDatasetEvents& Sender, const std::string& KeyFields, Variant& Data,
                       const Variant& KeyValues)>;

class ILookupDatasetEvents {
 public:
  virtual ~ILookupDatasetEvents() = default;
  // The dataset's _OnInvokeServer and _OnCustomGetLookUpRecord.
  virtual void SetOnInvokeServer(TLookupInvokeServerEvent Event) = 0;
  virtual void SetOnCustomGetLookUpRecord(TLookupCustomGetRecordEvent Event) = 0;
  // The list's logical component name (upper case) and its filter action.
  virtual std::string LookupLogicalComponentName() const = 0;
  virtual int32_t LookupAccionFiltro() const = 0;
};

}  // namespace kv
