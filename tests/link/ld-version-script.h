// The version-script reader of qel-ld: version nodes with their global and
// local patterns and dependencies, as the link's version tree.
#pragma once

#include <deque>
#include <string>

#include "objfile/qel-link-generic.h"

// The nodes of every script read, in their order, and the storage they
// point into.
class ld_version_script {
 public:
  // Reads one script's text (`file` names it in messages); false after a
  // "qel-ld: ..." report.
  bool parse(const std::string &text, const std::string &file);
  // The head of the node list (NULL when no script was read).
  qel_version_node *nodes() { return head_; }

 private:
  qel_version_node *add_node(const std::string &name, const std::string &file);
  qel_version_pattern *add_pattern(const std::string &text, bool literal);
  const char *keep(const std::string &text);

  std::deque<qel_version_node> nodes_;
  std::deque<qel_version_pattern> patterns_;
  std::deque<qel_version_dependency> deps_;
  std::deque<std::string> strings_;
  qel_version_node *head_ = nullptr;
  uint32_t named_ = 0;  // nodes with a name so far
};
