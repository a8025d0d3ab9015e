// A lookup dataset on a connection of its own, wired by the logon object as
// a form of the framework wires it: the component's lookup server (its
// class for mode 2 and that class's program id, InitComponentConnection),
// the lookup server's host, connection type, time-out and port, and the
// client descriptor, all answered by the logged-on logon object.
#pragma once

#include <string>

#include "clientdata/ULookupDatasetVX.h"
#include "logon/uLogueo.h"

namespace kv::test {

// REQUIRES: `logueo` logged on; it outlives `lookup`.
inline void WireLookupToLogon(TLogueo& logueo, TLookupDatasetVX& lookup) {
  logueo.InitComponentConnection(lookup.Connection(), lookup.Get_LogicalComponetName(), 2);
  // InitComponentConnection gives the connection the application server's
  // resolvers; the lookup's own (set on its connection too) name the lookup
  // server instead.
  lookup.Set_OnGetComputerName([&logueo](TLookupDatasetVX& s, std::string& d) {
    logueo.OnGetLookUpCompName(s.Connection(), d);
  });
  lookup.Set_OnGetConnectionType([&logueo](TLookupDatasetVX& s, TConnectionTypeVx& d) {
    logueo.OnGetLookUpConnType(s.Connection(), d);
  });
  lookup.Set_OnGetInternetTimeout(
      [&logueo](TLookupDatasetVX& s, int32_t& d) { logueo.OnGetLookUpTimeOut(s.Connection(), d); });
  lookup.Set_OnGetPort(
      [&logueo](TLookupDatasetVX& s, int32_t& d) { logueo.OnGetLookUpPort(s.Connection(), d); });
  lookup.Set_OnGetClientDescriptor([&logueo](TLookupDatasetVX& s, std::string& d) {
    logueo.OnGetClientDescriptor(s.Connection(), d);
  });
}

}  // namespace kv::test
