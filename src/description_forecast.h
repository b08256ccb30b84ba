// What the check's coming seeks will ask for: the description keys of the
// price table's current record and of the records that its skips will reach,
// made by MAIN's own rule (description_key.h). A guess for the index to
// resolve ahead; the index checks each seek against it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/index/seek_forecast.h"
#include "platform/tables/tables.h"

namespace check {

class DescriptionForecast : public platform::index::SeekForecast {
 public:
  // REQUIRES: areas outlives the object.
  explicit DescriptionForecast(platform::tables::WorkAreas& areas) : areas_(areas) {}

  size_t Forecast(size_t max, size_t* width, std::vector<uint8_t>* values) override;

 private:
  platform::tables::WorkAreas& areas_;
  std::vector<uint8_t> descriptions_;  // the field's bytes, kept between calls
};

}  // namespace check
