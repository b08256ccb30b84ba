/*
 * Turns a file name from the program into the name the run uses and the path the file system
 * opens, following the settings gathered into NameRules. ConvertName maps the configured separator
 * to a backslash, then trims and changes case in the directory, base and extension separately.
 * OsPath turns backslashes into slashes. ResolveFileName tries the name alone when it has a
 * directory, otherwise the default directory and then each PATH entry. It takes the first
 * candidate that exists exactly or by a match ignoring case, and with no match it returns the
 * first candidate converted.
 */
#include "platform/tables/file_names.h"

#include <algorithm>

namespace platform::tables {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasDirectory(const std::string& name) {
  return std::any_of(name.begin(), name.end(), IsSeparator);
}

size_t FilePartAt(const std::string& name) {
  size_t sep = name.find_last_of("\\/");
  return sep == std::string::npos ? 0 : sep + 1;
}

// Mode 1 lower-cases, mode 2 upper-cases, and any other mode leaves the text unchanged.
void ChangeCase(std::string& s, int mode) {
  for (char& c : s) {
    if (mode == 1 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (mode == 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

// Only spaces are trimmed at the end, while spaces, tabs, CRs and LFs are trimmed at the start.
void Trim(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  s.erase(0, i);
}

// A directory with slashes and no backslashes is joined with a slash, so "data/x" and "a.dbf" give
// "data/x/a.dbf"; a mixed or backslash directory gets a backslash.
std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (IsSeparator(dir.back())) return dir + name;
  bool slashes = dir.find('/') != std::string::npos && dir.find('\\') == std::string::npos;
  return dir + (slashes ? '/' : '\\') + name;
}

// Empty parts are dropped, so "a;;b;" gives {"a", "b"} and an empty PATH gives no directories.
std::vector<std::string> SplitPath(const std::string& text) {
  std::vector<std::string> dirs;
  size_t start = 0;
  for (;;) {
    size_t semi = text.find(';', start);
    std::string part = text.substr(start, semi == std::string::npos ? semi : semi - start);
    if (!part.empty()) dirs.push_back(part);
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return dirs;
}

}  // namespace

NameRules NameRulesFrom(const settings::Settings& settings) {
  NameRules rules;
  rules.default_dir = settings.Text(settings::kDefault);
  rules.path = SplitPath(settings.Text(settings::kPath));
  std::string sep = settings.Text(settings::kDirSeparator);
  // Only the first byte of DIRSEPARATOR is used, and an empty setting falls back to a backslash.
  rules.dir_separator = sep.empty() ? '\\' : sep[0];
  rules.trim = settings.Logical(settings::kTrimFileName);
  rules.file_case = static_cast<int>(settings.Number(settings::kFileCase));
  rules.dir_case = static_cast<int>(settings.Number(settings::kDirCase));
  return rules;
}

std::string ConvertName(const std::string& name, const NameRules& rules) {
  std::string s = name;
  // Done first, so the split below finds the directory by the configured separator as well.
  if (rules.dir_separator != '\\') std::replace(s.begin(), s.end(), rules.dir_separator, '\\');
  if (!rules.trim && rules.file_case == 0 && rules.dir_case == 0) return s;
  size_t file_at = FilePartAt(s);
  std::string dir = s.substr(0, file_at);
  std::string file = s.substr(file_at);
  // The last dot divides base from extension, so "a.b.dbf" has base "a.b". A name with no dot gets
  // no dot added; "name." keeps its dot and has an empty extension.
  size_t dot = file.find_last_of('.');
  std::string base = dot == std::string::npos ? file : file.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : file.substr(dot + 1);
  if (rules.trim) {
    Trim(base);
    Trim(ext);
  }
  ChangeCase(base, rules.file_case);
  ChangeCase(ext, rules.file_case);
  ChangeCase(dir, rules.dir_case);
  return dir + base + (dot == std::string::npos ? "" : "." + ext);
}

std::string OsPath(const std::string& name) {
  std::string s = name;
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

ResolvedName ResolveFileName(const std::string& name, const NameRules& rules, run::FileSystem& fs) {
  std::vector<std::string> candidates;
  // A name containing the configured separator counts as having a directory, so it is tried alone
  // and not joined to the search directories.
  if (HasDirectory(name) ||
      (rules.dir_separator != '\\' && name.find(rules.dir_separator) != std::string::npos)) {
    candidates.push_back(name);
  } else {
    candidates.push_back(Join(rules.default_dir, name));
    for (const std::string& dir : rules.path) candidates.push_back(Join(dir, name));
  }
  for (const std::string& candidate : candidates) {
    ResolvedName r{ConvertName(candidate, rules), {}};
    r.os_path = OsPath(r.name);
    if (fs.Exists(r.os_path)) return r;
    size_t file_at = FilePartAt(r.os_path);
    std::string os_dir = r.os_path.substr(0, file_at);
    std::string file = r.os_path.substr(file_at);
    // A candidate ending in a separator has no file part, so there is nothing to search for
    // ignoring case.
    if (file.empty()) continue;
    std::optional<std::string> found =
        fs.FindIgnoringCase(os_dir.empty() ? std::string() : os_dir, file);
    if (found) {
      // Only the file part takes the found spelling; the directory stays as converted.
      r.name = r.name.substr(0, FilePartAt(r.name)) + *found;
      r.os_path = os_dir + *found;
      return r;
    }
  }
  // The candidate list always holds at least one name, so front() is valid.
  ResolvedName r{ConvertName(candidates.front(), rules), {}};
  r.os_path = OsPath(r.name);
  return r;
}

}  // namespace platform::tables
