// Benchmark of the index facility against two references, as ratios with the
// medians behind them:
//
//   build  the index build alone (m206.dbf on disk to m206.ntx) against
//          GNU sort (LC_ALL=C, --parallel=1, -S = the build's sort buffer)
//          over the same 40-byte keys with their record numbers, and against
//          SQLite's CREATE INDEX over the same keys (table loaded beforehand);
//   walk   the check's loop over the price table (select, aliased field read,
//          ORDSETFOCUS, DBSEEK, FOUND, skip) with the index built, against one
//          SQLite query that looks every description up through its index.
//
//   index_bench [--sizes=100000,1000000] [--reps=5] [--dir=DIR] [--keep]
//   index_bench --write-only --sizes=N --dir=DIR   (only writes the two tables)
//
// Tables are generated deterministically: item records of 90 bytes with
// 40-character descriptions, 3% deleted, about 5% duplicate descriptions, and
// a price table of as many records whose descriptions all belong to visible
// items. Times are wall-clock medians over the repetitions; the page cache is
// warm (every input is read once before timing). Nothing here is a test.
#include <malloc.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/errors/error_record.h"
#include "platform/index/index.h"
#include "platform/index/key_sorter.h"
#include "platform/index/ntx_order.h"
#include "platform/run/file_system.h"
#include "platform/run/run.h"
#include "platform/settings/settings.h"
#include "platform/tables/tables.h"
#include "platform/tables/testing/current_field.h"

extern char** environ;

namespace {

using platform::run::Value;
namespace run = platform::run;
namespace tables = platform::tables;

// --- Data ---

struct Data {
  // One flag per item; true writes the record with the '*' deletion mark.
  std::vector<std::string> items;  // C030 of records 1..N, 40 bytes each
  std::vector<bool> deleted;
  std::vector<std::string> prices;  // DESCRICAO, 50 bytes each
};

// Pads with spaces or cuts to exactly `width` bytes.
std::string Fit(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

// After the first item, one item in 20 copies an earlier description. The others are assembled
// from the word lists and cut or padded to 40 bytes, and about 3 in 100 are marked deleted. The
// fixed seed and the fixed order of rng() calls make every run produce the same tables.
Data Generate(size_t n) {
  static const char* kNouns[] = {"PARAFUSO", "PORCA",       "ARRUELA", "BUCHA",  "PREGO",
                                 "REBITE",   "ABRACADEIRA", "CHAVE",   "BROCA",  "DISCO",
                                 "LIXA",     "FITA",        "CABO",    "TOMADA", "PLUGUE",
                                 "LAMPADA",  "TORNEIRA",    "VALVULA"};
  static const char* kKinds[] = {"SEXTAVADO", "PHILLIPS", "FENDA", "INOX", "GALV",  "ZINCADO",
                                 "NYLON",     "ACO",      "LATAO", "PVC",  "COBRE", "ALUMINIO"};
  static const char* kUnits[] = {"MM", "POL", "CX100", "PCT50", "UN", "KG", "M", "CX10"};
  std::mt19937_64 rng(20240601);
  Data d;
  d.items.reserve(n);
  d.deleted.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::string s;
    if (i > 0 && rng() % 20 == 0) {
      s = d.items[rng() % i];  // a duplicate description
    } else {
      char buf[96];
      std::snprintf(buf, sizeof buf, "%s %s %lux%lu%s %06lu", kNouns[rng() % 18],
                    kKinds[rng() % 12], static_cast<unsigned long>(rng() % 64 + 1),
                    static_cast<unsigned long>(rng() % 200 + 5), kUnits[rng() % 8],
                    static_cast<unsigned long>(rng() % 1000000));
      s = Fit(buf, 40);
    }
    d.items.push_back(s);
    d.deleted.push_back(rng() % 100 < 3);
  }
  d.prices.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    size_t j;
    // Draws again until it hits an item that is not deleted, so every price description belongs to
    // a visible item.
    do {
      j = rng() % n;
    } while (d.deleted[j]);
    // The item's 40 bytes plus 10 spaces, so the first 40 bytes of a price description equal its
    // item's key.
    d.prices.push_back(Fit(d.items[j], 50));
  }
  return d;
}

struct FieldDef {
  const char* name;
  char type;
  int length;
  int decimals;
};

// Streams a dBase III table (version 0x03) to disk.
void WriteTable(const std::string& path, const std::vector<FieldDef>& fields, size_t count,
                const std::function<void(size_t, std::string*)>& record) {
  // The record length is 1 deletion byte plus the field lengths. The header is 32 bytes, then 32
  // per field, then 1 terminator byte; with five fields that is 32 + 160 + 1 = 193.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  uint32_t record_length = 1;
  for (const auto& f : fields) record_length += static_cast<uint32_t>(f.length);
  uint32_t header_length = static_cast<uint32_t>(32 + 32 * fields.size() + 1);
  std::string h(32, '\0');
  h[0] = 0x03;
  h[1] = 124;
  h[2] = 6;
  h[3] = 1;
  // The record count, little-endian, in bytes 4 to 7; the two lengths follow in bytes 8 to 11, low
  // byte first.
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
  h[8] = static_cast<char>(header_length & 0xFF);
  h[9] = static_cast<char>(header_length >> 8);
  h[10] = static_cast<char>(record_length & 0xFF);
  h[11] = static_cast<char>(record_length >> 8);
  out << h;
  for (const auto& f : fields) {
    std::string slot(32, '\0');
    // The name is copied without its terminator over zeros. It must be at most 11 bytes, or it
    // would run into the type at byte 11.
    std::memcpy(slot.data(), f.name, std::strlen(f.name));
    slot[11] = f.type;
    slot[16] = static_cast<char>(f.length);
    slot[17] = static_cast<char>(f.decimals);
    out << slot;
  }
  // Ends the field descriptors.
  out << '\x0d';
  std::string buf;
  std::string rec;
  for (size_t i = 0; i < count; ++i) {
    // Prefilled with spaces, so the deletion byte and any field the callback leaves alone read as
    // blank.
    rec.assign(record_length, ' ');
    record(i, &rec);
    buf += rec;
    // Written in chunks of about 1 MiB instead of record by record.
    if (buf.size() > (1 << 20)) {
      out << buf;
      buf.clear();
    }
  }
  // 0x1A ends the file after the last record.
  out << buf << '\x1a';
}

void WriteTables(const std::string& dir, const Data& d) {
  // 1 + 6 + 40 + 3 + 10 + 30 = 90 bytes.
  WriteTable(dir + "/m206.dbf",
             {{"C001", 'C', 6, 0},
              {"C030", 'C', 40, 0},
              {"C031", 'C', 3, 0},
              {"N010", 'N', 10, 2},
              {"C040", 'C', 30, 0}},
             d.items.size(), [&](size_t i, std::string* r) {
               (*r)[0] = d.deleted[i] ? '*' : ' ';
               char code[8];
               // The code is i modulo a million in six digits, so codes repeat past a million
               // items; C040 at offsets 60 to 89 stays blank.
               std::snprintf(code, sizeof code, "%06zu", i % 1000000);
               std::memcpy(r->data() + 1, code, 6);
               std::memcpy(r->data() + 7, d.items[i].data(), 40);
               std::memcpy(r->data() + 47, "PC ", 3);
               // Numbers are right-aligned in their 10-byte field.
               std::memcpy(r->data() + 50, "     12.34", 10);
             });
  WriteTable(dir + "/qvt_precos.dbf",
             {{"CODIGO", 'C', 6, 0}, {"DESCRICAO", 'C', 50, 0}, {"PRECO", 'N', 10, 2}},
             d.prices.size(), [&](size_t i, std::string* r) {
               // CODIGO at offsets 1 to 6 stays blank; DESCRICAO is at 7 to 56 and PRECO at 57 to
               // 66 of the 67-byte record.
               std::memcpy(r->data() + 7, d.prices[i].data(), 50);
               std::memcpy(r->data() + 57, "     19.90", 10);
             });
}

// --- Timing ---

double Seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // An even count averages the two middle values: {4, 1, 3, 2} sorts to {1, 2, 3, 4} and gives
  // 2.5.
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// `setup` runs before each timed call and is not counted in its time.
std::vector<double> Repeat(int reps, const std::function<void()>& setup,
                           const std::function<void()>& timed) {
  std::vector<double> t;
  for (int i = 0; i < reps; ++i) {
    if (setup) setup();
    t.push_back(Seconds(timed));
  }
  return t;
}

long RssAnonKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The value after "RssAnon:" is in KiB; atol skips the spaces before it. Returns -1 when the
    // line is absent.
    if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
  }
  return -1;
}

// Reads and discards the file in 1 MiB chunks, only to warm the page cache.
void ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buf(1 << 20);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size()))) {
  }
}

// --- The run's side ---

class KeyBlock : public run::Block {
 public:
  KeyBlock(run::Run& run, tables::WorkAreas& areas) : run_(run), areas_(areas) {}
  // The index's key block: it returns the current record's C030 in the selected work area, or an
  // empty Value when there is none, with a frame on the run's stack while it evaluates.
  Value Eval(std::span<const Value>) override {
    run::FrameGuard frame(run_.stack(), "(b)MAIN", 34, "bench");
    return tables::testing::CurrentField(areas_, "C030").value_or(Value());
  }

 private:
  run::Run& run_;
  tables::WorkAreas& areas_;
};

class Failing : public run::Block {
 public:
  // Installed as the error block. Any error raised on the run side prints the error record's
  // fields and ends the benchmark with exit code 2. args[0] is taken to hold an ErrorRecord.
  Value Eval(std::span<const Value> args) override {
    auto r = std::dynamic_pointer_cast<platform::errors::ErrorRecord>(args[0].object());
    std::fprintf(stderr, "error: %s/%lld %s %s\n", r->subsystem.c_str(),
                 static_cast<long long>(r->subcode), r->description.c_str(), r->filename.c_str());
    std::exit(2);
  }
};

// Members are built in declaration order, each from the ones above it. The constructor's
// initializer for `indexes` still runs after `areas`, `settings` and `errors` exist.
struct RunSide {
  run::Run run;
  platform::errors::ErrorSystem errors{run};
  platform::settings::Settings settings{errors};
  std::unique_ptr<run::FileSystem> fs = run::MakePosixFileSystem();
  tables::WorkAreas areas{run, settings, errors, *fs};
  platform::index::Indexes indexes;
  std::shared_ptr<KeyBlock> block = std::make_shared<KeyBlock>(run, areas);

  explicit RunSide(const platform::index::Options& options)
      : indexes(run, settings, errors, areas, options) {
    Value handler = Value::MakeBlock(std::make_shared<Failing>());
    errors.ErrorBlock(&handler);
    // The SQLite lookup counts only items with del = 0, and main compares its count to the walk's
    // with this setting on.
    settings.Set(platform::settings::kDeleted, Value::String("ON"));
    run.stack().Push(run::Frame{"MAIN", 1, "bench"});
  }
  void Use(const std::string& name, const std::string& alias) {
    // Area "0" is selected before each USE; the name is the third argument and the alias the
    // fourth of the eight.
    areas.SelectArea(Value::String("0"));
    Value args[] = {Value::Logical(false),
                    Value(),
                    Value::String(name),
                    Value::String(alias),
                    Value::Logical(false),
                    Value::Logical(false),
                    Value(),
                    Value()};
    areas.UseArea(args);
  }
  void Build() {
    // Each call creates m206.ntx again from the file, keyed by the block, so repeated builds time
    // the same work.
    areas.SelectArea(Value::String("it"));
    Value args[4] = {Value::String("m206"), Value::String("c030"), Value::MakeBlock(block),
                     Value()};
    indexes.CreateIndex(args);
  }
  double seek_seconds = 0;  // of the last walk, inside DBSEEK and FOUND

  // The check's loop; returns the found count.
  uint64_t Walk() {
    // Reset on every call, so after several walks it holds the last walk's time only.
    seek_seconds = 0;
    uint64_t found = 0, missed = 0;
    areas.SelectArea(Value::String("pr"));
    areas.GoTop();
    const Value one = Value::Integer(1);
    std::string key;
    while (!areas.Eof()) {
      Value d = areas.AliasedField("PR", "DESCRICAO");
      key = d.string();
      // The 50-byte DESCRICAO is cut to the 40 bytes of the item key, dropping its padding.
      key.resize(40, ' ');
      areas.SelectArea(Value::String("it"));
      // The focus is set to order 1 before each seek, as the check's loop does.
      indexes.OrdSetFocus(std::span<const Value>(&one, 1));
      Value args[3] = {Value::String(key), Value(), Value()};
      auto t0 = std::chrono::steady_clock::now();
      indexes.Seek(args);
      bool hit = indexes.Found();
      seek_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (hit) {
        ++found;
      } else {
        ++missed;
      }
      areas.SelectArea(Value::String("pr"));
      areas.Skip(std::span<const Value>(&one, 1));
    }
    // With the generated data every description has a visible item, so any miss is reported.
    if (missed != 0) std::fprintf(stderr, "warning: %llu misses\n", (unsigned long long)missed);
    return found;
  }
};

// The price descriptions as the coming seeks will pass them, from the seek
// at `next` on.
class ProbeForecast : public platform::index::SeekForecast {
 public:
  explicit ProbeForecast(const std::vector<char>& probes) : probes_(probes) {}
  size_t Forecast(size_t max, size_t* width, std::vector<uint8_t>* values) override {
    // Probes are contiguous 40-byte keys. With 100 keys, next = 98 and max = 8, it gives 2 keys,
    // starting at byte 3920. `next` must not pass the key count, and `probes` must outlive the
    // object.
    const size_t given = std::min(max, probes_.size() / 40 - next);
    const char* from = probes_.data() + next * 40;
    values->insert(values->end(), from, from + given * 40);
    *width = 40;
    return given;
  }
  // Set by the caller before each seek to that seek's index.
  size_t next = 0;

 private:
  const std::vector<char>& probes_;
};

// --- The references ---

int Spawn(const std::vector<std::string>& argv) {
  // The program is found through PATH. The environment is the current one with any LC_ALL entry
  // replaced by LC_ALL=C. It returns the child's exit code, or -1 when the spawn fails or the
  // child does not exit normally.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings = {"LC_ALL=C"};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "LC_ALL=", 7) != 0) env_strings.push_back(*e);
  }
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  // Any failed statement prints the SQL and the message and ends the benchmark with exit code 2.
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql.c_str(), err);
    std::exit(2);
  }
}

sqlite3* LoadSqlite(const std::string& path, const Data& d) {
  // Any earlier database file is removed first, so each size starts from empty tables.
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  Exec(db, "PRAGMA synchronous=OFF");
  Exec(db, "CREATE TABLE it(recno INTEGER PRIMARY KEY, c030 BLOB, del INTEGER)");
  Exec(db, "CREATE TABLE pr(d BLOB)");
  Exec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO it VALUES(?,?,?)", -1, &ins, nullptr);
  for (size_t i = 0; i < d.items.size(); ++i) {
    // recno is i + 1, the same record number the dBase table gives item i.
    sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(i + 1));
    sqlite3_bind_blob(ins, 2, d.items[i].data(), 40, SQLITE_STATIC);
    sqlite3_bind_int(ins, 3, d.deleted[i] ? 1 : 0);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_prepare_v2(db, "INSERT INTO pr VALUES(?)", -1, &ins, nullptr);
  for (const auto& p : d.prices) {
    // Only the first 40 bytes of each price description, the same bytes the walk seeks with.
    sqlite3_bind_blob(ins, 1, p.data(), 40, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  Exec(db, "COMMIT");
  return db;
}

int64_t QueryCount(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  int64_t n = -1;
  // Returns the first column of the first row, or -1 when no row comes back.
  if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return n;
}

std::string Arg(int argc, char** argv, const std::string& name, const std::string& def) {
  std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i) {
    // The first --name=value given wins; `def` is returned when none matches.
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return argv[i] + prefix.size();
  }
  return def;
}

bool Flag(int argc, char** argv, const std::string& name) {
  for (int i = 1; i < argc; ++i) {
    // Only the exact word --name counts; --name=value does not.
    if (argv[i] == "--" + name) return true;
  }
  return false;
}

// A comma-separated list of numbers.
std::vector<size_t> Sizes(const std::string& list) {
  std::vector<size_t> out;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t comma = list.find(',', pos);
    // "100,200" gives {100, 200}. A trailing comma ends the loop, so "100," gives {100}, and an
    // empty list gives none. std::stoul throws on text that is not a number.
    out.push_back(std::stoul(list.substr(pos, comma - pos)));
    pos = comma == std::string::npos ? list.size() : comma + 1;
  }
  return out;
}

void Report(const char* what, const char* versus, const std::vector<double>& ours,
            const std::vector<double>& theirs) {
  // The ratio is ours over theirs, so a value below 1 means the index was faster.
  double a = Median(ours), b = Median(theirs);
  std::printf("  %-6s %9.1f ms   %-18s %9.1f ms   ratio %.2f\n", what, a * 1e3, versus, b * 1e3,
              a / b);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes = Sizes(Arg(argc, argv, "sizes", "100000,1000000"));
  const int reps = std::stoi(Arg(argc, argv, "reps", "5"));
  // --ours: only the index's own timings (for profiling); --seeks-only: of
  // those, only the order's search and the seeks resolved ahead, with
  // --batches=N,... the largest batches to compare.
  const bool seeks_only = Flag(argc, argv, "seeks-only");
  // --seeks-only implies --ours.
  const bool ours_only = seeks_only || Flag(argc, argv, "ours");
  // --build-only: only the index build (for profiling).
  const bool build_only = Flag(argc, argv, "build-only");
  // --write-only: write m206.dbf and qvt_precos.dbf into --dir and stop (for
  // the whole-job comparison through the program, whole_job.sh).
  const bool write_only = Flag(argc, argv, "write-only");
  std::string dir = Arg(argc, argv, "dir", "");
  bool made_dir = false;
  if (dir.empty()) {
    char tmpl[] = "/tmp/index_bench_XXXXXX";
    // made_dir records that this directory was created here, so only it is removed at the end.
    dir = mkdtemp(tmpl);
    made_dir = true;
  }
  // The relative table names given to Use and Build resolve in this directory.
  std::filesystem::current_path(dir);
  if (!write_only) {
    std::printf("index benchmark in %s, %d repetitions, medians\n", dir.c_str(), reps);
  }

  for (size_t n : sizes) {
    if (!write_only) std::printf("N = %zu\n", n);
    // Each size generates its data again and overwrites both tables.
    Data d = Generate(n);
    WriteTables(dir, d);
    if (write_only) continue;
    ReadWhole(dir + "/m206.dbf");
    ReadWhole(dir + "/qvt_precos.dbf");

    // The references' inputs, made beforehand and not timed.
    const uint32_t f = platform::index::RunSize(static_cast<uint32_t>(n), 44);
    // Twice f entries of 44 bytes, with f from the same RunSize call; for f = 1000 that would be
    // 88000 bytes.
    const size_t sort_buffer = 2 * static_cast<size_t>(f) * 44;
    {
      // Each line holds the 40-byte description, a 10-digit zero-padded record number and a
      // newline, 51 bytes in all. Equal descriptions therefore sort by record number.
      std::ofstream out(dir + "/keys.txt", std::ios::binary | std::ios::trunc);
      std::string buf;
      char num[32];
      for (size_t i = 0; i < n; ++i) {
        buf += d.items[i];
        std::snprintf(num, sizeof num, "%010zu\n", i + 1);
        buf += num;
        if (buf.size() > (1 << 20)) {
          out << buf;
          buf.clear();
        }
      }
      out << buf;
    }
    ReadWhole(dir + "/keys.txt");
    // The SQLite copy is loaded only for the full comparison; in the other modes db stays null and
    // is not used.
    sqlite3* db = ours_only || build_only ? nullptr : LoadSqlite(dir + "/bench.sqlite", d);
    std::vector<char> probes;  // the price descriptions as 40-byte search keys
    probes.reserve(n * 40);
    for (const auto& p : d.prices) probes.insert(probes.end(), p.begin(), p.begin() + 40);
    // The generated data is dropped and the freed heap trimmed before the builds, so the RssAnon
    // readings leave it out.
    d = Data{};
    malloc_trim(0);

    // Build.
    const platform::index::Options options;
    RunSide side(options);
    side.Use("m206", "it");
    side.Use("qvt_precos", "pr");
    long rss_before = RssAnonKiB();
    std::vector<double> build = Repeat(reps, nullptr, [&] { side.Build(); });
    long rss_after_build = RssAnonKiB();

    // GNU sort over the same keys with their record numbers.
    if (build_only) {
      std::printf("  build %.1f ms\n", Median(build) * 1e3);
      continue;
    }
    if (ours_only) {
      // The order's own search, without the work area around it.
      side.areas.SelectArea(Value::String("it"));
      // The order is taken from the "it" area after the builds and is used as an NtxOrder without
      // a check.
      auto* order =
          dynamic_cast<platform::index::NtxOrder*>(side.areas.current()->controlling_order());
      platform::index::SearchKey key;
      key.bytes.resize(40);
      key.n = 40;
      uint64_t hits = 0;
      std::vector<double> search = Repeat(reps, nullptr, [&] {
        for (size_t i = 0; i < n; ++i) {
          std::memcpy(key.bytes.data(), probes.data() + i * 40, 40);
          bool has = false;
          order->SeekFirstNotLower(key, &has);
          // A hit needs both a position and a matching key there.
          hits += has && order->CurrentMatches(key);
        }
      });
      std::printf("  order search alone %.0f ns a key (%s separator copy, %zu levels)\n",
                  Median(search) / static_cast<double>(n) * 1e9,
                  order->has_separator_index() ? "with" : "without", order->separator_levels());
      // DBSEEK alone with the forecast attached: the batches resolved ahead,
      // for each largest batch of --batches (the default one when none),
      // alternated, on the same order.
      std::vector<size_t> batches = Sizes(Arg(argc, argv, "batches", ""));
      if (batches.empty()) batches.push_back(options.seek.largest_batch);
      std::vector<std::unique_ptr<platform::index::Indexes>> seekers;
      for (size_t b : batches) {
        // Each Indexes differs only in its largest batch and shares the run, areas and settings,
        // so all of them seek on the same order.
        platform::index::Options o = options;
        o.seek.largest_batch = b;
        seekers.push_back(std::make_unique<platform::index::Indexes>(side.run, side.settings,
                                                                     side.errors, side.areas, o));
      }
      ProbeForecast forecast(probes);
      std::vector<std::vector<double>> ahead(batches.size());
      // Each repetition times every batch size once, in turn.
      for (int r = 0; r < reps; ++r) {
        for (size_t b = 0; b < batches.size(); ++b) {
          ahead[b].push_back(Seconds([&] {
            seekers[b]->SetSeekForecast(&forecast);
            for (size_t i = 0; i < n; ++i) {
              // Set before each seek, so the forecast starts at the seek being made.
              forecast.next = i;
              Value args[3] = {Value::String(std::string(probes.data() + i * 40, 40)), Value(),
                               Value()};
              seekers[b]->Seek(args);
            }
            seekers[b]->SetSeekForecast(nullptr);
          }));
        }
      }
      for (size_t b = 0; b < batches.size(); ++b) {
        // Sorted here so front() is the fastest run; Median sorts its own copy.
        std::sort(ahead[b].begin(), ahead[b].end());
        std::printf("  DBSEEK resolved ahead, batches up to %zu: %.0f ns a key (fastest %.0f)\n",
                    batches[b], Median(ahead[b]) / static_cast<double>(n) * 1e9,
                    ahead[b].front() / static_cast<double>(n) * 1e9);
      }
      if (seeks_only) continue;
      std::vector<double> walk = Repeat(reps, nullptr, [&] { side.Walk(); });
      std::printf("  build %.1f ms, walk %.1f ms, of which DBSEEK and FOUND %.0f ns a record\n",
                  Median(build) * 1e3, Median(walk) * 1e3,
                  side.seek_seconds / static_cast<double>(n) * 1e9);
      continue;
    }
    // Each repetition writes keys.sorted again; sort's exit code is not checked.
    std::vector<double> gnu = Repeat(reps, nullptr, [&] {
      Spawn({"sort", "--parallel=1", "-S", std::to_string(sort_buffer) + "b", "-o",
             dir + "/keys.sorted", dir + "/keys.txt"});
    });

    // SQLite CREATE INDEX over the same keys, and the lookups.
    std::vector<double> lite = Repeat(
        reps, [&] { Exec(db, "DROP INDEX IF EXISTS ix"); },
        [&] { Exec(db, "CREATE INDEX ix ON it(c030)"); });

    // Walk.
    uint64_t found = 0;
    // `found` keeps the count of the last walk.
    std::vector<double> walk = Repeat(reps, nullptr, [&] { found = side.Walk(); });
    long rss_after_walk = RssAnonKiB();
    int64_t lite_found = 0;
    std::vector<double> lookup = Repeat(reps, nullptr, [&] {
      lite_found = QueryCount(db,
                              "SELECT count(*) FROM pr WHERE EXISTS "
                              "(SELECT 1 FROM it WHERE it.c030 = pr.d AND it.del = 0)");
    });
    sqlite3_close(db);
    // The walk and the SQLite query should count the same price records; a difference is printed
    // and the run goes on.
    if (static_cast<int64_t>(found) != lite_found) {
      std::printf("  counts differ: %llu found, SQLite %lld\n", (unsigned long long)found,
                  (long long)lite_found);
    }

    Report("build", "GNU sort", build, gnu);
    Report("build", "SQLite CREATE INDEX", build, lite);
    Report("walk", "SQLite lookups", walk, lookup);
    // The seek time is the last walk's, while the other figures are medians.
    std::printf(
        "  per price record: walk %.0f ns (DBSEEK and FOUND %.0f ns), SQLite %.0f ns; "
        "sort buffer %zu bytes\n",
        Median(walk) / static_cast<double>(n) * 1e9,
        side.seek_seconds / static_cast<double>(n) * 1e9,
        Median(lookup) / static_cast<double>(n) * 1e9, sort_buffer);
    std::printf("  RssAnon: %ld KiB before the builds, %+ld after them, %+ld after the walks\n",
                rss_before, rss_after_build - rss_before, rss_after_walk - rss_after_build);
    // The reference inputs are removed after each size; the two tables stay until the next size
    // overwrites them.
    std::filesystem::remove(dir + "/keys.txt");
    std::filesystem::remove(dir + "/keys.sorted");
    std::filesystem::remove(dir + "/bench.sqlite");
  }
  // The directory is removed only when it was created here and --keep is absent. The current path
  // leaves it before remove_all.
  if (made_dir && !write_only && !Flag(argc, argv, "keep")) {
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
  }
  return 0;
}
