#include "platform/console/key_decoder.h"

#include <gtest/gtest.h>

namespace platform::console {
namespace {

// Feeds the bytes at one moment and takes every event once the Esc timeout
// has passed.
std::vector<int64_t> Codes(std::string_view bytes, Charset charset = Charset::Utf8()) {
  KeyDecoder d(std::move(charset));
  d.Feed(bytes, 0);
  std::vector<int64_t> codes;
  while (std::optional<KeyEvent> ev = d.Next(KeyDecoder::kEscTimeoutMs)) codes.push_back(ev->code);
  EXPECT_TRUE(d.empty());
  return codes;
}

TEST(KeyDecoder, Keys) {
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
      {"Home End Del PgUp PgDn Ins", "\x1b[1~\x1b[4~\x1b[3~\x1b[5~\x1b[6~\x1b[2~", {1, 6, 7, 18, 3, 22}},
      {"Home and End, xterm", "\x1b[H\x1b[F", {1, 6}},
      {"F1 F4 F5 F10 F12", "\x1bOP\x1bOS\x1b[15~\x1b[21~\x1b[24~", {28, -3, -4, -9, -41}},
      {"F1 of the Linux console", "\x1b[[A", {28}},
      {"Shift+F1, Ctrl+F2, Alt+F12", "\x1b[1;2P\x1b[1;5Q\x1b[24;3~", {-10, -21, -47}},
      {"Ctrl+Up, Alt+Up, Ctrl+Left", "\x1b[1;5A\x1b[1;3A\x1b[1;5D", {397, 408, 26}},
      {"Shift+Right is Right", "\x1b[1;2C", {4}},
      {"Alt+Up the old way", "\x1b\x1b[A", {408}},
      {"Alt+c Alt+C Alt+d", "\x1b" "c\x1b" "C\x1b" "d", {302, 302, 288}},
      {"Ctrl+Alt+c", "\x1b\x03", {302}},
      {"Alt+Esc", "\x1b\x1b", {257}},
      {"Alt+[ cut off", "\x1b[", {'['}},
      {"keypad Enter and plus", "\x1bOM\x1bOk", {13, '+'}},
      {"c with cedilla", "\xc3\xa7", {135}},
      {"capital A acute", "\xc3\x81", {181}},
      {"a box drawing character", "\xe2\x94\x80", {196}},
      {"a character that code page 850 lacks", "\xe2\x82\xac", {0}},
      {"8-bit meta that cannot start UTF-8", "\xc3" "c", {302, 'c'}},  // 0xC3 cut: Alt+C
      {"8-bit meta left unfinished", "\xe4", {288}},
      {"8-bit meta of A", "\xc1", {286}},
      {"CSI u Ctrl+c and Alt+d", "\x1b[99;5u\x1b[100;3u", {515, 288}},
      {"modifyOtherKeys Ctrl+c", "\x1b[27;5;99~", {515}},
      {"a report never asked for", "\x1b[?1;2c", {0}},
      {"a sequence cut off", "\x1b[1;5", {0}},
      {"unknown function key", "\x1b[99~", {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Codes(c.bytes), c.want);
  }
}

TEST(KeyDecoder, SingleByteLocales) {
  std::array<char32_t, 256> latin1;
  for (int b = 0; b < 256; ++b) latin1[b] = static_cast<char32_t>(b);
  EXPECT_EQ(Codes("\xe7", Charset::SingleByte(latin1)), std::vector<int64_t>{135});  // ç
  EXPECT_EQ(Codes("\xe3", Charset::Ascii()), std::vector<int64_t>{302});  // meta c
}

TEST(KeyDecoder, SpecialKeysNeverGiveTheReservedCodes) {
  const char* keys[] = {"\x1b[A", "\x1b[1;5B", "\x1b[1;3C", "\x1b[1;2D", "\x1b[2~", "\x1b[3;5~",
                        "\x1b[5;3~", "\x1b[6;2~", "\x1bOP", "\x1b[1;3P", "\x1b[24;5~", "\x1b[23;2~",
                        "\x7f", "\x1b\x7f", "\x1b\r", "\x1b\t", "\x00", "\x1c", "\x1b" "1"};
  for (const char* k : keys) {
    SCOPED_TRACE(k);
    const std::vector<int64_t> codes = Codes(std::string(k, std::max<size_t>(1, strlen(k))));
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_NE(codes[0], 0);
    for (int64_t reserved : {256, 302, 288, 1002}) EXPECT_NE(codes[0], reserved);
    EXPECT_EQ(EventKind(codes[0]), 128);
  }
}

TEST(KeyDecoder, Mouse) {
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder d(Charset::Utf8());
    d.Feed(c.bytes, 0);
    std::optional<KeyEvent> ev = d.Next(0);
    ASSERT_TRUE(ev.has_value());
    EXPECT_EQ(*ev, (KeyEvent{c.code, true, c.row, c.col}));
    EXPECT_TRUE(d.empty());
    EXPECT_NE(EventKind(c.code) & 127, 0);  // a mouse kind: the check's INKEY never takes it
  }
  EXPECT_EQ(EventKind(1002), 2);
}

TEST(KeyDecoder, EscTimeout) {
  {
    SCOPED_TRACE("a lone Esc waits for 50 ms");
    KeyDecoder d(Charset::Utf8());
    d.Feed("\x1b", 100);
    EXPECT_EQ(d.Next(120), std::nullopt);
    EXPECT_EQ(d.Next(149), std::nullopt);
    EXPECT_EQ(d.Next(150)->code, 27);
  }
  {
    SCOPED_TRACE("Esc then a letter within 50 ms is Alt");
    KeyDecoder d(Charset::Utf8());
    d.Feed("\x1b", 100);
    EXPECT_EQ(d.Next(110), std::nullopt);
    d.Feed("c", 130);
    EXPECT_EQ(d.Next(130)->code, 302);
  }
  {
    SCOPED_TRACE("Esc and a letter 50 ms apart are two keys, even read together");
    KeyDecoder d(Charset::Utf8());
    d.Feed("\x1b", 100);
    d.Feed("c", 160);
    EXPECT_EQ(d.Next(160)->code, 27);
    EXPECT_EQ(d.Next(160)->code, 'c');
  }
  {
    SCOPED_TRACE("a CSI sequence split across reads");
    KeyDecoder d(Charset::Utf8());
    d.Feed("\x1b[1;", 100);
    EXPECT_EQ(d.Next(110), std::nullopt);
    d.Feed("5A", 115);
    EXPECT_EQ(d.Next(115)->code, 397);
    EXPECT_EQ(d.Next(500), std::nullopt);
  }
  {
    SCOPED_TRACE("a UTF-8 character split across reads");
    KeyDecoder d(Charset::Utf8());
    d.Feed("\xc3", 100);
    EXPECT_EQ(d.Next(100), std::nullopt);
    d.Feed("\xa7", 101);
    EXPECT_EQ(d.Next(101)->code, 135);
  }
}

}  // namespace
}  // namespace platform::console
