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
class Decoder {
 public:
  // How long a lone Esc waits for a following byte before it counts as the
  // Esc key.
  static constexpr std::chrono::milliseconds kEscWait{30};

  // Appends the events completed by `bytes` to `out`.
  void feed(std::string_view bytes, std::vector<Event>& out);
  // No further byte arrived within kEscWait: a pending Esc becomes the Esc
  // key, Esc with one character that could start a sequence ('[', 'O', ']',
  // 'P', ...) becomes that character with kAlt, and any other unfinished
  // sequence is dropped.
  void flush(std::vector<Event>& out);
  // True while bytes of an unfinished sequence are held back.
  bool pending() const { return !held_.empty(); }

 private:
  std::string held_;
};

}  // namespace term
