// Constants shared with the installation's system-information service.
//
// DO NOT CHANGE THE ORDINALS: the data options and the type of system travel
// to the service as integers (their ordinals) and select what it returns.
#pragma once

namespace kv {

// The part of a client record the service returns on request.
enum TClientDataOption : int {
  cdoBasic = 0,
  cdoServicesLocation = 1,
  cdoDictionaryConnection = 2,
  cdoCUConfig = 3,
  cdoExportOptions = 4,
};

// The part of a server record the service returns on request.
enum TServerDataOption : int {
  sdoBasic = 0,
  sdoServicesLocation = 1,
  sdoDictionaryConnection = 2,
};

// Which installations a list request returns: those of the client/server
// platform, those of the product, or both.
enum TEnumTypeSystem : int {
  etsOrbel = 0,
  etsVelmo = 1,
  etsBoth = 2,
};

}  // namespace kv
