/*
 * Indexes forwards each operation to an Operations object it owns, which reaches the work areas
 * through a Source adapter passing calls straight to tables::WorkAreas.
 */
#include "platform/index/index.h"

#include "platform/index/operations.h"

namespace platform::index {

// Adapts tables::WorkAreas to the AreaSource interface that Operations takes, holding only a
// reference.
class Indexes::Source : public AreaSource {
 public:
  explicit Source(tables::WorkAreas& areas) : areas_(areas) {}
  tables::WorkArea* current() override { return areas_.current(); }
  tables::ResolvedName ResolveName(const std::string& name) override {
    return areas_.ResolveName(name);
  }
  run::FileSystem& file_system() override { return areas_.file_system(); }

 private:
  tables::WorkAreas& areas_;
};

Indexes::Indexes(run::Run& run, settings::Settings& settings, errors::ErrorSystem& errors,
                 tables::WorkAreas& areas)
    : Indexes(run, settings, errors, areas, Options{}) {}

Indexes::Indexes(run::Run& run, settings::Settings& settings, errors::ErrorSystem& errors,
                 tables::WorkAreas& areas, const Options& options)
    : source_(std::make_unique<Source>(areas)),
      ops_(std::make_unique<Operations>(run, settings, errors, *source_, options)) {}

// Defined here, where Source and Operations are complete, so the unique_ptr members can delete
// them.
Indexes::~Indexes() = default;

run::Value Indexes::CreateIndex(std::span<const run::Value> args) {
  return ops_->CreateIndex(args);
}
run::Value Indexes::OrdCreate(std::span<const run::Value> args) { return ops_->OrdCreate(args); }
run::Value Indexes::OrdSetFocus(std::span<const run::Value> args) {
  return ops_->OrdSetFocus(args);
}
void Indexes::FocusOrder(std::span<const run::Value> args) { ops_->Focus(args, nullptr); }
run::Value Indexes::Seek(std::span<const run::Value> args) { return ops_->Seek(args); }
run::Value Indexes::Seek(const run::Value& value, const run::Value& soft, const run::Value& last) {
  return ops_->Seek(value, soft, last);
}
bool Indexes::Found() { return ops_->Found(); }
void Indexes::SetSeekForecast(SeekForecast* forecast) { ops_->SetSeekForecast(forecast); }
SeekAheadCounts Indexes::seek_ahead_counts() const { return ops_->seek_ahead_counts(); }

}  // namespace platform::index
