#ifndef QUILEX_HOST_DEVICE_TREE_H
#define QUILEX_HOST_DEVICE_TREE_H
/* The device tree a shot runs on. By default the library uses the tree named
 * by QUILEX_SYSROOT as it is. When the host program needs a data folder or
 * system properties of its own (stage dumps, a private exposure-consistency
 * record, the kernel profiler), it lays a tree of its own in a temporary
 * folder: every top-level entry of the QUILEX_SYSROOT tree linked, except
 * "/data/vendor/camera/", which is a link to the chosen data folder, and a
 * property file that repeats the tree's own and adds the program's switches.
 * QUILEX_SYSROOT and QUILEX_PROPERTY_FILE then name these for the library
 * (before QX_Init reads them). */
#include <string>
#include <vector>

class DeviceTree {
public:
    DeviceTree() = default;
    DeviceTree(const DeviceTree&) = delete;
    DeviceTree& operator=(const DeviceTree&) = delete;
    /* Removes the temporary tree (the data folder stays). */
    ~DeviceTree();

    /* Lays the tree with `dataDir` (created when missing, with the dump
     * folders "img/" and "img/output/") and the extra property lines
     * ("key=value"). Prints the reason of a failure. */
    bool Lay(const std::string& dataDir, const std::vector<std::string>& properties);

private:
    std::string root_;
    std::vector<std::string> made_; /* links and folders to remove, in order */
};

/* Converts every dump the library wrote under `dataDir` (the PPM images below "img/" and the
 * raw half buffers ".dat" in "img/output/") to a PNG in `pngDir` and removes the
 * original; returns the names of the PNGs. A raw buffer is read as rows of
 * W x H pixels (the sizes in its name, else the shot's), its channel count
 * from its size: one channel gives a grey PNG; three or more an RGB PNG of
 * the first three ("_rgb") and a grey PNG of each further one ("_c3" ...),
 * up to 8 (a larger count, such as a tone grid, stays raw). Values 0 to 1 become 0 to
 * 255. */
std::vector<std::string> ConvertDumps(const std::string& dataDir, const std::string& pngDir, int width, int height);

/* Creates a folder and its parents; false with a message on failure. */
bool MakeDirs(const std::string& path);

#endif
