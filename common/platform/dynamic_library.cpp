/*
 * Owns one dlopen handle and is move-only. A move hands the handle over and leaves the source
 * empty, so each handle is passed to dlclose once.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <utility>

namespace tq::platform {

DynamicLibrary::~DynamicLibrary() { close(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    // Without this guard a self-move would close the handle it keeps.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

bool DynamicLibrary::open(const std::string& path_or_name, std::string* error) {
    close();
    // Clears any stale loader error, so the text read after a failure belongs to this call.
    dlerror();
    // RTLD_NOW resolves every symbol at load, so unresolved ones fail here. RTLD_LOCAL keeps the
    // library's symbols from resolving later loads.
    handle_ = dlopen(path_or_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* text = dlerror();
        if (error != nullptr) *error = text != nullptr ? text : "unknown dynamic loader error";
        return false;
    }
    path_ = path_or_name;
    return true;
}

void* DynamicLibrary::symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return dlsym(handle_, name);
}

void DynamicLibrary::close() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
    path_.clear();
}

}  // namespace tq::platform
