#pragma once

#include <string>

// A shared library opened by its path for the functions it exports, the platform's way
// (dlopen, LoadLibraryW); each platform implements it in its own directory.
namespace QLSign {

class SharedLibrary {
  public:
    // Opens `path`; on failure Opened() is false and Failure() says why.
    explicit SharedLibrary(const std::string& path);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool Opened() const { return handle_ != nullptr; }
    const std::string& Failure() const { return failure_; }
    // The exported `name`; null when there is none.
    void* Find(const char* name) const;

  private:
    void* handle_ = nullptr;
    std::string failure_;
};

}  // namespace QLSign
