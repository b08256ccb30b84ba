// Every key capability of the common terminals' terminfo entries, as this
// machine's terminfo database has them, read through the key decoder: each
// is one key press (one code other than 0, no mouse code, none of the codes
// the system takes for itself), with and without Esc before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/key_decoder.h"

// <term.h> defines capability names as macros: it comes last.
#include <term.h>

namespace platform::console {
namespace {

// The entry's key capabilities that the decoder takes; false when the
// database has no such entry.
bool LoadEntry(const std::string& term, std::vector<KeyCapability>& keys) {
  int err = 0;
  if (setupterm(term.c_str(), -1, &err) != 0 || err <= 0) return false;
  for (const std::string& name : KeyCapabilityNames()) {
    const char* bytes = tigetstr(const_cast<char*>(name.c_str()));
    if (bytes != nullptr && bytes != reinterpret_cast<char*>(-1)) keys.push_back({name, bytes});
  }
  del_curterm(set_curterm(nullptr));  // the bytes are copied
  return true;
}

std::vector<KeyEvent> Events(const std::vector<KeyCapability>& keys, const std::string& bytes) {
  KeyDecoder d(Charset::Utf8(), keys);
  d.Feed(bytes, 0);
  std::vector<KeyEvent> events;
  while (std::optional<KeyEvent> ev = d.Next(KeyDecoder::kCharacterTimeoutMs)) events.push_back(*ev);
  return events;
}

TEST(TerminfoKeys, EveryKeyCapabilityIsOneKeyPress) {
  const char* terms[] = {"xterm",  "xterm-256color", "rxvt",    "rxvt-unicode", "linux",
                         "screen", "tmux-256color",  "vt100",   "vt220",        "putty",
                         "konsole", "st-256color",   "alacritty", "kitty"};
  int loaded = 0;
  for (const char* term : terms) {
    SCOPED_TRACE(term);
    std::vector<KeyCapability> keys;
    if (!LoadEntry(term, keys)) {
      std::printf("terminfo has no entry %s here: passed over\n", term);
      continue;
    }
    ++loaded;
    for (const KeyCapability& k : keys) {
      if (k.bytes.empty() || k.bytes[0] != '\x1b') continue;  // not a sequence (kbs)
      SCOPED_TRACE(k.name);
      for (const std::string& bytes : {k.bytes, "\x1b" + k.bytes}) {
        const std::vector<KeyEvent> events = Events(keys, bytes);
        ASSERT_EQ(events.size(), 1u) << (bytes.size() > k.bytes.size() ? "with Esc before" : "");
        EXPECT_FALSE(events[0].mouse);
        EXPECT_NE(events[0].code, 0);
        for (int64_t reserved : {256, 302, 288, 1002}) EXPECT_NE(events[0].code, reserved);
      }
    }
  }
  EXPECT_GT(loaded, 0) << "no terminfo entry at all";
}

}  // namespace
}  // namespace platform::console
