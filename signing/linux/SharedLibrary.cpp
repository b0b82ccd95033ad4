/*
 * Keeps a shared library loaded for the object's lifetime, so pointers from Find must not outlive
 * it.
 */
#include "SharedLibrary.h"

#include <dlfcn.h>

namespace QLSign {

SharedLibrary::SharedLibrary(const std::string& path)
    : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
        // dlerror clears its message when read, so it is called only once.
        const char* reason = ::dlerror();
        failure_ = reason != nullptr ? reason : "unknown reason";
    }
}

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

void* SharedLibrary::Find(const char* name) const {
    return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace QLSign
