#pragma once
// The front end's eight RGB colours, each defined once here. The graph
// palette is all of them in order; the panes use them by role.

#include <array>

#include "term/style.hpp"

namespace tui::colour {

// Focused border, hunk headers, "\" marker lines; graph palette entry 0.
inline constexpr term::Color kBlue = term::Color::rgb(92, 157, 255);
// Staged rows and entries, added lines; entry 1.
inline constexpr term::Color kGreen = term::Color::rgb(109, 212, 126);
// Unstaged rows and entries; entry 2.
inline constexpr term::Color kOrange = term::Color::rgb(255, 166, 87);
// Entry 3.
inline constexpr term::Color kPurple = term::Color::rgb(212, 126, 255);
// The prompt's label, a commit's file headers; entry 4.
inline constexpr term::Color kYellow = term::Color::rgb(255, 209, 84);
// Entry 5.
inline constexpr term::Color kTeal = term::Color::rgb(79, 214, 210);
// Removed lines; entry 6.
inline constexpr term::Color kPink = term::Color::rgb(255, 126, 154);
// Entry 7.
inline constexpr term::Color kSlate = term::Color::rgb(158, 167, 179);

// Lane i of the graph is drawn in kPalette[i % 8].
inline constexpr std::array<term::Color, 8> kPalette = {kBlue,   kGreen, kOrange, kPurple,
                                                        kYellow, kTeal,  kPink,   kSlate};

// The panes' colours by role.
inline constexpr term::Color kStaged = kGreen;
inline constexpr term::Color kUnstaged = kOrange;
inline constexpr term::Color kAdded = kGreen;
inline constexpr term::Color kRemoved = kPink;
inline constexpr term::Color kHunkHeader = kBlue;
inline constexpr term::Color kCommitFile = kYellow;
inline constexpr term::Color kFocused = kBlue;
inline constexpr term::Color kPromptLabel = kYellow;

}  // namespace tui::colour
