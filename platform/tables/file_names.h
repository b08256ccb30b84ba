// The file-name rules that every file of the run follows: the search through
// the DEFAULT and PATH directories, the conversion by DIRSEPARATOR,
// TRIMFILENAME, FILECASE and DIRCASE, and, because Linux names are exact
// where the program's first platform was not, the lookup without regard to the
// case of a to z when a name as resolved does not exist.
//
// Names are kept in the run's own form, with "\" between directories; only the
// name handed to Linux has "/" there. A name written with "/" keeps it.
#pragma once

#include <string>
#include <vector>

#include "platform/run/file_system.h"
#include "platform/settings/settings.h"
#include "platform/tables/tables.h"

namespace platform::tables {

struct NameRules {
  std::string default_dir;        // DEFAULT
  std::vector<std::string> path;  // PATH, split at ";"
  char dir_separator = '\\';      // DIRSEPARATOR
  bool trim = false;              // TRIMFILENAME
  int file_case = 0;              // FILECASE: 1 lower, 2 upper
  int dir_case = 0;               // DIRCASE
};

NameRules NameRulesFrom(const settings::Settings& settings);

// The conversion alone (DIRSEPARATOR, TRIMFILENAME, FILECASE, DIRCASE).
std::string ConvertName(const std::string& name, const NameRules& rules);

// "\" becomes "/".
std::string OsPath(const std::string& name);

// A name with a directory part is taken as it is; any other is looked for in
// the DEFAULT directory and then in each PATH directory, the first that holds
// it (or an entry equal to it but for the case of a to z) winning, and the
// DEFAULT directory taken when none does.
ResolvedName ResolveFileName(const std::string& name, const NameRules& rules, run::FileSystem& fs);

}  // namespace platform::tables
