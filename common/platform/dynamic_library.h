// Run-time loading of shared libraries: the stand-in for the Windows module
// functions (load by full path or by name, resolve an export, free).
#pragma once

#include <string>

namespace tq::platform {

// Owns one handle returned by dlopen; closes it on destruction.
class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads a library by path (a name with '/') or by name through the default
    // search. On failure returns false and leaves the dlerror() text in *error.
    bool open(const std::string& path_or_name, std::string* error);

    // Resolves an export; null when the library lacks it.
    void* symbol(const char* name) const;

    template <typename Fn>
    bool bind(const char* name, Fn*& out) const {
        out = reinterpret_cast<Fn*>(symbol(name));
        return out != nullptr;
    }

    void close();
    bool is_open() const { return handle_ != nullptr; }
    const std::string& path() const { return path_; }

private:
    void* handle_ = nullptr;
    std::string path_;
};

}  // namespace tq::platform
