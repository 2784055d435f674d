#include "term/input.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "term/utf8.hpp"

namespace term {
namespace {

constexpr char kEsc = '\x1b';
// An unfinished sequence longer than this is no key a terminal sends; it is
// dropped so a stray introducer cannot make the decoder hold input forever.
constexpr std::size_t kMaxHeld = 4096;
// The bracketed paste markers.
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

Key key(KeyCode code, std::uint8_t mods = 0, char32_t ch = 0) {
  return Key{code, ch, mods, KeyKind::Press};
}

void emit(std::vector<Event>& out, const Key& k) {
  Event e;
  e.type = Event::Type::Key;
  e.key = k;
  out.push_back(e);
}

// A single byte or UTF-8 character outside any escape sequence. Returns the
// bytes consumed (0: the character is not complete yet); `k` is left empty
// for bytes that are no key (invalid UTF-8, C1 controls).
std::size_t plain(std::string_view s, std::size_t i, std::optional<Key>& k) {
  const auto b = static_cast<unsigned char>(s[i]);
  switch (b) {
    case 0x00:
      k = key(KeyCode::Char, kCtrl, U' ');
      return 1;
    case 0x08:
    case 0x7F:
      k = key(KeyCode::Backspace);
      return 1;
    case 0x09:
      k = key(KeyCode::Tab);
      return 1;
    case 0x0A:
    case 0x0D:
      k = key(KeyCode::Enter);
      return 1;
    default:
      break;
  }
  if (b >= 0x01 && b <= 0x1A) {
    k = key(KeyCode::Char, kCtrl, U'a' + (b - 0x01));
    return 1;
  }
  if (b >= 0x1C && b <= 0x1F) {  // Ctrl with \ ] ^ _
    k = key(KeyCode::Char, kCtrl, U"\\]^_"[b - 0x1C]);
    return 1;
  }
  if (b < 0x80) {
    k = key(KeyCode::Char, 0, b);
    return 1;
  }
  const utf8::Step step = utf8::decode(s, i);
  if (step.kind == utf8::Step::Kind::Truncated) return 0;
  if (step.kind == utf8::Step::Kind::Ok && step.cp >= 0xA0) k = key(KeyCode::Char, 0, step.cp);
  return step.len;
}

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl, 8 meta).
std::uint8_t modifiers(unsigned param) {
  if (param < 2) return 0;
  const unsigned bits = param - 1;
  return static_cast<std::uint8_t>((bits & 7U) | ((bits & 8U) ? unsigned{kAlt} : 0U));
}

// A key named by one byte (a CSI or SS3 final byte, or the number of a
// "CSI n ~" key); `f` is the function key's number for KeyCode::F.
struct Named {
  unsigned name;
  KeyCode code;
  char32_t f = 0;
};

// CSI and SS3 final bytes of the cursor keys, Home/End and F1-F4.
constexpr Named kLetterKeys[] = {
    {'A', KeyCode::Up},   {'B', KeyCode::Down}, {'C', KeyCode::Right}, {'D', KeyCode::Left},
    {'H', KeyCode::Home}, {'F', KeyCode::End},  {'P', KeyCode::F, 1},  {'Q', KeyCode::F, 2},
    {'R', KeyCode::F, 3}, {'S', KeyCode::F, 4},
};

// The "CSI n ~" keys of xterm, the VT220 and rxvt.
constexpr Named kTildeKeys[] = {
    {1, KeyCode::Home},  {7, KeyCode::Home},   {2, KeyCode::Insert}, {3, KeyCode::Delete},
    {4, KeyCode::End},   {8, KeyCode::End},    {5, KeyCode::PageUp}, {6, KeyCode::PageDown},
    {11, KeyCode::F, 1}, {12, KeyCode::F, 2},  {13, KeyCode::F, 3},  {14, KeyCode::F, 4},
    {15, KeyCode::F, 5}, {17, KeyCode::F, 6},  {18, KeyCode::F, 7},  {19, KeyCode::F, 8},
    {20, KeyCode::F, 9}, {21, KeyCode::F, 10}, {23, KeyCode::F, 11}, {24, KeyCode::F, 12},
};

template <std::size_t N>
std::optional<Key> lookup(const Named (&table)[N], unsigned name, std::uint8_t mods) {
  for (const Named& n : table)
    if (n.name == name) return key(n.code, mods, n.f);
  return std::nullopt;
}

std::optional<Key> letter_key(char final_byte, std::uint8_t mods) {
  return lookup(kLetterKeys, static_cast<unsigned char>(final_byte), mods);
}

// Interprets a complete CSI sequence from its parameter bytes and final byte.
std::optional<Key> csi_key(std::string_view params, bool intermediates, char final_byte) {
  if (intermediates) return std::nullopt;
  if (!params.empty() && params[0] >= '<' && params[0] <= '?') return std::nullopt;  // private
  unsigned p[2] = {0, 0};
  std::size_t n = 0;
  bool sub = false;  // inside a ':' sub-parameter, which is skipped
  for (char c : params) {
    if (c == ';') {
      if (++n >= 2) break;
      sub = false;
    } else if (c == ':') {
      sub = true;
    } else if (!sub && c >= '0' && c <= '9' && p[n] < 10000) {
      p[n] = p[n] * 10 + static_cast<unsigned>(c - '0');
    }
  }
  const std::uint8_t mods = modifiers(p[1]);
  if (final_byte == '~') return lookup(kTildeKeys, p[0], mods);
  if (final_byte == 'Z') return key(KeyCode::BackTab, mods);
  return letter_key(final_byte, mods);
}

// ESC [ ... final. Returns the bytes consumed, 0 while unfinished.
std::size_t csi(std::string_view s, std::size_t i, std::vector<Event>& out) {
  const std::size_t start = i + 2;
  std::size_t j = start;
  std::size_t params_end = std::string_view::npos;
  for (; j < s.size(); ++j) {
    const auto b = static_cast<unsigned char>(s[j]);
    if (b >= 0x30 && b <= 0x3F && params_end == std::string_view::npos) continue;
    if (b >= 0x20 && b <= 0x2F) {
      if (params_end == std::string_view::npos) params_end = j;
      continue;
    }
    if (b >= 0x40 && b <= 0x7E) {
      if (params_end == std::string_view::npos) params_end = j;
      const bool intermediates = params_end != j;
      if (auto k = csi_key(s.substr(start, params_end - start), intermediates, s[j])) emit(out, *k);
      return j + 1 - i;
    }
    return j - i;  // malformed: drop what came so far, decode this byte afresh
  }
  return 0;
}

// ESC O x, the application-mode forms of the cursor keys and F1-F4.
void ss3(char c, std::vector<Event>& out) {
  if (c == 'M') {
    emit(out, key(KeyCode::Enter));
  } else if (auto k = letter_key(c, 0)) {
    emit(out, *k);
  }
}

// OSC, DCS, APC, PM and SOS strings run to ST (ESC \) or BEL and mean nothing
// as keys. Returns the bytes consumed, 0 while unfinished.
std::size_t control_string(std::string_view s, std::size_t i) {
  for (std::size_t j = i + 2; j < s.size(); ++j) {
    if (s[j] == '\x07') return j + 1 - i;
    if (s[j] == kEsc) {
      if (j + 1 == s.size()) return 0;
      return s[j + 1] == '\\' ? j + 2 - i : j - i;
    }
  }
  return 0;
}

bool string_introducer(char c) {
  return c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X';
}

// Decodes one key or sequence at s[i]. Returns the bytes consumed, 0 when
// more bytes are needed to tell.
std::size_t decode_one(std::string_view s, std::size_t i, std::vector<Event>& out) {
  std::optional<Key> k;
  if (s[i] != kEsc) {
    const std::size_t n = plain(s, i, k);
    if (k) emit(out, *k);
    return n;
  }
  if (i + 1 == s.size()) return 0;
  const char c = s[i + 1];
  if (c == '[') return csi(s, i, out);
  if (c == 'O') {
    if (i + 2 == s.size()) return 0;
    ss3(s[i + 2], out);
    return 3;
  }
  if (string_introducer(c)) return control_string(s, i);
  if (c == kEsc) {
    emit(out, key(KeyCode::Esc));
    return 1;
  }
  const std::size_t n = plain(s, i + 1, k);
  if (n == 0) return 0;
  if (k) {
    k->mods |= kAlt;
    emit(out, *k);
  }
  return 1 + n;
}

}  // namespace

std::size_t Decoder::skip_paste(std::size_t pos) {
  const std::size_t end = held_.find(kPasteEnd, pos);
  if (end != std::string::npos) {
    pasting_ = false;
    return end + kPasteEnd.size();
  }
  // Keep only a tail that may be the start of the end marker.
  std::size_t keep = std::min(held_.size() - pos, kPasteEnd.size() - 1);
  while (keep > 0 &&
         kPasteEnd.substr(0, keep) != std::string_view(held_).substr(held_.size() - keep))
    --keep;
  return held_.size() - keep;
}

void Decoder::feed(std::string_view bytes, std::vector<Event>& out) {
  held_.append(bytes);
  std::size_t pos = 0;
  while (pos < held_.size()) {
    if (pasting_) {
      pos = skip_paste(pos);
      if (pasting_) break;
      continue;
    }
    if (held_.compare(pos, kPasteStart.size(), kPasteStart) == 0) {
      pasting_ = true;
      pos += kPasteStart.size();
      continue;
    }
    const std::size_t n = decode_one(held_, pos, out);
    if (n == 0) break;
    pos += n;
  }
  held_.erase(0, pos);
  if (held_.size() > kMaxHeld) held_.clear();
}

void Decoder::flush(std::vector<Event>& out) {
  if (pasting_) {
    pasting_ = false;  // the end marker was lost; held_ is at most a piece of it
  } else if (held_ == "\x1b") {
    emit(out, key(KeyCode::Esc));
  } else if (held_.size() == 2 && held_[0] == kEsc &&
             (held_[1] == '[' || held_[1] == 'O' || string_introducer(held_[1]))) {
    // Alt with a character that also starts a sequence: nothing followed.
    emit(out, key(KeyCode::Char, kAlt, static_cast<unsigned char>(held_[1])));
  }
  held_.clear();
}

namespace {

// Many keys, a line break among them, and not one key over and over.
bool is_paste(const std::vector<Event>& events) {
  const Key* first = nullptr;
  bool line_break = false;
  bool different = false;
  std::size_t keys = 0;
  for (const Event& e : events) {
    if (e.type != Event::Type::Key) continue;
    ++keys;
    if (e.key.code == KeyCode::Enter) line_break = true;
    if (first == nullptr)
      first = &e.key;
    else if (!(e.key == *first))
      different = true;
  }
  return keys >= BurstFilter::kPasteKeys && line_break && different;
}

std::size_t keys_in(const std::vector<Event>& events) {
  return static_cast<std::size_t>(std::count_if(
      events.begin(), events.end(), [](const Event& e) { return e.type == Event::Type::Key; }));
}

}  // namespace

void BurstFilter::feed(const std::vector<Event>& events, Clock::time_point now,
                       std::vector<Event>& out) {
  if (pending() && now >= until_) flush(now, out);
  if (dropping_) {
    until_ = now + kBurstGap;  // more of the paste
    return;
  }
  if (held_.empty() && keys_in(events) <= 1) {
    out.insert(out.end(), events.begin(), events.end());
    return;
  }
  held_.insert(held_.end(), events.begin(), events.end());
  until_ = now + kBurstGap;
  if (is_paste(held_)) {
    held_.clear();
    dropping_ = true;
  }
}

void BurstFilter::flush(Clock::time_point now, std::vector<Event>& out) {
  if (now < until_) return;
  dropping_ = false;
  out.insert(out.end(), held_.begin(), held_.end());
  held_.clear();
}

}  // namespace term
