/*
 * Loads a DLL named by a UTF-8 path, holds it until destruction and looks up its exports; a failed
 * load is recorded in failure_, not thrown.
 */
#include "SharedLibrary.h"

#include <windows.h>

#include <stdexcept>

#include "Utf8.h"

namespace QLSign {

SharedLibrary::SharedLibrary(const std::string& path) {
    std::wstring wide;
    try {
        wide = Quellon::Text::Utf8ToWide(path);
    } catch (const std::invalid_argument&) {
        failure_ = "the path is not UTF-8";
        return;
    }
    // Given an absolute path, the loader starts its search for the DLL's own dependencies in that
    // DLL's folder.
    handle_ = ::LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (handle_ == nullptr) failure_ = "system error " + std::to_string(::GetLastError());
}

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* SharedLibrary::Find(const char* name) const {
    return handle_ != nullptr
               ? reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name))
               : nullptr;
}

}  // namespace QLSign
