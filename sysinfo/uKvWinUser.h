// The user and session the program runs in.
#pragma once

#include <string>

namespace kv {

// The name of the client station: the computer name (NetBIOS-style: the host
// name up to its first ".", in upper case, at most 15 characters), followed
// by "{session}" when the environment names a session other than the
// console (SESSIONNAME, or WINSTATIONNAME when that is empty or unset).
std::string GetTerminalName();

}  // namespace kv
