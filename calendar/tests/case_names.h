#pragma once
// Short, plain names for table-driven cases, so that test names stay readable.

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

namespace calendar_test {

inline void printCase(const std::string& text, std::ostream* os) {
  std::string name;
  for (char c : text.substr(0, 48)) {
    name += (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? c : '_';
  }
  // A short hash keeps names of cases with the same beginning apart.
  char tag[16];
  std::snprintf(tag, sizeof tag, "_%06zx", std::hash<std::string>()(text) & 0xFFFFFF);
  *os << name << tag;
}

}  // namespace calendar_test
