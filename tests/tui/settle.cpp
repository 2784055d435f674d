/*
 * Each round runs asked work, takes in results and drains History loading before it tests for idle
 * or waits.
 */
#include "settle.hpp"

#include <poll.h>

#include <vector>

namespace tuitest {

void settle(tui::Tui& t) {
  std::vector<pollfd> fds;
  for (;;) {
    t.run_asked();
    t.take_in(t.session.advance());
    while (t.session.loading()) t.load_slice();
    if (t.session.idle()) return;
    fds.clear();
    const int timeout = t.session.watch(fds);
    // A timeout of 0 skips the wait: the next round starts at once.
    if (timeout != 0) ::poll(fds.data(), fds.size(), timeout);
  }
}

tui::Tui::After press(tui::Tui& t, const term::Key& key) {
  const tui::Tui::After after = t.handle_key(key);
  // Runs even when the key gave Quit or Suspend.
  settle(t);
  return after;
}

}  // namespace tuitest
