/*
 * Wraps dlopen and dlsym behind an object that owns its handle and closes it through Closer. Init
 * must succeed before symbols can be found; the free helper also counts the resolved symbols and
 * collects the names that failed.
 */
#include "quilex/runtime/dynamic_library.h"

#include <dlfcn.h>

#include <new>

#include "quilex/device_path.h"
#include "quilex/runtime/logger.h"

namespace QRX {
void UnixDynamicLibrary::Closer::operator()(void* handle) const
{
    if (handle != nullptr) {
        dlclose(handle);
    }
}

bool UnixDynamicLibrary::Init(const std::string& folder, const std::string& fileName)
{
    // Without a folder the bare file name is kept, which leaves the search to the dynamic loader.
    std::string path = folder.empty() ? fileName : folder + "/" + fileName;
    void* handle = dlopen(DevicePath(path).c_str(), RTLD_LAZY);
    // Storing the result before the test means that a failed Init also drops a handle opened
    // earlier.
    handle_.reset(handle);
    if (handle == nullptr) {
        Logger::E("QUILEX_AP", "failed to open library: %s", path.c_str());
        return false;
    }
    return true;
}

void* UnixDynamicLibrary::GetSymbolAddress(const std::string& name)
{
    if (!handle_) {
        return nullptr;
    }
    return dlsym(handle_.get(), name.c_str());
}

DynamicLibrary* DynamicLibraryCreate()
{
    return new (std::nothrow) UnixDynamicLibrary();
}

void* DynamicLibraryGetSymbolAddress(DynamicLibrary* library, const std::string& name,
                                     std::vector<std::string>& failedNames, uint64_t& resolvedCount)
{
    // A null library is treated like a missing symbol, so its name is recorded too.
    void* address = (library != nullptr) ? library->GetSymbolAddress(name) : nullptr;
    if (address != nullptr) {
        ++resolvedCount;
    } else {
        failedNames.push_back(name);
        Logger::E("QUILEX_AP", "failed to load symbol: %s", name.c_str());
    }
    return address;
}

}  // namespace QRX
