#pragma once
// The two prompts of the bottom line, the commit message and the search
// text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panes.hpp"
#include "term/buffer.hpp"
#include "term/input.hpp"

namespace tui {

// What a key did to a prompt's text.
enum class Edit : std::uint8_t { Nothing, Changed, Enter, Esc };
// A key typed into `text`: a character is appended; Backspace removes the
// last character (one whole Unicode scalar value) when there is one; Enter
// and Esc are told to the caller; any other key does nothing. Modifiers are
// never looked at (Ctrl+C appends a c).
Edit edit(std::string& text, const term::Key& key);

// A prompt on the bottom line, `width` columns wide: its label (ASCII), then
// as much of the end of `text` as fits with the cursor behind it, and a
// dark-grey "…" where the text is cut on the left.
std::vector<term::Span> prompt_spans(std::string_view label, std::string_view text,
                                     std::size_t width);

// The commit prompt.
struct CommitPrompt {
  // Open while set: the message being typed.
  std::optional<std::string> text;
  // The message of the last commit that git refused, which the next c puts
  // back into the prompt; Esc in the prompt drops it.
  std::optional<std::string> refused;

  void open() {
    text = std::move(refused).value_or(std::string());
    refused.reset();
  }
};

// The search prompt and the search last confirmed.
struct SearchPrompt {
  // While the prompt is open: the text typed, the pane searched and where
  // the panes stood when the search began.
  struct Typing {
    std::string text;
    Pane pane = Pane::History;
    Spot from;
  };
  std::optional<Typing> typing;
  // The search last confirmed with Enter, which n and N look for.
  std::string found;

  // The text matched in the focused pane: the open prompt's, or the one
  // last confirmed.
  std::string_view pattern() const {
    return typing ? std::string_view(typing->text) : std::string_view(found);
  }
};

}  // namespace tui
