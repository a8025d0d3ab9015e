// Fuzz target: any bytes as the payload of a data block, decoded value after
// value by the interpreter until the payload ends or is refused. A refusal
// must be one of the framework's exceptions; every decoded value is encoded
// again, and encoding what was decoded must not fail except for the types the
// protocol does not write (none can be decoded).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "logon/SConnect_VX.h"

namespace {

// Swallows what the interpreter sends (the proxies' ActionFreeObject).
class TNullSender : public kv::ISendDataBlock {
 public:
  std::unique_ptr<kv::TDataBlock> Send(kv::TDataBlock&, bool) override { return nullptr; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TNullSender sender;
  kv::TDataBlockInterpreter interpreter(sender);
  kv::TDataBlock block;
  block.Write(data, size);
  try {
    while (block.Remaining() > 0) {
      const kv::Variant v = interpreter.DecodeValue(block);
      kv::TDataBlock again;
      try {
        interpreter.EncodeValue(v, again);
      } catch (const kv::EInterpreterError& e) {
        // Decoded proxies fill the object table when they are written back.
        if (std::string(e.what()) != "Too many objects") {
          std::fprintf(stderr, "a decoded value does not encode: %s\n", e.what());
          std::abort();
        }
      } catch (const kv::Exception& e) {
        std::fprintf(stderr, "a decoded value does not encode: %s\n", e.what());
        std::abort();
      }
    }
  } catch (const kv::Exception&) {
    // Refused: the protocol's own error.
  }
  return 0;
}
