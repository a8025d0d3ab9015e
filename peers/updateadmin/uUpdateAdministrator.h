// The stand-in for the product's update administrator: an in-process class
// registered under "OrbelUpdateAdministrator.UpdateAdministrator" whose one
// late-bound method, "ActualizarEjecutable", records what it was asked and
// starts the program itself (the product's administrator would first bring
// the program, or a newer one, from the installation's server).
//
//   ActualizarEjecutable(FileName, Arguments, Flag, var InstallationNumber)
//
// FileName is a program's file name (no folder): the program in the
// settings' ProgramsPath is started, not waited for, in that folder, with
// Arguments (an array of texts, or one text split as a command line is) as
// its argument list. The call fails (EOleException, with the reason) when
// the settings cannot be read, the name is not a plain file name, or the
// program does not start; the caller then keeps its own failure.
//
// Settings file: named by KV_UPDATEADMIN_SETTINGS, default
// /etc/korvex/kvupdateadmin.ini (README.md beside this file):
//
//   [UpdateAdministrator]
//   ProgramsPath=/opt/korvex/bin
//   RecordFile=/var/log/korvex/kvupdateadmin.log
//
// Every call is appended to RecordFile (when set) as one line, fields
// separated by tabs: "ActualizarEjecutable", the file name, the flag ("1" or
// "0"), the installation number, then each argument. Control characters and
// backslashes inside a field are written as escapes (\t, \n, \r, \\, \xNN),
// so that no argument can forge a line or a field.
//
// Thread-safe.
#pragma once

#include <string>

namespace kv::peers {

constexpr const char* ProgID_UpdateAdministrator = "OrbelUpdateAdministrator.UpdateAdministrator";
constexpr const char* CLASS_UpdateAdministrator = "{8C3F2A61-47D9-4B1E-A5C2-6E90D4B7F1A3}";

// Registers the class for this process (programs call it at start-up).
void RegisterUpdateAdministrator();
void UnregisterUpdateAdministrator();

}  // namespace kv::peers
