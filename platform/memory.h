// The C allocator's tuning for the programs of the system, called first thing
// in main. A recordset of some thousand rows is megabytes of cells, made and
// freed on every data call (kvappserver builds them, the client programs open
// them from the reply); with the allocator's defaults each such block is taken
// fresh from the system and given back when freed, and the page faults cost
// more than reading the rows. KeepFreedMemory keeps freed memory in the
// process for the next call instead: blocks up to 64 MB come from the heap, the
// heap is trimmed only above 256 MB free, and every thread shares one arena
// (so the kept memory is not multiplied by the threads that served calls).
//
// Process-wide and not undone; call it before any thread starts.
#pragma once

namespace kv {

void KeepFreedMemory();

}  // namespace kv
