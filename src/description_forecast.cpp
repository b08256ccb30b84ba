#include "src/description_forecast.h"

#include "src/check.h"

namespace check {

size_t DescriptionForecast::Forecast(size_t max, size_t* width, std::vector<uint8_t>* values) {
  platform::tables::WorkArea* prices = areas_.AreaByAlias(kPriceAlias);
  if (prices == nullptr) return 0;
  const platform::tables::Field* field = prices->FindField(kDescriptionField);
  if (field == nullptr) return 0;
  *width = kKeyWidth;
  return prices->PeekField(*field, max, kKeyWidth, values);
}

}  // namespace check
