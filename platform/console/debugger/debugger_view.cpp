/*
 * Lays out the debugger screen and turns a ViewState into one Put per screen row, each cut or
 * padded to the full width. MakeLayout gives every part its rows first, and Render then walks the
 * parts from top to bottom using that Layout. ValueText and WorkAreaText turn each variable and
 * each work area into its text. ScrollTo and CentreOn pick the first listing index the caller
 * stores in ViewState::top before calling Render.
 */
#include "platform/console/debugger/debugger_view.h"

#include <algorithm>
#include <cstdio>

namespace platform::console::debugger {

namespace {

// The listing keeps this many rows before the sections below it get any.
constexpr int kListingMinRows = 3;

// A part of `want` rows (its header included) out of `*rest`; none when not
// even the header and one row fit.
int Take(int want, int* rest) {
  // A part needs its header and at least one row, so with fewer than two rows left it gets none
  // and those rows go to the listing. Otherwise it gets what it wants, capped at what is left.
  // With 11 rows, the listing keeps 3 and the variables take 5 of the remaining 6, so the work
  // areas get 0 and the listing ends with 4.
  if (*rest < 2) return 0;
  int got = std::min(want, *rest);
  *rest -= got;
  return got;
}

// `text` cut or padded with blanks to exactly `width` bytes.
std::string Fit(std::string text, int width) {
  // A negative width gives an empty string instead of a huge resize.
  text.resize(static_cast<size_t>(std::max(width, 0)), ' ');
  return text;
}

std::string Format(const char* format, auto... args) {
  char buffer[160];
  int n = std::snprintf(buffer, sizeof buffer, format, args...);
  // snprintf returns the length it would have written, so clamping to 159 keeps only the bytes
  // that are in the buffer when the text was cut. A negative return gives an empty string.
  return std::string(buffer, static_cast<size_t>(std::clamp(n, 0, int{sizeof buffer} - 1)));
}

std::string TrimLeft(const std::string& s) {
  size_t first = s.find_first_not_of(' ');
  // An all-blank string gives an empty one.
  return first == std::string::npos ? std::string() : s.substr(first);
}

std::string WorkAreaText(const WorkAreaInfo& a) {
  // Order 0 stands for no order, so no key is shown.
  std::string order =
      a.order == 0 ? std::string("none") : Format("%d: %s", a.order, a.order_key.c_str());
  return Format("%c%2d  %-10s  Recno %7lld  EOF %s  Order %s", a.current ? '>' : ' ', a.number,
                a.alias.c_str(), static_cast<long long>(a.record_number), a.eof ? ".T." : ".F.",
                order.c_str());
}

constexpr const char* kKeysText =
    " S/F8 Step  G/F5 Go  B/F9 Breakpoint  Up/Dn/PgUp/PgDn Select  Alt+C Cancel";

}  // namespace

Layout MakeLayout(int rows, size_t var_count, size_t area_count) {
  Layout l;
  if (rows <= 0) return l;
  l.title_row = 0;
  // The key row needs a second row, so a one-row screen shows only the title.
  if (rows >= 2) l.keys_row = rows - 1;
  // With 24 rows, 22 remain for the middle parts. The listing takes 3, the variables (4 of them)
  // take 5, the work areas (2) take 3, and the listing gets the other 11, 14 in all.
  int rest = std::max(rows - 2, 0);
  int listing = std::min(rest, kListingMinRows);
  rest -= listing;
  // A section shows "(none)" when it has nothing, so it always wants a row.
  l.vars_rows = Take(1 + static_cast<int>(std::max<size_t>(var_count, 1)), &rest);
  l.areas_rows = Take(1 + static_cast<int>(std::max<size_t>(area_count, 1)), &rest);
  l.listing_top = 1;
  l.listing_rows = listing + rest;
  // The +1 skips the variables' header row, which sits right below the listing.
  l.vars_top = l.listing_top + l.listing_rows + 1;
  l.areas_top = l.vars_top + l.vars_rows;
  if (l.vars_rows == 0) l.areas_top = l.listing_top + l.listing_rows + 1;
  return l;
}

std::string ValueText(const run::Value& v) {
  switch (v.type()) {
    case run::Type::kNil:
      return "NIL";
    case run::Type::kLogical:
      return v.logical() ? ".T." : ".F.";
    case run::Type::kNumber:
      return TrimLeft(run::FormatNumber(v.number()));
    case run::Type::kString:
      return "\"" + v.string() + "\"";
    case run::Type::kDate: {
      if (v.date().empty()) return "  /  /    ";
      int year = 0, month = 0, day = 0;
      run::YmdFromDate(v.date(), &year, &month, &day);
      return Format("%02d/%02d/%04d", day, month, year);
    }
    case run::Type::kArray:
      return Format("Array (%zu)", v.array().size());
    case run::Type::kBlock:
      return "{|| ... }";
    case run::Type::kObject:
      return "Object " + std::string(v.object()->class_name());
  }
  return "";
}

size_t ScrollTo(size_t top, size_t selected, size_t rows) {
  // With no rows there is nothing to keep on screen, so the selection itself becomes the top.
  if (rows == 0) return selected;
  if (selected < top) return selected;
  // The selection becomes the last visible row: top 10, selected 15, rows 4 gives 12.
  if (selected >= top + rows) return selected - rows + 1;
  return top;
}

size_t CentreOn(size_t selected, size_t count, size_t rows) {
  if (rows == 0 || count <= rows) return 0;
  // Selected 48 with 49 lines and 10 rows gives 43, which min cuts to 39 so that the last page
  // stays full.
  size_t top = selected > rows / 2 ? selected - rows / 2 : 0;
  return std::min(top, count - rows);
}

std::vector<Put> Render(const ViewState& s, int rows, int cols) {
  std::vector<Put> puts;
  if (rows <= 0 || cols <= 0) return puts;
  size_t var_count = s.variables ? s.variables->size() : 0;
  Layout l = MakeLayout(rows, var_count, s.areas.size());
  // Each put starts at column 0 and goes through Fit, so it covers exactly `cols` bytes and never
  // passes the right edge.
  auto row = [&](int r, uint8_t colour, std::string text) {
    puts.push_back(Put{r, 0, colour, Fit(std::move(text), cols)});
  };

  row(l.title_row, kColourBar,
      Format(" Debugger   %s (%d)   %s", s.procedure.c_str(), s.line, s.module.c_str()));

  size_t count = s.listing ? s.listing->size() : 0;
  for (int i = 0; i < l.listing_rows; ++i) {
    size_t index = s.top + static_cast<size_t>(i);
    // Rows past the listing's end are still written blank, so every row of the screen is covered.
    if (index >= count) {
      row(l.listing_top + i, kColourNormal, "");
      continue;
    }
    const SourceLine& src = (*s.listing)[index];
    bool current = src.line == s.line;
    bool breakpoint = s.breakpoints && s.breakpoints->count(src.line) > 0;
    // The current line wins over a breakpoint, and the selection ORs the background bit over
    // whichever colour was picked.
    uint8_t colour = current ? kColourCurrent : breakpoint ? kColourBreakpoint : kColourNormal;
    if (index == s.selected) colour = static_cast<uint8_t>(colour | kSelectedBackground);
    row(l.listing_top + i, colour,
        Format("%c%c%4d  %s", breakpoint ? '*' : ' ', current ? '>' : ' ', src.line,
               src.text.c_str()));
  }

  if (l.vars_rows > 0) {
    row(l.vars_top - 1, kColourBar, " Private variables");
    size_t width = 12;
    if (s.variables)
      for (const auto& [name, value] : *s.variables) width = std::max(width, name.size() + 2);
    // The header counts in vars_rows, so the rows for values number one fewer.
    for (int i = 0; i + 1 < l.vars_rows; ++i) {
      if (static_cast<size_t>(i) >= var_count) {
        // Only the first row of an empty section says "(none)"; any further rows are blank.
        row(l.vars_top + i, kColourNormal, i == 0 ? "  (none)" : "");
        continue;
      }
      const auto& [name, value] = (*s.variables)[static_cast<size_t>(i)];
      std::string text = "  " + name;
      text.resize(width + 2, ' ');
      text += value.TypeLetter();
      text += "  ";
      text += ValueText(value);
      row(l.vars_top + i, kColourNormal, std::move(text));
    }
  }

  if (l.areas_rows > 0) {
    row(l.areas_top - 1, kColourBar, " Work areas");
    for (int i = 0; i + 1 < l.areas_rows; ++i) {
      size_t index = static_cast<size_t>(i);
      if (index >= s.areas.size()) {
        row(l.areas_top + i, kColourNormal, i == 0 ? "  (none)" : "");
        continue;
      }
      row(l.areas_top + i, kColourNormal, " " + WorkAreaText(s.areas[index]));
    }
  }

  if (l.keys_row >= 0) row(l.keys_row, kColourBar, s.message.empty() ? kKeysText : " " + s.message);
  return puts;
}

}  // namespace platform::console::debugger
