// Loading a shared object at run time and finding its exported functions:
// the stand-in for the dynamic loading of extension modules. Only absolute
// paths of regular files load; a bare name is never searched in the system's
// library folders, and a FIFO or device is never opened. Every symbol is
// bound at load (a module with a missing dependency fails to load, it does
// not fail later in the middle of a request), and the module's symbols stay
// its own (they resolve nothing for other modules).
#pragma once

#include <memory>
#include <string>

namespace tellar {

class SharedLibrary {
public:
    // The loaded module, or null with the reason in error.
    static std::unique_ptr<SharedLibrary> Open(const std::string& path, std::string& error);
    ~SharedLibrary();  // unloads (the system unloads once nobody holds it)
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The address of an exported symbol, or null.
    void* Symbol(const char* name) const;
    const std::string& Path() const { return path_; }

private:
    SharedLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    void* handle_;
    std::string path_;
};

}  // namespace tellar
