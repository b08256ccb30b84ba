#include "src/description_forecast.h"

#include <algorithm>
#include <cstring>

#include "src/check.h"

namespace check {

size_t DescriptionForecast::Forecast(size_t max, size_t* width, std::vector<uint8_t>* values) {
  platform::tables::WorkArea* prices = areas_.AreaByAlias(kPriceAlias);
  if (prices == nullptr) return 0;
  const platform::tables::Field* field = prices->FindField(kDescriptionField);
  if (field == nullptr) return 0;
  fields_.clear();
  const size_t given = prices->PeekField(*field, max, &fields_);
  const size_t length = static_cast<size_t>(field->length);
  const size_t kept = std::min(length, kKeyWidth);
  const size_t at = values->size();
  values->resize(at + given * kKeyWidth, ' ');
  uint8_t* out = values->data() + at;
  for (size_t i = 0; i < given; ++i, out += kKeyWidth) {
    std::memcpy(out, fields_.data() + i * length, kept);
  }
  *width = kKeyWidth;
  return given;
}

}  // namespace check
