#pragma once
// Key events and the decoder that turns terminal input bytes into them.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace term {

enum class KeyCode : std::uint8_t {
  Char,  // `ch` holds the character
  Enter,
  Tab,
  BackTab,
  Backspace,
  Esc,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  F,  // `ch` holds the function key's number
};

enum Modifier : std::uint8_t { kShift = 1, kAlt = 2, kCtrl = 4 };

enum class KeyKind : std::uint8_t { Press, Repeat, Release };

struct Key {
  KeyCode code = KeyCode::Char;
  char32_t ch = 0;
  std::uint8_t mods = 0;  // Modifier bits
  KeyKind kind = KeyKind::Press;
  friend bool operator==(const Key&, const Key&) = default;
};

struct Event {
  enum class Type : std::uint8_t {
    Key,
    Resize,  // the screen size changed or must be repainted whole
  };
  Type type = Type::Key;
  Key key;
  friend bool operator==(const Event&, const Event&) = default;
};

// Push parser from bytes to key events. Ctrl+letter comes out as the letter
// with kCtrl (Ctrl+C is 'c' + kCtrl); 0x08 and 0x7F are Backspace, CR and LF
// Enter, 0x09 Tab; Esc followed by a key is that key with kAlt; CSI and SS3
// forms of the same key map to one event, with their modifier parameter;
// unknown sequences (CSI to its final byte, SS3 and one byte, OSC, DCS, APC,
// PM and SOS to ST or BEL) are swallowed whole; bytes that are no character
// (invalid UTF-8, C1 controls) are dropped. Every event is a Press.
//
// Pasted text (bracketed paste: CSI 200 ~ text CSI 201 ~) makes no keys: the
// markers and everything between them are dropped, however the bytes are
// split across calls, so a pasted "q" or line feed acts as nothing.
class Decoder {
 public:
  // How long a lone Esc waits for a following byte before it counts as the
  // Esc key.
  static constexpr std::chrono::milliseconds kEscWait{30};
  // How long an open paste waits for its next byte. A terminal sends a paste
  // in one burst with the end marker right behind the text, so a silence this
  // long means the end marker was lost: the paste ends and later bytes are
  // keys again. Keys typed while it lasts are dropped with it.
  static constexpr std::chrono::milliseconds kPasteWait{500};

  // Appends the events completed by `bytes` to `out`.
  void feed(std::string_view bytes, std::vector<Event>& out);
  // No further byte arrived within hold_time(): a pending Esc becomes the
  // Esc key, Esc with one character that could start a sequence ('[', 'O',
  // ']', 'P', ...) becomes that character with kAlt, any other unfinished
  // sequence is dropped, and an open paste ends.
  void flush(std::vector<Event>& out);
  // True while bytes of an unfinished sequence are held back or a paste is
  // open.
  bool pending() const { return pasting_ || !held_.empty(); }
  // How long to wait for the next byte before flush(): kPasteWait while a
  // paste is open, else kEscWait.
  std::chrono::milliseconds hold_time() const { return pasting_ ? kPasteWait : kEscWait; }

 private:
  // Drops pasted bytes from held_[pos] on; returns where decoding goes on.
  std::size_t skip_paste(std::size_t pos);

  std::string held_;
  bool pasting_ = false;  // inside a paste, before its end marker
};

// Tells a paste from typed keys when the terminal does not mark pastes (a
// multiplexer pasting without bracketed paste, a serial console). Input is
// read in bursts: what one read returns, together with the reads that follow
// it within kBurstGap of each other. A burst that carries kPasteKeys keys or
// more and a line break (Enter), and is not one key repeated (a held key),
// is a paste:
// all of its keys are dropped, and so is everything that follows it within
// kBurstGap. A key read on its own acts at once; a read of several keys is
// held for kBurstGap, so that a paste split over several reads is judged
// whole.
class BurstFilter {
 public:
  using Clock = std::chrono::steady_clock;
  // Far below the time between two keys typed by hand (fast typing is about
  // 50 ms a key), far above the time between two reads of one paste.
  static constexpr std::chrono::milliseconds kBurstGap{10};
  // The fewest keys a burst holds to be taken for a paste. Keys typed by
  // hand come in one read too when this process was kept from reading for a
  // while (a busy machine, a slow link): a fast typist's few keys must still
  // act, so a short burst is never a paste.
  static constexpr std::size_t kPasteKeys = 8;

  // The events decoded from one read made at `now` (none when its bytes made
  // no key yet); appends those that act now to `out`.
  void feed(const std::vector<Event>& events, Clock::time_point now, std::vector<Event>& out);
  // Once deadline() has passed: a held burst that is no paste acts.
  void flush(Clock::time_point now, std::vector<Event>& out);
  // True while keys are held or a paste is being dropped.
  bool pending() const { return dropping_ || !held_.empty(); }
  // When the current burst counts as over.
  Clock::time_point deadline() const { return until_; }

 private:
  std::vector<Event> held_;
  bool dropping_ = false;
  Clock::time_point until_{};
};

}  // namespace term
