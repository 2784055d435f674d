/*
 * Checks how terminal bytes become key events, and how bursts of keys that look like a paste are
 * dropped. Decoder.feed appends finished events and keeps an unfinished rest inside; pending
 * reports that rest and flush settles it. One shared table is decoded both whole and byte by byte,
 * so the two ways must agree. BurstFilter comes after the decoder and judges events by their
 * arrival times, which the tests supply themselves, so nothing here sleeps.
 */
#include "term/input.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace term {

// Declared in the namespace of Event and outside the unnamed one, so that gtest finds it by
// argument-dependent lookup when it prints a mismatch.
std::ostream& operator<<(std::ostream& os, const Event& e) {
  if (e.type == Event::Type::Resize) return os << "Resize";
  // The stream goes back to decimal after the code point, since hex would stick for later output.
  // The modifiers are widened to int because a byte-sized integer would print as a character.
  os << "Key{code " << static_cast<int>(e.key.code) << ", ch U+" << std::hex
     << static_cast<unsigned>(e.key.ch) << std::dec << ", mods " << int{e.key.mods} << "}";
  return os;
}

namespace {

// Builds an expected press; the event's type stays at its default.
Event ev(KeyCode code, std::uint8_t mods = 0, char32_t ch = 0) {
  Event e;
  e.key = Key{code, ch, mods, KeyKind::Press};
  return e;
}
Event ch(char32_t c, std::uint8_t mods = 0) {
  return ev(KeyCode::Char, mods, c);
}
// Function keys carry their number in the character field, so F5 is fn(5).
Event fn(char32_t n, std::uint8_t mods = 0) {
  return ev(KeyCode::F, mods, n);
}

// Nothing is flushed here, so the result holds only what feed could finish.
std::vector<Event> decode(std::string_view bytes) {
  Decoder d;
  std::vector<Event> out;
  d.feed(bytes, out);
  return out;
}

struct Case {
  const char* name;
  // A std::string, because Ctrl+Space is a zero byte.
  std::string bytes;
  std::vector<Event> keys;
};

// Built once, on the first call, and shared by two tests. In CSI sequences the modifier number is
// 1 plus a sum of Shift 1, Alt 2, Ctrl 4 and Meta 8: 5 is Ctrl, 8 is the first three together, and
// 9 is Meta, reported as Alt. Many ignored sequences are followed by a q, which shows that the
// decoder stops at the right byte and goes on with normal typing.
const std::vector<Case>& cases() {
  // clang-format off
  static const std::vector<Case> table = {
      {"ascii", "a", {ch('a')}},
      {"upper case has no Shift", "Q", {ch('Q')}},
      {"two-byte utf-8", "\xC3\xA9", {ch(U'é')}},
      {"wide utf-8", "\xE4\xB8\xAD", {ch(U'中')}},
      {"four-byte utf-8", "\xF0\x9F\x98\x80", {ch(0x1F600)}},
      {"Ctrl+C", "\x03", {ch('c', kCtrl)}},
      {"Ctrl+A", "\x01", {ch('a', kCtrl)}},
      {"Ctrl+Z", "\x1A", {ch('z', kCtrl)}},
      {"Ctrl+Space", std::string("\0", 1), {ch(' ', kCtrl)}},
      {"Ctrl+backslash", "\x1C", {ch('\\', kCtrl)}},
      {"DEL is Backspace", "\x7F", {ev(KeyCode::Backspace)}},
      {"BS is Backspace", "\x08", {ev(KeyCode::Backspace)}},
      {"CR is Enter", "\r", {ev(KeyCode::Enter)}},
      {"LF is Enter", "\n", {ev(KeyCode::Enter)}},
      {"Tab", "\t", {ev(KeyCode::Tab)}},
      {"back-tab", "\x1b[Z", {ev(KeyCode::BackTab)}},
      {"Alt+letter", "\x1b" "a", {ch('a', kAlt)}},
      {"Alt+Ctrl+C", "\x1b\x03", {ch('c', kCtrl | kAlt)}},
      {"Alt+utf-8", "\x1b\xC3\xA9", {ch(U'é', kAlt)}},
      {"Alt+Backspace", "\x1b\x7F", {ev(KeyCode::Backspace, kAlt)}},
      {"Esc Esc", "\x1b\x1b" "a", {ev(KeyCode::Esc), ch('a', kAlt)}},
      {"CSI up", "\x1b[A", {ev(KeyCode::Up)}},
      {"CSI down", "\x1b[B", {ev(KeyCode::Down)}},
      {"CSI right", "\x1b[C", {ev(KeyCode::Right)}},
      {"CSI left", "\x1b[D", {ev(KeyCode::Left)}},
      {"SS3 up", "\x1bOA", {ev(KeyCode::Up)}},
      {"SS3 left", "\x1bOD", {ev(KeyCode::Left)}},
      {"Ctrl+Up", "\x1b[1;5A", {ev(KeyCode::Up, kCtrl)}},
      {"Shift+Down", "\x1b[1;2B", {ev(KeyCode::Down, kShift)}},
      {"Alt+Right", "\x1b[1;3C", {ev(KeyCode::Right, kAlt)}},
      {"Ctrl+Alt+Shift+Left", "\x1b[1;8D", {ev(KeyCode::Left, kCtrl | kAlt | kShift)}},
      {"Meta counts as Alt", "\x1b[1;9A", {ev(KeyCode::Up, kAlt)}},
      {"Home CSI H", "\x1b[H", {ev(KeyCode::Home)}},
      {"Home SS3 H", "\x1bOH", {ev(KeyCode::Home)}},
      {"Home CSI 1~", "\x1b[1~", {ev(KeyCode::Home)}},
      {"Home CSI 7~", "\x1b[7~", {ev(KeyCode::Home)}},
      {"End CSI F", "\x1b[F", {ev(KeyCode::End)}},
      {"End SS3 F", "\x1bOF", {ev(KeyCode::End)}},
      {"End CSI 4~", "\x1b[4~", {ev(KeyCode::End)}},
      {"End CSI 8~", "\x1b[8~", {ev(KeyCode::End)}},
      {"Ctrl+End", "\x1b[1;5F", {ev(KeyCode::End, kCtrl)}},
      {"Insert", "\x1b[2~", {ev(KeyCode::Insert)}},
      {"Delete", "\x1b[3~", {ev(KeyCode::Delete)}},
      {"Ctrl+Delete", "\x1b[3;5~", {ev(KeyCode::Delete, kCtrl)}},
      {"Page Up", "\x1b[5~", {ev(KeyCode::PageUp)}},
      {"Page Down", "\x1b[6~", {ev(KeyCode::PageDown)}},
      {"F1 SS3", "\x1bOP", {fn(1)}},
      {"F4 SS3", "\x1bOS", {fn(4)}},
      {"F1 rxvt", "\x1b[11~", {fn(1)}},
      {"Shift+F1 CSI", "\x1b[1;2P", {fn(1, kShift)}},
      {"F5", "\x1b[15~", {fn(5)}},
      {"F6", "\x1b[17~", {fn(6)}},
      {"F10", "\x1b[21~", {fn(10)}},
      {"F11", "\x1b[23~", {fn(11)}},
      {"Ctrl+F12", "\x1b[24;5~", {fn(12, kCtrl)}},
      {"keypad Enter SS3", "\x1bOM", {ev(KeyCode::Enter)}},
      {"several keys", "ab\x1b[Ac\r", {ch('a'), ch('b'), ev(KeyCode::Up), ch('c'), ev(KeyCode::Enter)}},
      // Sequences that are no key are consumed whole and ignored.
      {"device attributes reply", "\x1b[?1;2cq", {ch('q')}},
      {"unknown tilde key", "\x1b[99~q", {ch('q')}},
      {"CSI with intermediate", "\x1b[2 qq", {ch('q')}},
      {"SGR mouse report", "\x1b[<0;3;4Mq", {ch('q')}},
      // Pasted text makes no keys, whatever it holds; typing goes on after it.
      {"paste", "a\x1b[200~hi\x1b[201~b", {ch('a'), ch('b')}},
      {"paste of commands and lines", "\x1b[200~fix\rs c q\x03\x1a\n\x1b[201~", {}},
      {"paste holding sequences", "\x1b[200~\x1b[A\x1b\x1b[20\x1b]52;c;\x07\x1b[201~q", {ch('q')}},
      {"paste holding a start marker", "\x1b[200~x\x1b[200~y\x1b[201~q", {ch('q')}},
      {"two pastes", "\x1b[200~x\x1b[201~\x1b[200~y\x1b[201~q", {ch('q')}},
      {"stray end marker", "\x1b[201~q", {ch('q')}},
      {"unknown SS3", "\x1bOxq", {ch('q')}},
      {"OSC ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07q", {ch('q')}},
      {"OSC 52 ended by ST", "\x1b]52;c;Zm9vYmFy\x1b\\q", {ch('q')}},
      {"DCS ended by ST", "\x1bP1$r0m\x1b\\q", {ch('q')}},
      {"APC", "\x1b_Gi=1;OK\x1b\\q", {ch('q')}},
      {"malformed CSI ends at a control", "\x1b[1;\x03", {ch('c', kCtrl)}},
      // Bytes that are no character.
      {"stray continuation byte", "\x80q", {ch('q')}},
      {"invalid lead byte", "\xFFq", {ch('q')}},
      {"truncated sequence then ascii", "\xE4\xB8q", {ch('q')}},
      {"C1 control", "\xC2\x9Bq", {ch('q')}},
  };
  // clang-format on
  return table;
}

TEST(Decoder, DecodesTheTable) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.bytes), c.keys);
  }
}

// A terminal's bytes may arrive in any pieces: one byte at a time decodes to
// the same keys as the whole string.
TEST(Decoder, DecodesTheTableByteByByte) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Decoder d;
    std::vector<Event> out;
    for (char b : c.bytes) d.feed(std::string_view(&b, 1), out);
    EXPECT_EQ(out, c.keys);
    // Every row ends on a finished key or sequence, so nothing may be left waiting.
    EXPECT_FALSE(d.pending());
  }
}

// An ESC byte may be the Esc key or the start of Alt+key or a sequence, so feed holds it back. The
// decoder has no clock: the caller waits and then calls flush, which the test does at once.
TEST(Decoder, LoneEscWaitsThenBecomesEsc) {
  // With no wait, an Alt+key split over two reads would come apart; with a long one, the Esc key
  // would feel slow.
  static_assert(Decoder::kEscWait.count() > 0 && Decoder::kEscWait.count() <= 50);
  Decoder d;
  std::vector<Event> out;
  d.feed("a\x1b", out);
  EXPECT_EQ(out, std::vector<Event>{ch('a')});
  EXPECT_TRUE(d.pending());
  // Feed and flush append to the vector, so it is emptied to see just the new events.
  out.clear();
  d.flush(out);
  EXPECT_EQ(out, std::vector<Event>{ev(KeyCode::Esc)});
  EXPECT_FALSE(d.pending());
  // A key typed after the flush is not taken for Alt+key.
  out.clear();
  d.feed("b", out);
  EXPECT_EQ(out, std::vector<Event>{ch('b')});
}

// ESC and one introducer byte can also be Alt with that character, so the flush yields that key.
// Once more bytes have followed, it can only be a broken sequence, and it is dropped along with
// cut-off UTF-8.
TEST(Decoder, FlushOfUnfinishedInput) {
  const struct {
    const char* bytes;
    std::vector<Event> keys;
  } table[] = {
      {"\x1b[", {ch('[', kAlt)}},
      {"\x1bO", {ch('O', kAlt)}},
      {"\x1bP", {ch('P', kAlt)}},
      {"\x1b]", {ch(']', kAlt)}},
      {"\x1b[1;", {}},
      {"\x1b]52;c;Zm9v", {}},
      {"\xE4\xB8", {}},
      {"\x1b\xC3", {}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    Decoder d;
    std::vector<Event> out;
    d.feed(c.bytes, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(d.pending());
    d.flush(out);
    EXPECT_EQ(out, c.keys);
    EXPECT_FALSE(d.pending());
  }
}

// A paste whose end marker never comes holds the decoder for kPasteWait
// after its last byte, then ends; a piece of an end marker at the end of a
// read waits for the rest.
TEST(Decoder, PasteWithoutItsEndMarkerEndsAtTheFlush) {
  // The wait has to outlast gaps between the reads of one paste, yet a lost end marker must not
  // block the keyboard for long.
  static_assert(Decoder::kPasteWait >= std::chrono::milliseconds{200} &&
                Decoder::kPasteWait <= std::chrono::seconds{1});
  Decoder d;
  std::vector<Event> out;
  // The hold time depends on the state: short by default, longer inside a paste.
  EXPECT_EQ(d.hold_time(), Decoder::kEscWait);
  // The read ends in the first four bytes of the end marker. The next adds "1" and the one after
  // it "0" where "~" was needed, so all of it counts as pasted text and its CR makes no Enter.
  d.feed("\x1b[200~" + std::string(100000, 'q') + "\x1b[20", out);
  EXPECT_TRUE(d.pending());
  EXPECT_EQ(d.hold_time(), Decoder::kPasteWait);
  d.feed("1", out);
  EXPECT_TRUE(d.pending());
  d.feed("0x\r", out);  // not the end marker after all: still pasting
  EXPECT_TRUE(out.empty());
  // The flush ends the paste without any event and restores the short wait, so the q below is a
  // typed key again.
  d.flush(out);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(d.pending());
  EXPECT_EQ(d.hold_time(), Decoder::kEscWait);
  d.feed("q", out);
  EXPECT_EQ(out, std::vector<Event>{ch('q')});
}

// An OSC that never ends must not swallow input forever. The decoder gives up within these 5000
// bytes, and since the vector is not emptied in between, the last check also shows that no x came
// through as a key.
TEST(Decoder, DropsAnEndlessSequence) {
  Decoder d;
  std::vector<Event> out;
  d.feed("\x1b]" + std::string(5000, 'x'), out);
  EXPECT_FALSE(d.pending());
  d.feed("q", out);
  EXPECT_EQ(out, std::vector<Event>{ch('q')});
}

// The keys that act when `reads` arrive at their times (ms from the first),
// written as text: characters as themselves, Enter as "\u23ce".
std::string acting(const std::vector<std::pair<int, std::string>>& reads) {
  using Clock = BurstFilter::Clock;
  // A made-up start time; only the differences between times matter.
  const Clock::time_point t0{};
  Decoder decoder;
  BurstFilter bursts;
  std::vector<Event> out;
  // Stands in for the timeout of an event loop: held keys are released once their deadline has
  // passed.
  auto settle = [&](Clock::time_point now) {
    if (bursts.pending() && now >= bursts.deadline()) bursts.flush(now, out);
  };
  for (const auto& [ms, bytes] : reads) {
    const Clock::time_point now = t0 + std::chrono::milliseconds{ms};
    // Settling comes before the new read is fed, or keys whose deadline is over would be judged
    // together with the new ones.
    settle(now);
    std::vector<Event> events;
    decoder.feed(bytes, events);
    bursts.feed(events, now, out);
  }
  // An hour later the last held keys are released too, so none are missing from the text.
  settle(t0 + std::chrono::hours{1});
  std::string text;
  // The cast to char is enough because the cases use only ASCII keys besides Enter.
  for (const Event& e : out) {
    if (e.key.code == KeyCode::Enter)
      text += "\u23ce";
    else
      text += static_cast<char>(e.key.ch);
  }
  return text;
}

// A line break among other keys marks a burst as a paste, and then all of it is dropped, including
// a tail that follows within a few milliseconds. Text alone or Enter alone still acts, and so does
// "msg" with Enter last in a single read. In the cases a gap of 7 ms continues a burst and one of
// 20 ms ends it. The marked paste is already removed by the decoder, so the x just 1 ms later
// acts.
TEST(BurstFilter, PastesAreDroppedWholeAndTypedKeysAct) {
  const struct {
    const char* name;
    std::vector<std::pair<int, std::string>> reads;
    std::string acting;
  } cases[] = {
      {"one key", {{0, "q"}}, "q"},
      {"keys typed 20 ms apart", {{0, "a"}, {20, "\r"}, {40, "s"}, {60, "q"}}, "a\u23cesq"},
      {"a multi-line paste in one read", {{0, "fix: one\n\ntwo\nsq"}}, ""},
      {"a paste whose line break comes in a later read", {{0, "fix: one"}, {3, "\ntwo sq"}}, ""},
      {"the tail of a paste without a line break", {{0, "fix: a\nb"}, {5, "sq"}, {12, "q"}}, ""},
      {"keys after the paste is over", {{0, "fix: a\nb"}, {30, "q"}}, "q"},
      {"keys typed fast, read at once by a busy program", {{0, "msg\r"}, {30, "q"}}, "msg\u23ceq"},
      {"a short paste split over reads", {{0, "fix:"}, {4, " one\n"}}, ""},
      {"a held key", {{0, "jjjj"}, {30, "jj"}}, "jjjjjj"},
      {"a held Enter", {{0, "\r\r\r"}}, "\u23ce\u23ce\u23ce"},
      {"several keys without a line break", {{0, "sq"}}, "sq"},
      {"a marked paste, then a key", {{0, "\x1b[200~a\nb\x1b[201~"}, {1, "x"}}, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(acting(c.reads), c.acting);
  }
}

}  // namespace
}  // namespace term
