#ifndef QUILEX_RUNTIME_DYNAMIC_LIBRARY_H
#define QUILEX_RUNTIME_DYNAMIC_LIBRARY_H
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace QRX {
/* A shared library opened at run time. */
class DynamicLibrary {
public:
    virtual ~DynamicLibrary() = default;
    /* Opens folder + "/" + fileName (fileName alone when folder is empty). */
    virtual bool Init(const std::string& folder, const std::string& fileName) = 0;
    virtual void* GetSymbolAddress(const std::string& name) = 0;
};

/* DynamicLibrary over dlopen/dlsym; the handle is closed with the object. */
class UnixDynamicLibrary : public DynamicLibrary {
public:
    UnixDynamicLibrary() = default;
    ~UnixDynamicLibrary() override = default;
    UnixDynamicLibrary(const UnixDynamicLibrary&) = delete;
    UnixDynamicLibrary& operator=(const UnixDynamicLibrary&) = delete;

    bool Init(const std::string& folder, const std::string& fileName) override;
    void* GetSymbolAddress(const std::string& name) override;

private:
    struct Closer {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, Closer> handle_;
};

/* A new UnixDynamicLibrary owned by the caller; null when memory runs out. */
DynamicLibrary* DynamicLibraryCreate();

/* The library's address for name; a found name adds one to resolvedCount, a
 * missing one is appended to failedNames and logged. */
void* DynamicLibraryGetSymbolAddress(DynamicLibrary* library, const std::string& name,
                                     std::vector<std::string>& failedNames, uint64_t& resolvedCount);
}  // namespace QRX
#endif
