#include "src/description_forecast.h"

#include <string_view>

#include "src/check.h"
#include "src/description_key.h"

namespace check {

size_t DescriptionForecast::Forecast(size_t max, size_t* width, std::vector<uint8_t>* values) {
  platform::tables::WorkArea* prices = areas_.AreaByAlias(kPriceAlias);
  if (prices == nullptr) return 0;
  const platform::tables::Field* field = prices->FindField(kDescriptionField);
  if (field == nullptr || field->length <= 0) return 0;
  if (const size_t prefix = KeyPrefixOf(field->length); prefix != 0) {
    // The key is the field's first bytes: those alone, straight into the batch.
    *width = prefix;
    return prices->PeekField(*field, max, prefix, values);
  }
  const auto length = static_cast<size_t>(field->length);
  *width = kKeyWidth;
  // The field's bytes as MAIN reads them, then the key MAIN makes of them.
  descriptions_.clear();
  const size_t given = prices->PeekField(*field, max, length, &descriptions_);
  values->reserve(values->size() + given * kKeyWidth);
  for (size_t i = 0; i < given; ++i) {
    AppendDescriptionKey(
        std::string_view(reinterpret_cast<const char*>(descriptions_.data()) + i * length, length),
        values);
  }
  return given;
}

}  // namespace check
