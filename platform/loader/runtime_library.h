#pragma once

// A shared library loaded at run time with every function this side needs, or not at all, so
// that a program neither links it nor fails to start where it is missing.

#include <string>
#include <type_traits>

namespace platform {

class RuntimeLibrary {
 public:
  // Opens `soname` with local binding: nothing of the library's dependencies leaks into the
  // program's names. A failure is kept in `error()`.
  RuntimeLibrary(const char* soname, const char* failure);
  RuntimeLibrary(const RuntimeLibrary&) = delete;
  RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;

  // Points `slot` at the library's function `name`; one that is missing fails the whole load.
  template <typename Function>
  void bind(Function& slot, const char* name) {
    static_assert(std::is_pointer_v<Function>);
    slot = reinterpret_cast<Function>(symbol(name));
  }

  // Whether the library opened and every bound function was found.
  bool complete() const { return complete_; }
  // The loader's text, or `failure` " lacks " and the first missing function.
  const std::string& error() const { return error_; }

 private:
  void* symbol(const char* name);

  // Never closed, even when a function is missing: unloading a library that has run its
  // constructors is not safe, and the process lives on without it.
  void* handle_ = nullptr;
  bool complete_ = false;
  std::string failure_;
  std::string error_;
};

}  // namespace platform
