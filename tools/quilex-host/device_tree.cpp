/*
 * Builds a temporary device tree out of links and a property file, points the environment at it,
 * and later turns the dumps found in the data folder into PNGs. Every path made in the temporary
 * tree is recorded parent first, and the destructor walks that record backwards, so the object has
 * to outlive the library's use of the tree. The environment changes only once the whole tree
 * stands. Conversion is separate: it needs just the data folder, and takes image sizes from PPM
 * headers, from file names or from the caller.
 */
#include "device_tree.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "png_io.h"
#include "quilex/half.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMaxRawChannels = 8;

std::string BaseRoot()
{
    const char* env = std::getenv("QUILEX_SYSROOT");
    std::string r = env != nullptr ? env : "";
    // Trailing slashes go so that paths can be appended, but a lone "/" is kept. An unset variable
    // gives an empty string, which `Lay` refuses.
    while (r.size() > 1 && r.back() == '/') {
        r.pop_back();
    }
    return r;
}

bool ReadAll(const fs::path& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

/* A binary PPM ("P6", maximum 255) as 8-bit RGB. */
bool ReadPpm(const std::string& text, std::vector<uint8_t>& rgb, int& width, int& height)
{
    std::istringstream in(text);
    std::string magic;
    int maxValue = 0;
    if (!(in >> magic >> width >> height >> maxValue) || magic != "P6" || maxValue != 255 || width <= 0 ||
        height <= 0) {
        return false;
    }
    // Exactly one byte is skipped, because the first pixel bytes may themselves look like white
    // space.
    const size_t offset = static_cast<size_t>(in.tellg()) + 1; /* one white-space byte after the header */
    const size_t bytes = static_cast<size_t>(width) * height * 3;
    // Extra bytes after the pixels are accepted and ignored; a short file is refused before the
    // copy below could run past its end.
    if (text.size() < offset + bytes) {
        return false;
    }
    rgb.assign(text.begin() + static_cast<std::ptrdiff_t>(offset),
               text.begin() + static_cast<std::ptrdiff_t>(offset + bytes));
    return true;
}

/* The "<W>x<H>" right before ".dat" in a dump name, if any. */
bool SizeInName(const std::string& name, int& width, int& height)
{
    // The name must end in ".dat", as `ConvertDumps` ensures; a name under four characters would
    // wrap this subtraction. The scan runs backwards: "a_128x96.dat" yields 96 first, then the
    // "x", then 128.
    const size_t end = name.size() - 4; /* before ".dat" */
    size_t x = end;
    while (x > 0 && std::isdigit(static_cast<unsigned char>(name[x - 1])) != 0) {
        --x;
    }
    if (x == end || x < 2 || name[x - 1] != 'x') {
        return false;
    }
    size_t w = x - 1;
    while (w > 0 && std::isdigit(static_cast<unsigned char>(name[w - 1])) != 0) {
        --w;
    }
    if (w == x - 1) {
        return false;
    }
    width = std::atoi(name.substr(w, x - 1 - w).c_str());
    height = std::atoi(name.substr(x, end - x).c_str());
    return width > 0 && height > 0;
}

/* A raw half buffer as PNGs of its channels; returns the PNG names. */
std::vector<std::string> ConvertRaw(const std::string& text, const fs::path& stem, int width, int height)
{
    const size_t pixels = static_cast<size_t>(width) * height;
    // The size must be a whole number of channels at two bytes a value. A 4 x 2 image takes 16
    // bytes per channel, so 48 bytes mean 3 channels and 40 bytes are refused.
    if (pixels == 0 || text.size() % (2 * pixels) != 0) {
        return {};
    }
    const int channels = static_cast<int>(text.size() / (2 * pixels));
    if (channels < 1 || channels > kMaxRawChannels) {
        return {};
    }
    std::vector<half> values(pixels * channels);
    std::memcpy(values.data(), text.data(), text.size());
    std::vector<std::string> written;
    /* Grey for one channel; the first three as RGB, every further one grey. */
    const int rgbChannels = channels >= 3 ? 3 : 0;
    // Two channels do not make a colour picture: they skip this block and come out as the grey
    // files "_c0" and "_c1".
    if (rgbChannels == 3) {
        std::vector<uint8_t> out(pixels * 3);
        for (size_t i = 0; i < pixels; ++i) {
            for (int c = 0; c < 3; ++c) {
                // The channels are interleaved, so the values of one pixel lie side by side.
                out[i * 3 + c] = ToByte(static_cast<double>(values[i * channels + c]));
            }
        }
        const std::string name = stem.string() + (channels == 3 ? ".png" : "_rgb.png");
        if (WritePng(name, out, width, height, 3)) {
            written.push_back(name);
        }
    }
    for (int c = rgbChannels; c < channels; ++c) {
        std::vector<uint8_t> out(pixels);
        for (size_t i = 0; i < pixels; ++i) {
            out[i] = ToByte(static_cast<double>(values[i * channels + c]));
        }
        const std::string name = stem.string() + (channels == 1 ? std::string() : "_c" + std::to_string(c)) + ".png";
        if (WritePng(name, out, width, height, 1)) {
            written.push_back(name);
        }
    }
    return written;
}

}  // namespace

bool MakeDirs(const std::string& path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        std::fprintf(stderr, "quilex-host: cannot create the folder %s: %s\n", path.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

DeviceTree::~DeviceTree()
{
    std::error_code ec;
    // Going backwards empties each folder before its own turn, which matters because fs::remove
    // deletes only empty folders. On a link it removes the link and not its target, so the base
    // tree and the data folder survive. Errors are ignored, as a destructor can do little about
    // them.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        fs::remove(*it, ec);
    }
}

bool DeviceTree::Lay(const std::string& dataDir, const std::vector<std::string>& properties)
{
    const std::string base = BaseRoot();
    if (base.empty() || !fs::is_directory(base)) {
        std::fprintf(stderr, "quilex-host: --data, --dump and --kernels need QUILEX_SYSROOT (the device tree)\n");
        return false;
    }
    if (!MakeDirs(dataDir + "/img/output")) {
        return false;
    }
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/quilex-host.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::fprintf(stderr, "quilex-host: cannot create a temporary folder: %s\n", std::strerror(errno));
        return false;
    }
    root_ = pattern;
    // Recording the folder at once lets the destructor clean up even when a later step fails.
    made_.push_back(root_);
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(base, ec)) {
        const std::string name = e.path().filename().string();
        // "data" is built from real folders below. Were it linked like the rest, the camera link
        // would be created inside the base tree itself.
        if (name == "data") {
            continue;
        }
        const fs::path link = fs::path(root_) / name;
        // The target is made absolute because a relative link is resolved from the folder that
        // holds it, here the temporary one.
        fs::create_directory_symlink(fs::absolute(e.path()), link, ec);
        if (ec) {
            break;
        }
        made_.push_back(link.string());
    }
    const fs::path vendor = fs::path(root_) / "data" / "vendor";
    if (!ec) {
        fs::create_directories(vendor, ec);
        // Parents are recorded before their children, the order the destructor relies on.
        made_.push_back((fs::path(root_) / "data").string());
        made_.push_back(vendor.string());
    }
    if (!ec) {
        fs::create_directory_symlink(fs::absolute(dataDir), vendor / "camera", ec);
        made_.push_back((vendor / "camera").string());
    }
    if (ec) {
        std::fprintf(stderr, "quilex-host: cannot lay the device tree in %s: %s\n", root_.c_str(),
                     ec.message().c_str());
        return false;
    }

    // A property file already named in the environment takes precedence over the one in the base
    // tree; an empty name counts as unset.
    const char* ownFile = std::getenv("QUILEX_PROPERTY_FILE");
    const std::string baseProperties =
        ownFile != nullptr && ownFile[0] != '\0' ? ownFile : base + "/vendor/etc/ips_properties.conf";
    std::string text;
    (void)ReadAll(baseProperties, text);
    // Without this line end the text added next would run into the last property of a file that
    // does not end in one.
    if (!text.empty() && text.back() != '\n') {
        text.push_back('\n');
    }
    text += "# added by quilex-host\n";
    for (const std::string& p : properties) {
        text += p + "\n";
    }
    const std::string propertyFile = root_ + "/properties.conf";
    std::ofstream out(propertyFile);
    out << text;
    out.close();
    // The stream is tested after closing, since buffered text may fail to reach the disk only
    // then.
    if (!out) {
        std::fprintf(stderr, "quilex-host: cannot write %s\n", propertyFile.c_str());
        return false;
    }
    made_.push_back(propertyFile);
    // These come last, so a failed call leaves the environment as it was.
    setenv("QUILEX_SYSROOT", root_.c_str(), 1);
    setenv("QUILEX_PROPERTY_FILE", propertyFile.c_str(), 1);
    return true;
}

std::vector<std::string> ConvertDumps(const std::string& dataDir, const std::string& pngDir, int width, int height)
{
    std::vector<std::string> written;
    const fs::path img = fs::path(dataDir) / "img";
    std::error_code ec;
    std::vector<fs::path> files;
    // The paths are collected first because files are deleted later, and changing a folder during
    // its traversal may disturb the iterator. If the folder cannot be opened, the loop has no
    // turns.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(img, ec)) {
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".ppm" || ext == ".dat")) {
            files.push_back(e.path());
        }
    }
    // Directory order is unspecified; sorting makes the order of the returned names repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::string text;
        if (!ReadAll(file, text)) {
            continue;
        }
        const fs::path stem = fs::path(pngDir) / file.stem();
        std::vector<std::string> names;
        if (file.extension() == ".ppm") {
            std::vector<uint8_t> rgb;
            int w = 0;
            int h = 0;
            if (ReadPpm(text, rgb, w, h) && WritePng(stem.string() + ".png", rgb, w, h, 3)) {
                names.push_back(stem.string() + ".png");
            }
        } else {
            int w = width;
            int h = height;
            // A failed parse may already have overwritten both sizes, as "0x0" does, so the
            // caller's values are put back.
            if (!SizeInName(file.filename().string(), w, h)) {
                w = width;
                h = height;
            }
            names = ConvertRaw(text, stem, w, h);
        }
        // A file that yielded no PNG stays where it is, so its data is not lost.
        if (!names.empty()) {
            fs::remove(file, ec);
            written.insert(written.end(), names.begin(), names.end());
        }
    }
    return written;
}
