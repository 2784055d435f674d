#pragma once
// The front end's colours by role.

#include "term/style.hpp"

namespace tui::colour {

inline constexpr term::Color kBlue =
    term::Color::rgb(92, 157, 255);  // focused border, hunk headers
inline constexpr term::Color kGreen = term::Color::rgb(109, 212, 126);  // staged, added lines
inline constexpr term::Color kOrange = term::Color::rgb(255, 166, 87);  // unstaged
inline constexpr term::Color kYellow =
    term::Color::rgb(255, 209, 84);                                    // prompt label, commit files
inline constexpr term::Color kPink = term::Color::rgb(255, 126, 154);  // removed lines

}  // namespace tui::colour
