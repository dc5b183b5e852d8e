#include "platform/loader/runtime_library.h"

#include <dlfcn.h>

namespace platform {

RuntimeLibrary::RuntimeLibrary(const char* soname, const char* failure) : failure_(failure) {
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* text = ::dlerror();
    error_ = text ? text : "cannot load " + failure_;
    return;
  }
  complete_ = true;
}

void* RuntimeLibrary::symbol(const char* name) {
  if (!handle_) return nullptr;
  void* found = ::dlsym(handle_, name);
  if (!found && complete_) {
    complete_ = false;
    error_ = failure_ + " lacks " + name;
  }
  return found;
}

}  // namespace platform
