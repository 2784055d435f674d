#pragma once
// The repository's named references.

#include <optional>
#include <string>
#include <vector>

namespace seltra::branches {

struct Branches {
  std::vector<std::string> local;   // refs/heads/*, short names, sorted by bytes
  std::vector<std::string> remote;  // refs/remotes/*
  std::vector<std::string> tags;    // refs/tags/*
  std::optional<std::string> current;
};

}  // namespace seltra::branches
