// The wizard's parameter record: one record of five 32-bit integer fields,
// each null until chosen.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

class TMemDataParametro {
 public:
  // The field names, in the order the correction process takes them.
  static constexpr std::array<const char*, 5> kFields = {
      "ID_DATO_FIJO", "ID_CONCEPTO_1_BENEFICIO", "ID_CONCEPTO_2_COMPENSACION", "ID_CONCEPTO_RET_GCIAS",
      "ID_CONCEPTO_DEV_GCIAS"};

  // Loads the stored content: ID_DATO_FIJO 1, the four concepts null.
  void Open();
  bool Active() const { return FActive; }

  // The field's value; raises EDatabaseError for a name that is not a field.
  std::optional<int32_t> FieldByName(std::string_view name) const;
  void SetFieldByName(std::string_view name, std::optional<int32_t> value);

 private:
  size_t IndexOf(std::string_view name) const;

  bool FActive = false;
  std::array<std::optional<int32_t>, 5> FValues;
};

}  // namespace kv
