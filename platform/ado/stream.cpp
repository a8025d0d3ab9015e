#include "platform/ado/stream.h"

#include <algorithm>

#include "platform/fileutils.h"
#include "platform/text.h"

namespace kv {

namespace {
const char* const kSource = "ADODB.Stream";
constexpr int32_t kDispSize = 1;
constexpr int32_t kDispPosition = 2;
constexpr int32_t kDispRead = 3;
constexpr int32_t kDispWrite = 4;
}  // namespace

void TStream::CheckOpen() const {
  if (!FOpen)
    RaiseAdoError("Operation is not allowed when the object is closed.", adErrObjectClosed,
                  kSource);
}

void TStream::Open() {
  FOpen = true;
  FData.clear();
  FPosition = 0;
}

void TStream::Close() {
  CheckOpen();
  FOpen = false;
  FData.clear();
  FData.shrink_to_fit();
  FPosition = 0;
}

int64_t TStream::Size() const {
  CheckOpen();
  return static_cast<int64_t>(FData.size());
}

int64_t TStream::Position() const {
  CheckOpen();
  return static_cast<int64_t>(FPosition);
}

void TStream::SetPosition(int64_t position) {
  CheckOpen();
  if (position < 0 || static_cast<uint64_t>(position) > FData.size())
    RaiseAdoError(
        "Arguments are of the wrong type, are out of acceptable range, or are in conflict with one "
        "another. (position " +
            std::to_string(position) + " of a stream of " + std::to_string(FData.size()) +
            " bytes)",
        adErrInvalidArgument, kSource);
  FPosition = static_cast<size_t>(position);
}

bool TStream::EOS() const {
  CheckOpen();
  return FPosition >= FData.size();
}

void TStream::SetEOS() {
  CheckOpen();
  FData.resize(FPosition);
}

void TStream::Write(std::string_view bytes) {
  CheckOpen();
  if (FPosition == FData.size()) {
    FData.append(bytes);
  } else {
    const size_t overlap = std::min(bytes.size(), FData.size() - FPosition);
    FData.replace(FPosition, overlap, bytes);
  }
  FPosition += bytes.size();
}

std::string TStream::Read(int64_t count) {
  CheckOpen();
  const size_t left = FData.size() - FPosition;
  const size_t n = count < 0 ? left : std::min(left, static_cast<size_t>(count));
  std::string out = FData.substr(FPosition, n);
  FPosition += n;
  return out;
}

void TStream::LoadFromFile(const std::string& fileName) {
  CheckOpen();
  try {
    FData = ReadFileBytes(fileName);
  } catch (const Exception& e) {
    RaiseAdoError("File could not be opened: " + fileName + " (" + e.Message() + ")",
                  adErrOpeningFile, kSource);
  }
  FPosition = 0;
}

void TStream::SaveToFile(const std::string& fileName, SaveOptionsEnum options) {
  CheckOpen();
  if (options != adSaveCreateOverWrite && (FileExists(fileName) || DirectoryExists(fileName)))
    RaiseAdoError("File already exists: " + fileName, STG_E_FILEALREADYEXISTS, kSource);
  try {
    WriteFileBytes(fileName, FData);
  } catch (const Exception& e) {
    RaiseAdoError("File could not be written: " + fileName + " (" + e.Message() + ")",
                  adErrWriteFile, kSource);
  }
}

const std::string& TStream::Data() const {
  CheckOpen();
  return FData;
}

int32_t TStream::GetIDsOfNames(const std::string& name) {
  if (SameText(name, "Size")) return kDispSize;
  if (SameText(name, "Position")) return kDispPosition;
  if (SameText(name, "Read")) return kDispRead;
  if (SameText(name, "Write")) return kDispWrite;
  throw EOleException("Unknown name: " + name, DISP_E_UNKNOWNNAME, kSource);
}

void TStream::Invoke(int32_t dispid, uint16_t flags, std::vector<Variant>& args, Variant* result) {
  auto member = [&](auto&& body) {
    try {
      body();
    } catch (const Exception& e) {
      throw EOleException(e.Message(), DISP_E_EXCEPTION, kSource);
    }
  };
  auto badCount = [] {
    throw EOleException("Wrong number of arguments", DISP_E_BADPARAMCOUNT, kSource);
  };
  Variant value;
  switch (dispid) {
    case kDispSize:
      if (!(flags & DISPATCH_PROPERTYGET))
        throw EOleException("Size is read-only", DISP_E_MEMBERNOTFOUND, kSource);
      if (!args.empty()) badCount();
      member([&] { value = Variant(static_cast<long long>(Size())); });
      break;
    case kDispPosition:
      if (flags & DISPATCH_PROPERTYPUT) {
        if (args.size() != 1) badCount();
        member([&] { SetPosition(args[0].AsInt64()); });
      } else {
        if (!args.empty()) badCount();
        member([&] { value = Variant(static_cast<long long>(Position())); });
      }
      break;
    case kDispRead: {
      if (!(flags & DISPATCH_METHOD))
        throw EOleException("Read is a method", DISP_E_MEMBERNOTFOUND, kSource);
      if (args.size() > 1) badCount();
      member([&] {
        const std::string bytes = Read(args.empty() ? int64_t(adReadAll) : args[0].AsInt64());
        value = VarArrayCreate({{0, static_cast<int32_t>(bytes.size()) - 1}}, varByte,
                               bytes.size() + 1);
        std::copy(bytes.begin(), bytes.end(), VarArrayRawData(value).begin());
      });
      break;
    }
    case kDispWrite: {
      if (!(flags & DISPATCH_METHOD))
        throw EOleException("Write is a method", DISP_E_MEMBERNOTFOUND, kSource);
      if (args.size() != 1) badCount();
      const Variant data = args[0].Deref();
      if (data.VarType() != (varArray | varByte))
        throw EOleException("Write takes a byte array", DISP_E_TYPEMISMATCH, kSource);
      const auto raw = VarArrayRawData(data);
      member(
          [&] { Write(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())); });
      break;
    }
    default:
      throw EOleException("Unknown dispatch id " + std::to_string(dispid), DISP_E_MEMBERNOTFOUND,
                          kSource);
  }
  if (result) *result = std::move(value);
}

}  // namespace kv
