#include "platform/index/operations.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/index/tree_writer.h"

namespace platform::index {

namespace {

constexpr char kDbCmd[] = "DBCMD";
// The unrecoverable error when not even the smallest sort buffer can be had.
constexpr int kNoSortMemory = 9006;

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

const Value& Arg(std::span<const Value> args, size_t i) {
  static const Value kNil;
  return i < args.size() ? args[i] : kNil;
}

std::string StringArg(std::span<const Value> args, size_t i) {
  const Value& v = Arg(args, i);
  return v.is_string() ? v.string() : std::string();
}

// The field that a key text names: leading blanks, tabs, CR and LF passed
// over, the rest upper-cased and its trailing blanks removed.
std::string KeyFieldName(const std::string& key_text) {
  size_t start = key_text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  return TrimRight(run::UpperAscii(key_text.substr(start)));
}

struct SplitName {
  std::string directory;  // with its trailing separator
  std::string base;
  std::string extension;  // with its dot
};

SplitName Split(const std::string& name) {
  SplitName s;
  size_t sep = name.find_last_of("/\\:");
  size_t start = sep == std::string::npos ? 0 : sep + 1;
  s.directory = name.substr(0, start);
  std::string rest = name.substr(start);
  size_t dot = rest.find_last_of('.');
  if (dot == std::string::npos) {
    s.base = rest;
  } else {
    s.base = rest.substr(0, dot);
    s.extension = rest.substr(dot);
  }
  return s;
}

std::string OrderNameOf(const std::string& text) {
  std::string name = TrimRight(run::UpperAscii(text));
  if (name.size() > kMaxOrderNameLength) name.resize(kMaxOrderNameLength);
  return name;
}

NtxOrder* AsNtx(tables::Order* order) { return dynamic_cast<NtxOrder*>(order); }

}  // namespace

std::string KeyBytesOf(const Value& v, char type, int length, int decimals) {
  const size_t l = static_cast<size_t>(length);
  std::string key;
  if (v.is_string()) {
    key = v.string();
  } else if (v.is_number()) {
    key = run::FormatNumber(v.number(), length, type == 'N' ? decimals : v.number().decimals);
    bool negative = key.find('-') != std::string::npos;
    for (char& c : key) {
      if (c == ' ' || c == '-') c = '0';
    }
    // Negative numbers sort first: each digit d becomes the character 44 - d.
    if (negative) {
      for (char& c : key) {
        if (c >= '0' && c <= '9') c = static_cast<char>(44 - (c - '0'));
      }
    }
  } else if (v.is_date()) {
    key = run::DateToDigits(v.date());
  } else if (v.is_logical()) {
    key = v.logical() ? "T" : "F";
  }
  key.resize(l, ' ');
  return key;
}

Operations::Operations(run::Run& run, settings::Settings& settings, errors::ErrorSystem& errors,
                       AreaSource& areas, Options options)
    : run_(run),
      settings_(settings),
      errors_(errors),
      areas_(areas),
      options_(std::move(options)) {}

errors::Action Operations::RaiseDriver(const Status& st, int flags) {
  errors::ErrorSpec details;
  details.subsystem = kDriverName;
  details.gencode = st.gencode;
  details.subcode = st.subcode;
  details.filename = st.filename;
  details.oscode = st.oscode;
  details.flags = flags;
  return errors_.Raise(details);
}

errors::Action Operations::RaiseCommand(int64_t gencode, int64_t subcode,
                                        const std::string& operation) {
  errors::ErrorSpec details;
  details.subsystem = kDbCmd;
  details.gencode = gencode;
  details.subcode = subcode;
  details.operation = operation;
  details.flags = gencode == kNotInUse ? errors::kCanDefault : 0;
  return errors_.Raise(details);
}

Value Operations::CreateIndex(std::span<const Value> args) {
  run::FrameGuard frame(run_.stack(), "DBCREATEINDEX", 0, "");
  run_.Steps(kCreateIndexStepsBefore);
  if (run_.stop_pending()) return Value();
  // ORDCREATE takes them as file name, order name, key text, key block, unique.
  Value passed[5] = {Arg(args, 0), Arg(args, 4), Arg(args, 1), Arg(args, 2), Arg(args, 3)};
  Value result = OrdCreate(passed);
  run_.Steps(kCreateIndexStepsAfter);
  return result;
}

Value Operations::OrdCreate(std::span<const Value> args) {
  run::FrameGuard frame(run_.stack(), "ORDCREATE", 0, "");
  report_ = BuildReport{};
  tables::WorkArea* area = areas_.current();
  if (area == nullptr) {
    RaiseCommand(kNotInUse, 2001, "ORDCREATE");
    return Value();
  }
  std::string file_arg = StringArg(args, 0);
  std::string order_arg = StringArg(args, 1);
  const Value& key_text = Arg(args, 2);
  if ((TrimRight(file_arg).empty() && TrimRight(order_arg).empty()) || !key_text.is_string()) {
    RaiseCommand(1, 1006, "ORDCREATE");
    return Value();
  }
  const Value& unique_arg = Arg(args, 4);
  bool unique =
      unique_arg.is_logical() ? unique_arg.logical() : settings_.Logical(settings::kUnique);
  if (TrimRight(file_arg).empty()) file_arg = order_arg;
  Build(*area, file_arg, order_arg, key_text.string(), Arg(args, 3), unique);
  return Value();
}

void Operations::Build(tables::WorkArea& area, const std::string& file_arg,
                       const std::string& order_arg, const std::string& key_text,
                       const Value& key_block, bool unique) {
  // After a failed write to the index file its header page is not written:
  // it stays zero, so that the file does not look complete to anyone.
  bool index_write_failed = false;
  auto fail = [&](const Status& st) {
    if (st.gencode == kWriteError && st.subcode == kSubWritePage) index_write_failed = true;
    // While a stop is pending the build raises nothing more.
    if (!st.ok() && !run_.stop_pending()) RaiseDriver(st);
  };
  const tables::Field* key_field = area.FindField(KeyFieldName(key_text));

  // Key type and width: the key block once, on the empty record after the last.
  const uint32_t noted = area.recno();
  area.GoTo(0);
  Value probe;
  if (key_block.is_block()) {
    probe = key_block.block()->Eval({});
  } else if (key_field != nullptr) {
    probe = area.FieldValue(*key_field).value_or(Value());
  }
  if (run_.stop_pending()) {
    area.GoTo(noted);
    return;
  }
  char key_type = 'C';
  int width = 0, decimals = 0;
  // A memo is a character value too: on the empty record it is empty, so a
  // memo key field ends in "Data width error".
  if (probe.is_string()) {
    width = static_cast<int>(std::min<size_t>(probe.string().size(), kMaxKeyLength));
  } else if (probe.is_number()) {
    key_type = 'N';
    width = std::min(probe.number().width, kMaxKeyLength);
    decimals = probe.number().decimals;
  } else if (probe.is_date()) {
    key_type = 'D';
    width = 8;
  } else if (probe.is_logical()) {
    key_type = 'L';
    width = 1;
  } else {
    area.GoTo(noted);
    fail(Status::Error(kDataTypeError, kSubKeyType, ""));
    return;
  }
  if (width <= 0) {
    area.GoTo(noted);
    fail(Status::Error(kDataWidthError, kSubKeyType, ""));
    return;
  }
  area.GoTo(noted);
  // Page references are 32-bit byte offsets: a tree that would not fit below
  // 4 GiB is refused before any file is touched, rather than written wrong.
  const KeyLayout layout = KeyLayout::ForKeyLength(width);
  if ((static_cast<uint64_t>(PageCountFor(area.record_count(), layout)) + 1) * kPageSize >
      (uint64_t{1} << 32)) {
    fail(Status::Error(kLimitExceeded, kSubTooManyPages, ""));
    return;
  }

  // The file name, and the order's name from its base name.
  SplitName split = Split(file_arg);
  std::string name = file_arg;
  if (split.extension.empty() && settings_.Logical(settings::kDefExtensions)) name += ".ntx";
  const std::string order_name = OrderNameOf(TrimRight(order_arg).empty() ? split.base : order_arg);
  tables::ResolvedName resolved = areas_.ResolveName(name);

  // An index file of that name open in this work area is closed first.
  for (tables::Order* o : area.orders()) {
    NtxOrder* ntx = AsNtx(o);
    if (ntx != nullptr && run::EqualsIgnoreCaseAscii(ntx->info().file_name, resolved.name)) {
      area.CloseIndexes();
      break;
    }
  }

  // Create the file; Retry repeats, anything else ends the build.
  run::FileSystem& fs = areas_.file_system();
  std::unique_ptr<run::File> file;
  for (;;) {
    int code = fs.Create(resolved.os_path,
                         area.shared() ? run::Share::kShared : run::Share::kExclusive, &file);
    if (code == run::kOsOk && file) break;
    if (run_.stop_pending()) return;
    Status st = Status::Error(kCreateError, kSubCreateIndex, resolved.name, code);
    if (RaiseDriver(st, errors::kCanRetry | errors::kCanDefault) != errors::Action::kRetry) return;
  }
  report_.created = true;
  if (int code = file->Truncate(kPageSize); code != run::kOsOk) {
    fail(Status::Error(kWriteError, kSubWritePage, resolved.name, code));
  }

  OrderInfo info;
  info.name = order_name;
  info.key_text = key_text;
  info.key_type = key_type;
  info.decimals = decimals;
  info.layout = layout;
  info.unique = unique;
  info.file_name = resolved.name;
  auto index_file =
      std::make_unique<NtxIndexFile>(resolved.name, std::move(file), info, options_.seek);
  HeaderFields header;
  auto write_header = [&] {
    if (!index_write_failed) fail(WriteHeader(index_file->file(), resolved.name, header));
  };
  header.layout = layout;
  header.key_text = key_text;
  header.unique = unique;
  if (!TrimRight(order_arg).empty()) header.order_name = order_name;

  // One block serves first the record reads and then the page writes.
  std::vector<uint8_t> block(kBlockSize);
  const uint32_t n = area.record_count();
  const uint32_t record_length = area.record_length();
  bool stopped_reading = false;
  std::unique_ptr<KeySorter> sorter;
  // The deleted mark of every record read, for the seeks resolved ahead;
  // none when the records are not read in blocks.
  std::vector<uint64_t> marks;
  if (n > 0) {
    sorter = std::make_unique<KeySorter>(fs, layout, n, options_.sort);
    if (!sorter->Init()) {
      errors_.Unrecoverable(kNoSortMemory, "Not enough memory for the index sort buffer");
    }
    report_.run_size = sorter->run_size();
    const bool raw_keys = key_field != nullptr && key_field->type == 'C' && key_type == 'C' &&
                          !settings_.Logical(settings::kStrictRead);
    const bool strict = settings_.Logical(settings::kStrictRead);
    size_t field_offset = 0, field_size = 0;
    if (raw_keys) {
      field_offset = std::min<size_t>(static_cast<size_t>(key_field->offset), record_length);
      field_size =
          std::min<size_t>(static_cast<size_t>(key_field->length), record_length - field_offset);
    }
    if (!strict) marks.assign((static_cast<size_t>(n) + 63) / 64, 0);
    const uint32_t per_block = std::max<uint32_t>(
        1, static_cast<uint32_t>(kBlockSize) / std::max<uint32_t>(record_length, 1));
    auto add = [&](const uint8_t* key, size_t size, uint32_t record) {
      Status st = sorter->Add(key, size, record);
      if (!st.ok()) {
        fail(st);
        return false;
      }
      return true;
    };
    for (uint32_t first = 1; first <= n && !stopped_reading;) {
      const uint32_t count = std::min(per_block, n - first + 1);
      if (run_.stop_pending()) {
        stopped_reading = true;
        break;
      }
      if (!strict) {
        const size_t bytes = static_cast<size_t>(count) * record_length;
        run::IoResult r =
            area.ReadRaw(area.header_length() + static_cast<uint64_t>(first - 1) * record_length,
                         std::span<uint8_t>(block.data(), bytes));
        if (!r.ok(bytes)) {
          fail(Status::Error(kReadError, kSubReadPage, area.file_name(), r.os_code));
          stopped_reading = true;
          break;
        }
      }
      for (uint32_t j = 0; j < count; ++j) {
        const uint32_t record = first + j;
        if (run_.stop_pending()) {
          stopped_reading = true;
          break;
        }
        const uint8_t* bytes = block.data() + static_cast<size_t>(j) * record_length;
        if (!strict && tables::IsDeletedMark(bytes[0])) {
          marks[(record - 1) / 64] |= uint64_t{1} << ((record - 1) % 64);
        }
        if (raw_keys) {
          if (!add(bytes + field_offset, field_size, record)) {
            stopped_reading = true;
            break;
          }
          continue;
        }
        // Keys that are not a character field's bytes: the record becomes
        // current and the field (or the key block) gives the value.
        area.GoTo(record);
        if (!strict) area.SetRecordBuffer(std::span<const uint8_t>(bytes, record_length));
        std::optional<Value> v;
        if (key_field != nullptr) {
          v = area.FieldValue(*key_field);
        } else if (key_block.is_block()) {
          v = key_block.block()->Eval({});
        }
        if (!v || run_.stop_pending()) {
          stopped_reading = true;
          break;
        }
        std::string key = KeyBytesOf(*v, key_type, width, decimals);
        if (!add(reinterpret_cast<const uint8_t*>(key.data()), key.size(), record)) {
          stopped_reading = true;
          break;
        }
      }
      first += count;
    }
    area.GoTo(0);
    if (!stopped_reading) {
      Status st = sorter->Finish();
      if (!st.ok()) fail(st);
    }
    report_.run_count = sorter->run_count();
    report_.temp_path = sorter->temp_path();
  }
  if (stopped_reading) {
    sorter.reset();
    write_header();
    return;  // the file is closed, incomplete; no order
  }
  if (run_.stop_pending()) {
    // Stopped before the pages: the file stays open, incomplete, to the end.
    sorter.reset();
    write_header();
    area.AttachIndex(std::move(index_file));
    return;
  }

  // The pages, bottom-up in one pass.
  TreeWriter writer(index_file->file(), resolved.name, layout, block, fail);
  if (sorter) {
    const uint8_t* last = nullptr;
    std::vector<uint8_t> previous(static_cast<size_t>(layout.key_length));
    for (;;) {
      Status st;
      const uint8_t* rec = sorter->Next(&st);
      if (rec == nullptr) {
        if (!st.ok()) fail(st);
        break;
      }
      if (unique) {
        // A unique order keeps the first of equal keys.
        if (last != nullptr && CompareKeys(previous.data(), rec, previous.size()) == 0) continue;
        std::memcpy(previous.data(), rec, previous.size());
        last = previous.data();
      }
      writer.Add(rec);
    }
  }
  writer.Finish();
  sorter.reset();  // the temporary sort file goes as soon as the pages are filled
  info.root_offset = writer.root_offset();
  header.root_offset = writer.root_offset();
  report_.page_count = writer.page_count();
  if (writer.needs_rebalancing()) {
    report_.rebalanced = true;
    fail(RebalanceRightEdge(index_file->cache(), layout, writer.root_offset()));
  }
  write_header();
  index_file->SetRootOffset(writer.root_offset());
  if (options_.seek.use_mapping) index_file->cache().UseMapping();

  // The new file becomes the work area's only index file, its order the
  // controlling order, and the work area goes to the top of the order.
  NtxOrder& order = index_file->order();
  if (!marks.empty()) order.set_build_marks(std::move(marks), n);
  area.CloseIndexes();
  area.AttachIndex(std::move(index_file));
  area.set_order_number(1);
  report_.attached = true;
  bool has = false;
  Status st = order.GoFirst(&has);
  if (!st.ok()) {
    fail(st);
    area.GoTo(0);
    return;
  }
  if (!has) {
    area.GoTo(0);
    return;
  }
  area.GoTo(order.current_record());
  if (!settings_.Logical(settings::kDeleted)) return;
  for (;;) {
    std::optional<bool> deleted = area.Deleted();
    if (!deleted || !*deleted) return;
    st = order.Step(&has);
    if (!st.ok()) {
      fail(st);
      return;
    }
    if (!has) {
      area.GoTo(0);
      return;
    }
    area.GoTo(order.current_record());
  }
}

Value Operations::OrdSetFocus(std::span<const Value> args) {
  run::FrameGuard frame(run_.stack(), "ORDSETFOCUS", 0, "");
  tables::WorkArea* area = areas_.current();
  if (area == nullptr) {
    RaiseCommand(kNotInUse, 2001, "ORDSETFOCUS");
    return Value();
  }
  tables::Order* before = area->controlling_order();
  Value result = Value::String(before != nullptr ? before->name() : std::string());

  const Value& which = Arg(args, 0);
  if (!which.is_number() && !which.is_string()) return result;
  // The orders that the choice counts: all of them, or those of the index
  // file named by the second argument (compared by base name, without case).
  // They are looked at in place, one by one, up to the one chosen.
  const Value& file_arg = Arg(args, 1);
  const std::string file = file_arg.is_string() ? TrimRight(file_arg.string()) : std::string();
  auto counts = [&](tables::Order* order) {
    if (file.empty()) return true;
    NtxOrder* ntx = AsNtx(order);
    return ntx != nullptr &&
           run::EqualsIgnoreCaseAscii(Split(ntx->info().file_name).base, Split(file).base);
  };
  const int orders = static_cast<int>(area->order_count());
  const int64_t p = which.is_number() ? which.AsInteger() : 0;
  const std::string wanted = which.is_string() ? OrderNameOf(which.string()) : std::string();
  int chosen = 0;
  int64_t seen = 0;
  for (int i = 1; i <= orders && chosen == 0 && (which.is_string() || seen < p); ++i) {
    tables::Order* order = area->order_at(i);
    if (!counts(order)) continue;
    if (which.is_number() ? ++seen == p : run::EqualsIgnoreCaseAscii(order->name(), wanted))
      chosen = i;
  }
  area->set_order_number(chosen);
  return result;
}

Value Operations::Seek(std::span<const Value> args) {
  return Seek(Arg(args, 0), Arg(args, 1), Arg(args, 2));
}

Value Operations::Seek(const Value& value, const Value& soft, const Value&) {
  run::FrameGuard frame(run_.stack(), "DBSEEK", 0, "");
  tables::WorkArea* area = areas_.current();
  if (area == nullptr) {
    RaiseCommand(kNotInUse, 2001, "DBSEEK");
    return Value();
  }
  if (value.is_nil()) {
    RaiseCommand(1, 1001, "DBSEEK");
    return Value();
  }
  bool soft_seek = soft.is_logical() ? soft.logical() : settings_.Logical(settings::kSoftSeek);
  // The third argument (the last of equal keys) is accepted; the first is sought.
  if (!DoSeek(*area, value, soft_seek)) return Value::Logical(false);
  return Value::Logical(area->found());
}

bool Operations::DoSeek(tables::WorkArea& area, const Value& value, bool soft) {
  NtxOrder* order = AsNtx(area.controlling_order());
  if (order == nullptr) {
    errors::ErrorSpec details;
    details.subsystem = kDriverName;
    details.gencode = kNotIndexed;
    details.subcode = kSubNotIndexed;
    details.flags = errors::kCanDefault;
    errors_.Raise(details);
    return false;
  }
  area.set_eof(false);

  // The search key: L bytes, compared over the value's own length when that
  // is shorter.
  const OrderInfo& info = order->info();
  const size_t l = static_cast<size_t>(info.layout.key_length);
  search_.bytes.resize(l);
  if (value.is_string()) {
    const std::string& s = value.string();
    search_.n = std::min(s.size(), l);
    std::memcpy(search_.bytes.data(), s.data(), search_.n);
    std::memset(search_.bytes.data() + search_.n, ' ', l - search_.n);
  } else {
    std::string key = KeyBytesOf(value, info.key_type, info.layout.key_length, info.decimals);
    std::memcpy(search_.bytes.data(), key.data(), l);
    search_.n = l;
  }

  auto finish = [&] {
    // Beginning of file stays true only on the empty record of an empty table.
    if (!(area.recno() > area.record_count() && area.recno() == 1)) area.set_bof(false);
    return true;
  };
  const bool hide_deleted = settings_.Logical(settings::kDeleted);
  if (!soft && forecast_ != nullptr && !forecast_off_) {
    SeekAhead& ahead = order->ahead();
    if (ahead.empty()) {
      if (ahead.Fill(*forecast_, area, hide_deleted, batch_) == 0) {
        forecast_off_ = true;
      } else {
        batch_ = std::min(batch_ * 4, kLargestBatch);
      }
    }
    if (!ahead.empty()) {
      SeekOutcome outcome;
      switch (ahead.TakeFront(area, hide_deleted, search_, &outcome)) {
        case SeekAhead::Take::kResolved:
          ++resolved_ahead_;
          order->SetResolved(search_, outcome.has_entry, outcome.entry_key, outcome.record);
          area.GoTo(outcome.found ? outcome.record : 0);
          if (outcome.found) area.set_found(true);
          return finish();
        case SeekAhead::Take::kUnresolved:
          break;
        case SeekAhead::Take::kMismatch:
          forecast_off_ = true;
          break;
      }
    }
  }

  bool has = false;
  Status st = order->SeekFirstNotLower(search_, &has);
  if (!st.ok()) {
    RaiseDriver(st);
    return false;
  }
  if (!has || (!soft && !order->CurrentMatches(search_))) {
    area.GoTo(0);
    return finish();
  }
  area.GoTo(order->current_record());
  if (hide_deleted) {
    for (;;) {
      std::optional<bool> deleted = area.Deleted();
      if (!deleted) return false;
      if (!*deleted) break;
      st = order->Step(&has);
      if (!st.ok()) {
        RaiseDriver(st);
        return false;
      }
      if (!has) {
        // Every entry from the candidate on belonged to a deleted record.
        area.GoTo(0);
        return finish();
      }
      area.GoTo(order->current_record());
    }
  }
  if (area.recno() <= area.record_count()) {
    if (order->CurrentMatches(search_)) {
      area.set_found(true);
    } else if (!soft) {
      area.GoTo(0);
    }
  }
  return finish();
}

void Operations::SetSeekForecast(SeekForecast* forecast) {
  forecast_ = forecast;
  forecast_off_ = false;
  batch_ = kFirstBatch;
}

bool Operations::Found() {
  tables::WorkArea* area = areas_.current();
  return area != nullptr && area->found();
}

}  // namespace platform::index
