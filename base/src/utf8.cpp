#include "base/utf8.hpp"

namespace seltra::base::utf8 {
namespace {

constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";

bool is_continuation(char c) {
  return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80;
}

}  // namespace

Step decode(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) return {Step::Kind::Ok, b0, 1};

  std::size_t need;                   // continuation bytes after the lead byte
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the first of them
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {Step::Kind::Invalid, kReplacement, 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {Step::Kind::Truncated, kReplacement, k};
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    const bool fits = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!fits) return {Step::Kind::Invalid, kReplacement, k};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {Step::Kind::Ok, cp, need + 1};
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string decode_lossy(std::string_view s) {
  std::size_t i = 0;
  // Fast path: most repository text is ASCII or valid UTF-8.
  while (i < s.size() && static_cast<std::uint8_t>(s[i]) < 0x80) ++i;
  if (i == s.size()) return std::string(s);
  // Room for the text as it is: valid UTF-8 (most of it) needs no more,
  // and a short text stays in the string itself rather than on the heap.
  std::string out;
  out.reserve(s.size());
  out.append(s.substr(0, i));
  while (i < s.size()) {
    const Step step = decode(s, i);
    if (step.kind == Step::Kind::Ok)
      out.append(s.substr(i, step.len));
    else
      out.append(kReplacementBytes);
    i += step.len;
  }
  return out;
}

bool is_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<std::uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Step step = decode(s, i);
    if (step.kind != Step::Kind::Ok) return false;
    i += step.len;
  }
  return true;
}

std::size_t last_start(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t i = s.size() - 1;
  while (i > 0 && is_continuation(s[i])) --i;
  return i;
}

}  // namespace seltra::base::utf8
