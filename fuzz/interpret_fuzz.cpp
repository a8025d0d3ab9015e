// Fuzz target: any bytes as one incoming data block (the first 4 bytes the
// signature, the rest the payload) handed to InterpretData of a server-side
// interpreter that has a class enabled for sockets and one object handed out
// already. Answers go to a sender that checks they are well-formed results.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logon/SConnect_VX.h"
#include "platform/com/ComObj.h"

namespace {

class TFuzzObject : public kv::TDispatchObject {
 public:
  TFuzzObject() {
    AddMember("Echo", kv::DISPATCH_METHOD | kv::DISPATCH_PROPERTYGET | kv::DISPATCH_PROPERTYPUT,
              [](std::span<kv::Variant> a) {
                if (!a.empty() && a[0].IsByRef()) a[0].SetRefValue(a[0].Deref());
                return a.empty() ? kv::Variant() : a[0].Deref();
              });
  }
};

class TCheckingSender : public kv::ISendDataBlock {
 public:
  std::unique_ptr<kv::TDataBlock> Send(kv::TDataBlock& data, bool waitForResult) override {
    const int32_t sig = data.Signature();
    // Answers are results; calls come only from the proxies being freed.
    if (!kv::IsValidSignature(sig) || waitForResult ||
        (!kv::IsResultSignature(sig) && (sig & kv::asMask) != kv::ActionFreeObject)) {
      std::fprintf(stderr, "unexpected block sent: %08X\n", static_cast<unsigned>(sig));
      std::abort();
    }
    return nullptr;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    kv::TComClassRegistry::RegisterClass({"Fuzz.Object", "{F0220000-0000-0000-0000-000000000001}",
                                          [] { return std::make_shared<TFuzzObject>(); }, true,
                                          true});
    return true;
  }();
  (void)registered;
  if (size < 4) return 0;
  TCheckingSender sender;
  kv::TDataBlockInterpreter interpreter(sender);
  interpreter.StoreObject(std::make_shared<TFuzzObject>());
  kv::TDataBlock block;
  int32_t sig;
  std::memcpy(&sig, data, 4);
  block.SetSignature(sig);
  block.Write(data + 4, size - 4);
  try {
    interpreter.InterpretData(block);
  } catch (const kv::Exception&) {
    // ActionError raises the peer's message.
  }
  return 0;
}
