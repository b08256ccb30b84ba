// Work areas and the dBase tables they hold, as the run uses them.
//
// Work areas are slots 1 to 65,534 (65,535 is the memory-variable pseudo-area
// "M"). A table is opened exclusively or shared, read-write or read-only, by the
// one table driver "DBFNTX"; the check never writes a byte of it. Moves read
// nothing; a record's bytes are fetched when a field or the deleted mark is
// needed and serve until the next move.
//
// Index files are attached to a work area by the index facility through the
// abstract IndexFile/Order below; this facility only keeps them, closes them
// and tells which order controls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error_record.h"
#include "platform/run/file_system.h"
#include "platform/run/run.h"
#include "platform/run/value.h"
#include "platform/settings/settings.h"

namespace platform::tables {

using run::Value;

inline constexpr int kMemoArea = 65535;
inline constexpr int kMaxArea = 65534;

// Whether a record whose first byte is `mark` is marked deleted (the plain
// mark, or the one of an encrypted table), for those who read records raw.
bool IsDeletedMark(uint8_t mark);

// A field of a table, in file order.
struct Field {
  std::string name;   // upper case, 1 to 10 characters
  char type = 'C';    // the type letter as stored
  int length = 0;     // as taken by the reader
  int decimals = 0;
  int offset = 0;     // in the record; 1 for the first field
  uint8_t flags = 0;  // read in 0x30/0x31 tables only
};

// An order of an index file (implemented by the index facility).
class Order {
 public:
  virtual ~Order() = default;
  virtual const std::string& name() const = 0;      // "M206"
  virtual const std::string& key_text() const = 0;  // "c030", as passed
};

// An open index file of a work area; closing it (the destructor) writes nothing.
// Its orders stay the same while it is open.
class IndexFile {
 public:
  virtual ~IndexFile() = default;
  virtual const std::string& file_name() const = 0;  // as resolved, e.g. "m206.ntx"
  virtual std::vector<Order*> orders() = 0;
};

// A file name resolved for the operating system.
struct ResolvedName {
  std::string name;     // as the run shows it (error records, memo name derivation)
  std::string os_path;  // what is handed to Linux ("\" separators turned into "/")
};

class WorkArea {
 public:
  virtual ~WorkArea() = default;

  virtual int number() const = 0;
  virtual const std::string& alias() const = 0;  // upper case
  virtual const std::string& file_name() const = 0;
  virtual bool shared() const = 0;
  virtual bool read_only() const = 0;

  virtual uint32_t header_length() const = 0;
  virtual uint32_t record_length() const = 0;
  virtual uint32_t record_count() const = 0;
  virtual const std::vector<Field>& fields() const = 0;
  // The first field of that name (compared as upper case), or nullptr.
  virtual const Field* FindField(std::string_view name) const = 0;

  // Raw bytes of the data file at an offset (for the index build's block reads).
  virtual run::IoResult ReadRaw(uint64_t offset, std::span<uint8_t> out) = 0;

  // Position. recno() is record_count() + 1 on the empty record after the last.
  virtual uint32_t recno() const = 0;
  virtual bool bof() const = 0;
  virtual bool eof() const = 0;
  virtual bool found() const = 0;
  virtual void set_found(bool f) = 0;
  virtual void set_bof(bool f) = 0;
  virtual void set_eof(bool f) = 0;

  // Going to record n: 1 <= n <= count stands on it, anything else on the empty
  // record after the last. Clears the found flag. Reads nothing.
  virtual void GoTo(uint32_t n) = 0;
  // Makes raw bytes the current record's buffer (the index build reads
  // records in blocks and hands each one over). REQUIRES: the work area stands
  // on that record.
  virtual void SetRecordBuffer(std::span<const uint8_t> bytes) = 0;
  // The deleted mark of the current record, reading it when unread. nullopt
  // when the record could not be read ("Read error" was raised).
  virtual std::optional<bool> Deleted() = 0;
  // Passing over hidden records in direction +1 or -1 (DELETED on, filter).
  // False when a record read failed.
  virtual bool SkipHidden(int direction) = 0;
  // The value of a field of the current record. nullopt when it could not be
  // read (the error was raised).
  virtual std::optional<Value> FieldValue(const Field& field) = 0;

  // Looking ahead without moving, for work that can be done before the run
  // asks for it. It raises no error and leaves the position, the flags and
  // the current record's buffer as they were, and what any later read gives
  // is what it would have given without the look ahead. It stops short,
  // silently, at the first record it cannot read whole, so that the read the
  // run makes later meets the failure where it concerns the run. It may give
  // up the table's mapping on the way (when mapped pages are gone): later
  // reads then go to the file itself, and meet what it holds.
  //
  // The bytes of a character field ('C') of the current record and of the
  // records after it that a forward skip would stand on (records marked
  // deleted passed over while DELETED is on), at most `max` records,
  // appended to *out `width` bytes a record: the field's first `width`
  // bytes, filled with blanks when it is narrower. The number of records
  // given; 0 for any other kind of field or off the table's records.
  virtual size_t PeekField(const Field& field, size_t max, size_t width,
                           std::vector<uint8_t>* out) {
    (void)field, (void)max, (void)width, (void)out;
    return 0;
  }

  // Index files and orders.
  virtual void AttachIndex(std::unique_ptr<IndexFile> file) = 0;
  virtual void CloseIndexes() = 0;
  virtual std::vector<Order*> orders() = 0;  // of all open index files, in order
  virtual size_t order_count() { return orders().size(); }
  virtual int order_number() const = 0;      // the controlling order, 0 for none
  virtual void set_order_number(int n) = 0;  // 0: none
  // Order n (from 1) of orders(), or nullptr.
  virtual Order* order_at(int n) {
    auto all = orders();
    return n >= 1 && n <= static_cast<int>(all.size()) ? all[static_cast<size_t>(n - 1)] : nullptr;
  }
  Order* controlling_order() { return order_at(order_number()); }
};

class WorkAreas {
 public:
  WorkAreas(run::Run& run, settings::Settings& settings, errors::ErrorSystem& errors,
            run::FileSystem& fs);
  ~WorkAreas();
  WorkAreas(const WorkAreas&) = delete;
  WorkAreas& operator=(const WorkAreas&) = delete;

  // --- Operations of the main procedure ---
  void SelectArea(const Value& area);             // DBSELECTAREA
  Value UseArea(std::span<const Value> args);     // DBUSEAREA; a logical
  void GoTop();                                   // DBGOTOP
  void Skip(std::span<const Value> args);         // DBSKIP ([n])
  bool Eof() const;                               // EOF
  // ALIAS->FIELD: the former work area is current again afterwards.
  Value AliasedField(std::string_view alias, std::string_view field);

  // --- Names found once, for a caller that reads the same names again and again ---
  // Changes whenever a table is opened into a work area or closed out of one
  // (nothing else changes what an alias or a field name leads to).
  uint64_t tables_version() const;
  // The work area that ALIAS->FIELD reads for `alias` (the one that carries
  // it, else the one-letter names A to K and M), 0 when none. Raises nothing.
  int AliasedAreaNumber(std::string_view alias) const;
  // The place in fields() of the first field of that name in work area n's
  // table; -1 when it has none or the slot is empty.
  int FieldIndex(int area, std::string_view name) const;
  // The value of field `index` of work area n's current record, read while n
  // is current, as ALIAS->FIELD reads it; the current work area is the same
  // afterwards. NIL after a read error. REQUIRES: FieldIndex(area, ...) gave
  // `index` at the current tables_version().
  Value FieldAt(int area, int index);
  // The same read into *into; a character field's bytes go into the room of
  // the string *into holds. False when the read failed (its error raised,
  // *into as it was): FieldAt gives NIL then.
  bool FieldInto(int area, int index, Value* into);

  // --- Queries ---
  bool Bof() const;
  uint32_t Recno() const;
  uint32_t LastRec() const;
  std::string Alias(int area = 0) const;  // 0: the current one; "" when empty
  bool NetErr() const;
  void set_neterr(bool on);
  int current_number() const;  // SELECT ()
  void set_current_number(int n);
  WorkArea* current();            // nullptr when no table is current
  WorkArea* area(int number);     // nullptr when the slot is empty
  // The work area that carries the alias (compared as names are), or nullptr.
  WorkArea* AreaByAlias(std::string_view alias);

  // Close every work area in ascending order (stop step 4); then area 1 is current.
  void CloseAll();

  // The file-name rules every file of the run follows: DEFAULT and PATH search,
  // the DIRSEPARATOR / TRIMFILENAME / FILECASE / DIRCASE conversion, and the
  // lookup without regard to case when the name as resolved does not exist.
  ResolvedName ResolveName(const std::string& name) const;

  run::FileSystem& file_system() { return fs_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  run::FileSystem& fs_;
};

}  // namespace platform::tables
