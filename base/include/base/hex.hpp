#pragma once
// Hexadecimal digits to bytes and back.

#include <cstdint>
#include <span>
#include <string_view>

namespace seltra::base::hex {

// Fills `out` from exactly 2 * out.size() hexadecimal digits of either case.
// False, with `out` unspecified, for any other length or a non-digit.
bool decode(std::string_view digits, std::span<std::uint8_t> out);

// Writes 2 * bytes.size() lower-case digits to `out`.
void encode(std::span<const std::uint8_t> bytes, char* out);

}  // namespace seltra::base::hex
