#pragma once
// The references window (B) and the stash window (z): what they list and
// how a line is drawn. What their keys do is the Tui's (tui.cpp).

#include <memory>
#include <vector>

#include "seltra/branches.hpp"
#include "seltra/stash.hpp"
#include "window.hpp"

namespace tui {

using Refs = std::vector<seltra::branches::Ref>;

// One line per reference, in their order: local branches (the checked-out
// one marked "*", the upstream and how far apart after the id), then
// remote-tracking branches, then tags, each with its commit's short id and
// subject, the name in its kind's colour. The filter matches the names.
Window refs_window(const std::shared_ptr<Refs>& refs);

// One line per stash entry: "stash@{N}: {message}" and the stash commit's
// short id. The filter matches the whole line.
Window stash_window(const std::shared_ptr<std::vector<seltra::stash::Entry>>& entries);

}  // namespace tui
