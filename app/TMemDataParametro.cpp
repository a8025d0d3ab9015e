#include "app/TMemDataParametro.h"

#include "data/ADODB.h"
#include "platform/text.h"

namespace kv {

void TMemDataParametro::Open() {
  FValues = {1, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  FActive = true;
}

size_t TMemDataParametro::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < kFields.size(); ++i)
    if (SameText(kFields[i], name)) return i;
  throw EDatabaseError("MemDataParametro: Field '" + std::string(name) + "' not found");
}

std::optional<int32_t> TMemDataParametro::FieldByName(std::string_view name) const {
  return FValues[IndexOf(name)];
}

void TMemDataParametro::SetFieldByName(std::string_view name, std::optional<int32_t> value) {
  FValues[IndexOf(name)] = value;
}

}  // namespace kv
