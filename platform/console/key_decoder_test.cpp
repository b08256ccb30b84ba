/*
 * Tests KeyDecoder through its public calls only: Feed with arrival times, then Next at a chosen
 * moment until it returns nullopt. Codes and CodesAt turn a byte stream into the list of codes it
 * gives, and table tests compare those lists with the expected codes. Other tests check the
 * terminfo capabilities passed to the constructor, and the mouse events with their rows and
 * columns. The timing tests call Next at moments just before and just at the 50 ms and one-second
 * limits, so a pending Esc or lead byte is seen both waiting and taken.
 */
#include "platform/console/key_decoder.h"

#include <gtest/gtest.h>

namespace platform::console {
namespace {

// Feeds the bytes at one moment and takes every event once every timeout
// has passed.
std::vector<int64_t> Codes(std::string_view bytes, Charset charset = Charset::Utf8()) {
  // The Charset is taken by value and moved into the decoder, so each call gets a decoder of its
  // own with no bytes left over from an earlier case.
  KeyDecoder d(std::move(charset));
  // Every byte arrives at 0, so there is no gap between any two of them: Esc followed by a letter
  // always reads as Alt+letter here.
  d.Feed(bytes, 0);
  std::vector<int64_t> codes;
  // Reading at kCharacterTimeoutMs (1000) means both the 50 ms Esc limit and the one-second UTF-8
  // limit have passed, so a cut sequence or a lone lead byte is taken as it stands and the loop
  // ends only when nothing is left.
  while (std::optional<KeyEvent> ev = d.Next(KeyDecoder::kCharacterTimeoutMs))
    codes.push_back(ev->code);
  // Checks that the events taken used up every byte, so a case cannot pass while leaving bytes
  // unread.
  EXPECT_TRUE(d.empty());
  return codes;
}

// Bytes with the time they arrived.
struct Arrival {
  // The bytes passed to one Feed call.
  std::string bytes;
  // The arrival time given to Feed; the gap rules compare these times, not the time of the read.
  int64_t at_ms;
};

// Feeds every arrival and takes the events at `read_ms`, as a key poll that
// comes after all of them does.
std::vector<int64_t> CodesAt(const std::vector<Arrival>& arrivals, int64_t read_ms,
                             Charset charset = Charset::Utf8()) {
  // Unlike Codes, this helper does not check empty(), so a case may leave bytes that a later read
  // would take.
  KeyDecoder d(std::move(charset));
  // Arrivals are fed in the order listed; their times should not decrease, since each gap is
  // measured from the byte before.
  for (const Arrival& a : arrivals) d.Feed(a.bytes, a.at_ms);
  std::vector<int64_t> codes;
  while (std::optional<KeyEvent> ev = d.Next(read_ms)) codes.push_back(ev->code);
  return codes;
}

// Each case is one byte stream fed at once, and the whole list of codes it gives is compared, so
// an extra or missing event fails the case just as a wrong code does.
TEST(KeyDecoder, Keys) {
  // One case: a name for the failure trace, the bytes, and the codes expected in order.
  struct {
    const char* name;
    std::string bytes;
    std::vector<int64_t> want;
  } cases[] = {
      {"letter", "a", {97}},
      {"two letters in one read", "aQ", {97, 81}},
      {"Enter", "\r", {13}},
      {"Esc alone", "\x1b", {27}},
      {"Tab", "\t", {9}},
      {"Shift+Tab", "\x1b[Z", {271}},
      {"Space", " ", {32}},
      {"Ctrl+C", "\x03", {515}},
      {"Ctrl+A", "\x01", {513}},
      {"Backspace", "\x7f", {8}},
      {"Up Down Right Left", "\x1b[A\x1b[B\x1b[C\x1b[D", {5, 24, 4, 19}},
      {"arrows in keypad mode", "\x1bOA\x1bOD", {5, 19}},
      {"Home End Del PgUp PgDn Ins",
       "\x1b[1~\x1b[4~\x1b[3~\x1b[5~\x1b[6~\x1b[2~",
       {1, 6, 7, 18, 3, 22}},
      {"Home and End, xterm", "\x1b[H\x1b[F", {1, 6}},
      {"F1 F4 F5 F10 F12", "\x1bOP\x1bOS\x1b[15~\x1b[21~\x1b[24~", {28, -3, -4, -9, -41}},
      {"F1 of the Linux console", "\x1b[[A", {28}},
      {"Shift+F1, Ctrl+F2, Alt+F12", "\x1b[1;2P\x1b[1;5Q\x1b[24;3~", {-10, -21, -47}},
      {"Ctrl+Up, Alt+Up, Ctrl+Left", "\x1b[1;5A\x1b[1;3A\x1b[1;5D", {397, 408, 26}},
      {"Shift+Right is Right", "\x1b[1;2C", {4}},
      {"Alt+Up the old way", "\x1b\x1b[A", {408}},
      {"Alt+c Alt+C Alt+d",
       "\x1b"
       "c\x1b"
       "C\x1b"
       "d",
       {302, 302, 288}},
      {"Ctrl+Alt+c", "\x1b\x03", {302}},
      {"Alt+Esc", "\x1b\x1b", {257}},
      {"Alt+[ cut off", "\x1b[", {'['}},
      {"keypad Enter and plus", "\x1bOM\x1bOk", {13, '+'}},
      {"c with cedilla", "\xc3\xa7", {135}},
      {"capital A acute", "\xc3\x81", {181}},
      {"a box drawing character", "\xe2\x94\x80", {196}},
      {"a character that code page 850 lacks", "\xe2\x82\xac", {'?'}},
      {"8-bit meta that cannot start UTF-8",
       "\xc3"
       "c",
       {302, 'c'}},  // 0xC3 cut: Alt+C
      {"8-bit meta left unfinished", "\xe4", {288}},
      {"8-bit meta of A", "\xc1", {286}},
      {"CSI u Ctrl+c and Alt+d", "\x1b[99;5u\x1b[100;3u", {515, 288}},
      {"modifyOtherKeys Ctrl+c", "\x1b[27;5;99~", {515}},
      {"Shift+F3 and Shift+F10 as F13 and F20", "\x1b[25~\x1b[34~", {-12, -19}},
      {"rxvt's Shift+Up, Shift+Right", "\x1b[a\x1b[c", {5, 4}},
      {"rxvt's Ctrl+Up, Ctrl+Left", "\x1bOa\x1bOd", {397, 26}},
      {"rxvt's Shift+Home, Shift+Ins", "\x1b[7$\x1b[2$", {1, 22}},
      {"rxvt's Ctrl+Del, Ctrl+PgUp, Ctrl+F1", "\x1b[3^\x1b[5^\x1b[11^", {403, 31, -20}},
      {"rxvt's Ctrl+Shift+F11 and Ctrl+Shift+F3", "\x1b[23@\x1b[25^", {-44, -22}},
      {"rxvt's Alt+Shift+Up", "\x1b\x1b[a", {408}},
      {"CSI u Ctrl+Shift+Alt+c and +d", "\x1b[99;8u\x1b[100;8u", {515, 516}},
      {"CSI u with Super, which is no Alt", "\x1b[99;14u", {515}},
      {"modifyOtherKeys Ctrl+Shift+Alt+C and +D", "\x1b[27;8;67~\x1b[27;8;100~", {515, 516}},
      {"Ctrl+Alt+c and Shift+Alt+C stay Alt+C",
       "\x1b[99;7u\x1b[67;4u\x1b[27;4;67~",
       {302, 302, 302}},
      {"Ctrl+Shift+Alt+a is Ctrl+A too", "\x1b[97;8u", {513}},
      {"a report never asked for", "\x1b[?1;2c\x1b[>0;276;0c", {0, 0}},
      {"a sequence cut off", "\x1b[1;5", {0}},
      {"unknown function key", "\x1b[99~", {kKeyUnnamed}},
      {"unknown final bytes",
       "\x1b[1;5Y\x1bOz\x1b[[F\x1b[1 q",
       {kKeyUnnamed, kKeyUnnamed, kKeyUnnamed, kKeyUnnamed}},
      {"too many parameters", "\x1b[1;2;3;4;5~", {kKeyUnnamed}},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE adds the case name to any failure raised in Codes as well, including its
    // empty() check.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Codes(c.bytes), c.want);
  }
}

// The key capabilities of some terminfo entries (as infocmp -x shows them),
// and the code each gives through a decoder that holds the whole entry.
struct NamedKeyCase {
  // The terminfo capability name, one of KeyCapabilityNames or, in the later tests, a name the
  // decoder ignores.
  const char* name;
  // The bytes the terminal sends for the key, as the entry lists them.
  std::string bytes;
  // The code expected when the whole entry is passed in. It can differ from the capability's name:
  // cons25's kf14 shares its bytes with kcbt, which comes first in the entry, so kf14 gives
  // Shift+Tab (271).
  int64_t code;
};
struct TerminalEntry {
  // The terminal name, used only in the failure trace.
  const char* term;
  // The keys are listed in KeyCapabilityNames order, so passing them in this order keeps the rule
  // that the first of two capabilities with the same bytes wins.
  std::vector<NamedKeyCase> keys;
};

// The entries from linux to xterm check that the decoder's own reading agrees with the
// description. cons25 and sun send bytes the decoder would read otherwise ("\x1b[M" is an X10
// mouse prefix) or not at all ("\x1b[214z"), so those codes come only from the capabilities.
std::vector<TerminalEntry> TerminalEntries() {
  return {
      {"linux", {{"kcuu1", "\x1b[A", 5},    {"kcub1", "\x1b[D", 19},
                 {"khome", "\x1b[1~", 1},   {"kend", "\x1b[4~", 6},
                 {"kich1", "\x1b[2~", 22},  {"kdch1", "\x1b[3~", 7},
                 {"kpp", "\x1b[5~", 18},    {"knp", "\x1b[6~", 3},
                 {"kcbt", "\x1b\t", 271},  // two bytes, named as the others
                 {"kf1", "\x1b[[A", 28},    {"kf5", "\x1b[[E", -4},
                 {"kf6", "\x1b[17~", -5},   {"kf10", "\x1b[21~", -9},
                 {"kf11", "\x1b[23~", -40}, {"kf12", "\x1b[24~", -41},
                 {"kf13", "\x1b[25~", -12}, {"kf14", "\x1b[26~", -13},
                 {"kf15", "\x1b[28~", -14}, {"kf16", "\x1b[29~", -15},
                 {"kf17", "\x1b[31~", -16}, {"kf18", "\x1b[32~", -17},
                 {"kf19", "\x1b[33~", -18}, {"kf20", "\x1b[34~", -19}}},
      {"rxvt-unicode",
       {{"kcuu1", "\x1b[A", 5},   {"khome", "\x1b[7~", 1},   {"kend", "\x1b[8~", 6},
        {"kcbt", "\x1b[Z", 271},  {"kUP", "\x1b[a", 5},      {"kDN", "\x1b[b", 24},
        {"kLFT", "\x1b[d", 19},   {"kRIT", "\x1b[c", 4},     {"kHOM", "\x1b[7$", 1},
        {"kEND", "\x1b[8$", 6},   {"kIC", "\x1b[2$", 22},    {"kDC", "\x1b[3$", 7},
        {"kPRV", "\x1b[5$", 18},  {"kNXT", "\x1b[6$", 3},    {"kUP5", "\x1bOa", 397},
        {"kDN5", "\x1bOb", 401},  {"kLFT5", "\x1bOd", 26},   {"kRIT5", "\x1bOc", 2},
        {"kHOM5", "\x1b[7^", 29}, {"kEND5", "\x1b[8^", 23},  {"kIC5", "\x1b[2^", 402},
        {"kDC5", "\x1b[3^", 403}, {"kPRV5", "\x1b[5^", 31},  {"kNXT5", "\x1b[6^", 30},
        {"kDC6", "\x1b[3@", 403}, {"kHOM6", "\x1b[7@", 29},  {"kf1", "\x1b[11~", 28},
        {"kf4", "\x1b[14~", -3},  {"kf13", "\x1b[25~", -12}, {"kf20", "\x1b[34~", -19}}},
      {"rxvt",  // numbers the Ctrl forms of the function keys too
       {{"kf21", "\x1b[23$", -42},
        {"kf22", "\x1b[24$", -43},
        {"kf23", "\x1b[11^", -20},
        {"kf34", "\x1b[24^", -45},
        {"kf35", "\x1b[25^", -22},
        {"kf44", "\x1b[24@", -45}}},
      {"screen",
       {{"kcuu1", "\x1bOA", 5},
        {"kcub1", "\x1bOD", 19},
        {"khome", "\x1b[1~", 1},
        {"kend", "\x1b[4~", 6},
        {"kf1", "\x1bOP", 28},
        {"kf4", "\x1bOS", -3},
        {"kf5", "\x1b[15~", -4},
        {"kf12", "\x1b[24~", -41}}},
      {"tmux-256color",
       {{"kcuu1", "\x1bOA", 5},
        {"kri", "\x1b[1;2A", 5},
        {"kind", "\x1b[1;2B", 24},
        {"kLFT", "\x1b[1;2D", 19},
        {"kRIT5", "\x1b[1;5C", 2},
        {"kUP3", "\x1b[1;3A", 408},
        {"kDN7", "\x1b[1;7B", 401},
        {"kHOM5", "\x1b[1;5H", 29},
        {"kEND3", "\x1b[1;3F", 415},
        {"kDC5", "\x1b[3;5~", 403},
        {"kNXT3", "\x1b[6;3~", 417},
        {"kf1", "\x1bOP", 28},
        {"kf13", "\x1b[1;2P", -10},
        {"kf24", "\x1b[24;2~", -43},
        {"kf25", "\x1b[1;5P", -20},
        {"kf37", "\x1b[1;6P", -20},
        {"kf49", "\x1b[1;3P", -30},
        {"kf60", "\x1b[24;3~", -47},
        {"kf63", "\x1b[1;4R", -32}}},
      {"xterm",
       {{"kcuu1", "\x1bOA", 5},
        {"khome", "\x1bOH", 1},
        {"kend", "\x1bOF", 6},
        {"kIC", "\x1b[2;2~", 22},
        {"kPRV5", "\x1b[5;5~", 31},
        {"kf1", "\x1bOP", 28},
        {"kf13", "\x1b[1;2P", -10},
        {"kf17", "\x1b[15;2~", -14},
        {"kf29", "\x1b[15;5~", -24}}},
      // Entries whose bytes the decoder would read otherwise, or not at all.
      {"cons25",
       {{"kcbt", "\x1b[Z", 271},
        {"khome", "\x1b[H", 1},
        {"kich1", "\x1b[L", 22},
        {"knp", "\x1b[G", 3},
        {"kpp", "\x1b[I", 18},
        {"kf1", "\x1b[M", 28},
        {"kf4", "\x1b[P", -3},
        {"kf12", "\x1b[X", -41},
        {"kf13", "\x1b[Y", -10},
        {"kf14", "\x1b[Z", 271},  // the same bytes as Shift+Tab, which holds
        {"kf15", "\x1b[a", -12},
        {"kf25", "\x1b[k", -20},
        {"kf42", "\x1b[[", -25}}},
      {"sun",
       {{"khome", "\x1b[214z", 1},
        {"kend", "\x1b[220z", 6},
        {"kpp", "\x1b[216z", 18},
        {"kf1", "\x1b[224z", 28},
        {"kf12", "\x1b[235z", -41}}},
  };
}

TEST(KeyDecoder, KeysTheTerminalDescriptionNames) {
  // For each key in each entry, three decoders are built with the same full capability list, so
  // every key is checked while all its neighbours from the same entry are present.
  for (const TerminalEntry& entry : TerminalEntries()) {
    SCOPED_TRACE(entry.term);
    std::vector<KeyCapability> caps;
    for (const NamedKeyCase& k : entry.keys) caps.push_back({k.name, k.bytes});
    for (const NamedKeyCase& k : entry.keys) {
      SCOPED_TRACE(k.name);
      // A new decoder for each key, so no bytes left over from another key can change the result.
      KeyDecoder d(Charset::Utf8(), caps);
      d.Feed(k.bytes, 0);
      // All the bytes arrive at 0 and are read at 50 ms, the moment a pending Esc would be given
      // up; a complete key must be ready here and use every byte.
      std::optional<KeyEvent> ev = d.Next(KeyDecoder::kEscTimeoutMs);
      ASSERT_TRUE(ev.has_value());
      EXPECT_EQ(ev->code, k.code);
      EXPECT_TRUE(d.empty());
      // Read a byte at a time, the key waits for the rest of its bytes.
      KeyDecoder slow(Charset::Utf8(), caps);
      // Every byte but the last is fed at time 0 and read at time 0, so no timeout can fire; a
      // prefix of a named key must stay pending and give nullopt rather than a shorter key or Esc.
      for (size_t i = 0; i + 1 < k.bytes.size(); ++i) {
        slow.Feed(k.bytes.substr(i, 1), 0);
        EXPECT_EQ(slow.Next(0), std::nullopt);
      }
      slow.Feed(k.bytes.substr(k.bytes.size() - 1), 0);
      // The last byte completes the sequence, and it must give the same code as when all bytes
      // came in one read.
      EXPECT_EQ(slow.Next(0)->code, k.code);
      // With Esc before it, the key with Alt: still one key.
      KeyDecoder alt(Charset::Utf8(), caps);
      // Esc in front of a named key reads as Alt with that key, so the whole thing must still be
      // one nonzero event that uses every byte, not Esc followed by a second key.
      alt.Feed("\x1b" + k.bytes, 0);
      ev = alt.Next(KeyDecoder::kEscTimeoutMs);
      ASSERT_TRUE(ev.has_value());
      EXPECT_NE(ev->code, 0);
      EXPECT_TRUE(alt.empty());
    }
  }
}

// The first half checks that named sequences mix with everything else. cons25's kf1 takes
// "\x1b[M", yet the SGR report "\x1b[<0;11;13M" differs after the "[" and is still read as a mouse
// press.
TEST(KeyDecoder, TheDescriptionsNamesComeWithAltAndLeaveEverythingElse) {
  const std::vector<KeyCapability> cons25 = {{"kf1", "\x1b[M"}, {"kf4", "\x1b[P"}};
  KeyDecoder d(Charset::Utf8(), cons25);
  d.Feed(
      "\x1b\x1b[P\x1b[A\x1b"
      "c\x1b[<0;11;13M",
      0);
  std::vector<int64_t> codes;
  while (std::optional<KeyEvent> ev = d.Next(KeyDecoder::kEscTimeoutMs)) codes.push_back(ev->code);
  // Esc before kf4 gives Alt+F4: the Alt range begins at -30 for F1, so F4 is -33. "\x1b[A" keeps
  // its own reading as Up.
  EXPECT_EQ(codes, (std::vector<int64_t>{-33, 5, 302, 1002}));  // Alt+F4, Up, Alt+C, a click

  // Names it does not take, and bytes that would take Esc or Alt+key away.
  KeyDecoder plain(Charset::Utf8(), {{"kmous", "\x1b[M"},
                                     {"kbs", "\x7f"},
                                     {"kf2",
                                      "\x1b"
                                      "c"},
                                     {"kf3", "OQ"},
                                     {"kf99", "\x1b[99~"}});
  // As kmous is ignored, "\x1b[M" is read as an X10 report: space is button 0, '+' (43) is column
  // 10 and '-' (45) is row 12, which gives a left press.
  plain.Feed(
      "\x1b[M +-\x1b"
      "cOQ",
      0);
  std::vector<int64_t> plain_codes;
  while (std::optional<KeyEvent> ev = plain.Next(KeyDecoder::kEscTimeoutMs))
    plain_codes.push_back(ev->code);
  // "\x1bc" stays Alt+C (302), and the two bytes of the ignored kf3 come out as the plain
  // characters O and Q.
  EXPECT_EQ(plain_codes, (std::vector<int64_t>{1002, 302, 'O', 'Q'}));
}

// Every key press gives one code other than 0, whenever its bytes were read;
// what no key press sends gives 0, as one event.
TEST(KeyDecoder, EveryKeyPressOneCodeAndNothingElseAKey) {
  // Each case is a list of timed arrivals, all read in one pass at 5000 ms, so the result depends
  // only on the gaps between arrivals.
  struct {
    const char* name;
    std::vector<Arrival> arrivals;
    std::vector<int64_t> want;
  } cases[] = {
      // The gap rule applies to the arrival times, not to when the bytes are read.
      {"Esc and c 300 ms apart", {{"\x1b", 0}, {"c", 300}}, {27, 'c'}},
      {"Esc and d 300 ms apart", {{"\x1b", 0}, {"d", 300}}, {27, 'd'}},
      {"Esc and c 20 ms apart", {{"\x1b", 0}, {"c", 20}}, {302}},
      // Characters the code page lacks: its substitute.
      {"euro sign", {{"\xe2\x82\xac", 0}}, {'?'}},
      {"c with acute", {{"\xc4\x87", 0}}, {'?'}},
      {"Greek, Cyrillic, kana, an emoji",
       {{"\xce\xb1\xd0\xb4\xe3\x81\x82\xf0\x9f\x98\x80", 0}},
       {'?', '?', '?', '?'}},
      {"a lone 0x80", {{"\x80", 0}}, {'?'}},
      // One UTF-8 character is never an Alt key.
      {"c cedilla split by 100 ms", {{"\xc3", 0}, {"\xa7", 100}}, {135}},
      {"c acute split by 100 ms", {{"\xc4", 0}, {"\x87", 100}}, {'?'}},
      {"euro sign in three parts", {{"\xe2", 0}, {"\x82", 400}, {"\xac", 800}}, {'?'}},
      {"a lead byte and a letter", {{"\xc3", 0}, {"c", 10}}, {302, 'c'}},
      {"a lead byte and a letter later", {{"\xc3", 0}, {"c", 300}}, {302, 'c'}},
      // A continuation byte too late for its lead is one that cannot begin
      // a character: 8-bit meta (Alt+Ctrl+G).
      {"a lead byte whose continuation comes too late", {{"\xc4", 0}, {"\x87", 1100}}, {288, 290}},
      {"a character cut after a continuation byte", {{"\xe2\x82", 0}, {"x", 10}}, {'?', 'x'}},
      {"a character cut at the end", {{"\xe2\x82", 0}}, {'?'}},
      {"a surrogate", {{"\xed\xa0\x80", 0}}, {'?'}},
      // A form that stands for no character is one key, however many bytes.
      {"an overlong NUL", {{"\xc0\x80", 0}}, {'?'}},
      {"an overlong slash", {{"\xc1\xaf", 0}}, {'?'}},
      {"past U+10FFFF", {{"\xf5\x80\x80\x80", 0}}, {'?'}},
      {"past U+10FFFF, then a letter",
       {{"\xf7\xbf\xbf\xbf"
         "a",
         0}},
       {'?', 'a'}},
      // A byte that cannot begin a character is 8-bit meta: Alt with its low
      // seven bits, so Alt+Ctrl+C cancels and Alt+Ctrl+D asks for the
      // debugger.
      {"8-bit meta Alt+Ctrl+C and Alt+Ctrl+D", {{"\x83\x84", 0}}, {302, 288}},
      {"8-bit meta Alt+Ctrl+C after a character", {{"\xc3\xa7\x83", 0}}, {135, 302}},
      {"8-bit meta of a byte past every form", {{"\xf8", 0}}, {301}},
      {"Alt with a character split", {{"\x1b\xc3", 0}, {"\xa7", 200}}, {135}},
      // What is no key press: one event, 0.
      {"keypad 5", {{"\x1b[E", 0}}, {0}},
      {"keypad 5 in keypad mode", {{"\x1bOE", 0}}, {0}},
      {"keypad 5 of the Linux console", {{"\x1b[G", 0}}, {0}},
      {"Ctrl with keypad 5", {{"\x1b[1;5E", 0}}, {0}},
      {"focus in and out", {{"\x1b[I\x1b[O", 0}}, {0, 0}},
      {"pasted text between its markers", {{"\x1b[200~ab\x1b[201~", 0}}, {0, 'a', 'b', 0}},
      {"cursor position", {{"\x1b[12;5R", 0}}, {0}},
      {"F3 with Ctrl is no position", {{"\x1b[1;5R", 0}}, {-22}},
      {"device status", {{"\x1b[0n", 0}}, {0}},
      {"window size", {{"\x1b[8;25;80t", 0}}, {0}},
      {"a private mode's report", {{"\x1b[?2004;2$y", 0}}, {0}},
      {"a mode's report", {{"\x1b[4;2$y", 0}}, {0}},
      {"a release in kitty's protocol", {{"\x1b[99;1:3u", 0}}, {0}},
      {"the release of Up", {{"\x1b[1;1:3A", 0}}, {0}},
      {"DCS reply", {{"\x1bP1$r0;1m\x1b\\", 0}}, {0}},
      {"OSC reply ended by BEL", {{"\x1b]11;rgb:0000/0000/0000\x07", 0}}, {0}},
      {"OSC reply ended by ST", {{"\x1b]10;rgb:ffff/ffff/ffff\x1b\\", 0}}, {0}},
      {"APC reply, then a key", {{"\x1b_Gi=1;OK\x1b\\x", 0}}, {0, 'x'}},
      {"Alt+P alone", {{"\x1bP", 0}}, {281}},
      {"Alt+P and letters", {{"\x1bPab", 0}}, {281, 'a', 'b'}},
      {"Alt+P, then Alt+C", {{"\x1bPa\x1b" "c", 0}}, {281, 'a', 302}},
      {"Alt+] and a letter later", {{"\x1b]", 0}, {"x", 200}}, {']', 'x'}},
      {"a final byte no report uses", {{"\x1b[5Y", 0}}, {kKeyUnnamed}},
      // Modifiers as the protocol says.
      {"CSI u Super+c", {{"\x1b[99;9u", 0}}, {'c'}},
      {"CSI u Super+Alt+c", {{"\x1b[99;11u", 0}}, {302}},
      {"kitty's press and repeat of Alt+C, Alt+D",
       {{"\x1b[99;3:1u\x1b[99;3:2u\x1b[100;3:1u", 0}},
       {302, 302, 288}},
      {"kitty's shifted key", {{"\x1b[99:67;2u", 0}}, {'C'}},
      {"kitty's base key with Alt", {{"\x1b[1089::99;3u", 0}}, {302}},
      {"kitty's Ctrl+Up repeated", {{"\x1b[1;5:2A", 0}}, {397}},
      {"kitty's Shift alone", {{"\x1b[57441;2u", 0}}, {0}},
      {"kitty's keypad 0, Enter, Left, F13",
       {{"\x1b[57399u\x1b[57414u\x1b[57417u\x1b[57376u", 0}},
       {'0', 13, 19, kKeyUnnamed}},
      // Esc NUL and the Space bar with Ctrl and Alt.
      {"Ctrl+Alt+Space", {{"\x1b", 0}, {std::string(1, '\0'), 1}}, {kKeyCtrlAltSpace}},
      {"Ctrl+Alt+Space and Ctrl+Space in CSI u", {{"\x1b[32;7u\x1b[32;5u", 0}},
       {kKeyCtrlAltSpace, 512}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 5000 ms is later than every arrival plus the one-second UTF-8 limit, so every pending byte
    // has been given up and the whole list is complete.
    EXPECT_EQ(CodesAt(c.arrivals, 5000), c.want);
  }
}

// The one-second wait for a lead byte is counted from its arrival. Fed at 2000, 0xC3 is still
// waiting at 2999 and is given up at exactly 3000.
TEST(KeyDecoder, AUtf8CharacterWaitsASecondForItsContinuation) {
  KeyDecoder d(Charset::Utf8());
  d.Feed("\xc3", 0);
  // Only 999 ms have passed since the lead byte, one short of kCharacterTimeoutMs, so the decoder
  // still waits.
  EXPECT_EQ(d.Next(999), std::nullopt);
  d.Feed("\xa7", 999);
  // The continuation arrives inside the second, so 0xC3 0xA7 (U+00E7) is one character, which the
  // code page holds as byte 135.
  EXPECT_EQ(d.Next(999)->code, 135);
  d.Feed("\xc3", 2000);
  EXPECT_EQ(d.Next(2999), std::nullopt);
  // Without a continuation, 0xC3 is 8-bit meta: its low seven bits are 0x43, 'C', so it gives
  // Alt+C (302).
  EXPECT_EQ(d.Next(3000)->code, 302);  // no continuation came: 8-bit meta
}

TEST(KeyDecoder, CapabilityNames) {
  // KeyCapabilityNames returns a reference to one shared list; the test only searches it and
  // changes nothing.
  const std::vector<std::string>& names = KeyCapabilityNames();
  // A sample from every group the header lists: function keys at both ends, cursor and editing
  // keys, shifted forms, and modified forms from 3 to 7.
  for (const char* name : {"kf1", "kf13", "kf63", "kcuu1", "kcbt", "khome", "knp", "kpp", "kri",
                           "kLFT", "kUP", "kDN7", "kLFT3", "kPRV5", "kHOM6", "kDC"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  // The plain keys come before the function keys that may share their bytes.
  EXPECT_LT(std::find(names.begin(), names.end(), "kcbt"),
            std::find(names.begin(), names.end(), "kf14"));
}

TEST(KeyDecoder, SingleByteLocales) {
  // A table from byte to code point; here each byte maps to the code point of the same number.
  std::array<char32_t, 256> latin1;
  for (int b = 0; b < 256; ++b) latin1[b] = static_cast<char32_t>(b);
  // 0xE7 is U+00E7 under this table, the same character as UTF-8's 0xC3 0xA7, so it also gives
  // 135.
  EXPECT_EQ(Codes("\xe7", Charset::SingleByte(latin1)), std::vector<int64_t>{135});  // ç
  // In ASCII, 0xE3 cannot be a character, so it is 8-bit meta: 0xE3 & 0x7F is 0x63, 'c', which
  // gives Alt+C (302).
  EXPECT_EQ(Codes("\xe3", Charset::Ascii()), std::vector<int64_t>{302});  // meta c
  EXPECT_EQ(Codes("\x80", Charset::Ascii()), std::vector<int64_t>{'?'});
  std::array<char32_t, 256> latin9 = latin1;
  latin9[0xA4] = U'\u20AC';
  // Once byte 0xA4 is mapped to the euro sign, a character the code page lacks, it gives "?". Byte
  // 0x80 keeps its identity mapping, and the test also expects "?" for it.
  EXPECT_EQ(Codes("\xa4\x80", Charset::SingleByte(latin9)), (std::vector<int64_t>{'?', '?'}));
}

TEST(KeyDecoder, SpecialKeysNeverGiveTheReservedCodes) {
  // One sequence of each kind: CSI and SS3 keys with modifiers, the VT220 and rxvt forms, unknown
  // but complete sequences, CSI u and modifyOtherKeys, and single control bytes with and without
  // Esc.
  const char* keys[] = {"\x1b[A",
                        "\x1b[1;5B",
                        "\x1b[1;3C",
                        "\x1b[1;2D",
                        "\x1b[2~",
                        "\x1b[3;5~",
                        "\x1b[5;3~",
                        "\x1b[6;2~",
                        "\x1bOP",
                        "\x1b[1;3P",
                        "\x1b[24;5~",
                        "\x1b[23;2~",
                        "\x7f",
                        "\x1b\x7f",
                        "\x1b\r",
                        "\x1b\t",
                        "\x00",
                        "\x1c",
                        "\x1b"
                        "1",
                        "\x1b[25~",
                        "\x1b[a",
                        "\x1bOa",
                        "\x1b[7$",
                        "\x1b[3^",
                        "\x1b[11^",
                        "\x1b[23@",
                        "\x1b[99~",
                        "\x1bOz",
                        "\x1b[99;8u",
                        "\x1b[27;8;100~"};
  for (const char* k : keys) {
    SCOPED_TRACE(k);
    // strlen of "\x00" is 0; taking at least one byte makes that case feed its single NUL instead
    // of nothing.
    const std::vector<int64_t> codes = Codes(std::string(k, std::max<size_t>(1, strlen(k))));
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_NE(codes[0], 0);
    // None of these keys may give 256 or the codes with special meaning: Alt+C (302), Alt+D (288)
    // and a left button press (1002).
    for (int64_t reserved : {256, 302, 288, 1002}) EXPECT_NE(codes[0], reserved);
    // Every key code, including kKeyUnnamed and negative function-key codes, must map to the key
    // mask 128 and never to a mouse bit.
    EXPECT_EQ(EventKind(codes[0]), 128);
  }
}

TEST(KeyDecoder, Mouse) {
  // Row and column are 0-based. SGR and urxvt send 1-based column;row, so "11;13" becomes column
  // 10 and row 12. X10 sends each value as a byte with 33 added, so 0xFF gives column 222.
  struct {
    const char* name;
    std::string bytes;
    int64_t code;
    int row, col;
  } cases[] = {
      {"SGR left press", "\x1b[<0;11;13M", 1002, 12, 10},
      {"SGR left release", "\x1b[<0;11;13m", 1003, 12, 10},
      {"SGR right press", "\x1b[<2;1;1M", 1004, 0, 0},
      {"SGR middle press", "\x1b[<1;1;1M", 1008, 0, 0},
      {"SGR wheel up and down", "\x1b[<64;5;6M", 1011, 5, 4},
      {"SGR wheel down", "\x1b[<65;5;6M", 1012, 5, 4},
      {"SGR drag", "\x1b[<32;7;8M", 1001, 7, 6},
      {"SGR press with Ctrl", "\x1b[<16;2;3M", 1002, 2, 1},
      {"X10 left press", "\x1b[M +-", 1002, 12, 10},
      {"X10 release", "\x1b[M#+-", 1003, 12, 10},
      {"X10 far column", "\x1b[M \xff!", 1002, 0, 222},
      {"urxvt left press", "\x1b[32;11;13M", 1002, 12, 10},
      {"urxvt release", "\x1b[35;11;13M", 1003, 12, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder d(Charset::Utf8());
    d.Feed(c.bytes, 0);
    // Next(0) at the arrival time, so no timeout is needed: a complete mouse report is taken at
    // once.
    std::optional<KeyEvent> ev = d.Next(0);
    ASSERT_TRUE(ev.has_value());
    // Compares the whole event: code, the mouse flag and the position.
    EXPECT_EQ(*ev, (KeyEvent{c.code, true, c.row, c.col}));
    EXPECT_TRUE(d.empty());
    // A mouse code must set one of the low seven mask bits, never the key bit 128 alone.
    EXPECT_NE(EventKind(c.code) & 127, 0);  // a mouse kind: the check's INKEY never takes it
  }
  EXPECT_EQ(EventKind(1002), 2);
}

// The Esc limit is measured between arrival times: a lone Esc is given up 50 ms after it arrived,
// and Esc followed by a letter is Alt only when the letter arrives less than 50 ms later.
TEST(KeyDecoder, EscTimeout) {
  {
    SCOPED_TRACE("a lone Esc waits for 50 ms");
    KeyDecoder d(Charset::Utf8());
    d.Feed("\x1b", 100);
    EXPECT_EQ(d.Next(120), std::nullopt);
    EXPECT_EQ(d.Next(149), std::nullopt);
    // 150 is exactly 100 + kEscTimeoutMs, the first moment the Esc is given up.
    EXPECT_EQ(d.Next(150)->code, 27);
  }
  {
    SCOPED_TRACE("Esc then a letter within 50 ms is Alt");
    KeyDecoder d(Charset::Utf8());
    d.Feed("\x1b", 100);
    EXPECT_EQ(d.Next(110), std::nullopt);
    d.Feed("c", 130);
    // c arrived 30 ms after Esc, so the two form Alt+C (302) even though the read came before the
    // limit.
    EXPECT_EQ(d.Next(130)->code, 302);
  }
  {
    SCOPED_TRACE("Esc and a letter 50 ms apart are two keys, even read together");
    KeyDecoder d(Charset::Utf8());
    d.Feed("\x1b", 100);
    d.Feed("c", 160);
    // The gap between arrivals is 60 ms, so Esc stands alone even though both bytes are waiting
    // when Next is called.
    EXPECT_EQ(d.Next(160)->code, 27);
    EXPECT_EQ(d.Next(160)->code, 'c');
  }
  {
    SCOPED_TRACE("a CSI sequence split across reads");
    KeyDecoder d(Charset::Utf8());
    d.Feed("\x1b[1;", 100);
    EXPECT_EQ(d.Next(110), std::nullopt);
    d.Feed("5A", 115);
    // The two parts arrived 15 ms apart, so they join into "\x1b[1;5A", Ctrl+Up (397).
    EXPECT_EQ(d.Next(115)->code, 397);
    // Nothing is left after the key, so a later read finds nothing and no timeout can produce an
    // extra event.
    EXPECT_EQ(d.Next(500), std::nullopt);
  }
  {
    SCOPED_TRACE("a UTF-8 character split across reads");
    KeyDecoder d(Charset::Utf8());
    d.Feed("\xc3", 100);
    EXPECT_EQ(d.Next(100), std::nullopt);
    d.Feed("\xa7", 101);
    // The continuation came 1 ms after its lead byte, well inside the second, so the two bytes
    // form one character, 135.
    EXPECT_EQ(d.Next(101)->code, 135);
  }
}

}  // namespace
}  // namespace platform::console
