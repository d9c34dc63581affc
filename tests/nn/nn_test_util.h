#ifndef QUILEX_TESTS_NN_NN_TEST_UTIL_H
#define QUILEX_TESTS_NN_NN_TEST_UTIL_H
/* Shared helpers of the inference tests. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "hilog/log_capture.h"
#include "nnx/nnx.h"
#include "nnx/nnx_test.h"
#include "quilex/device_path.h"
#include "quilex/nn/tone_net.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/platform_info.h"

namespace nntest {

/* Directory of the sample models (a device path). */
inline const char* kModelDir = "/chip_prod/etc/camera/cnnmodel/MORVA_V2/";
inline const char* kSuffix = "nnx";

/* The zero network's shapes on a handle: a 1 x 256 x 256 guide in, a curve of
 * 4 x 1 x 1 out. */
inline void ZeroNetShapes(QuilexHandel& h)
{
    h.inCh1 = 1;
    h.inHeight1 = 256;
    h.inWidth1 = 256;
    h.outCh = 4;
    h.outHeight = 1;
    h.outWidth = 1;
}

/* The messages of a capture without their "file, function, line, " prefix. */
inline std::vector<std::string> Messages(const hilog_test::Capture& capture)
{
    std::vector<std::string> out;
    for (const std::string& t : capture.Texts()) {
        size_t p = 0;
        for (int i = 0; i < 3 && p != std::string::npos; ++i) {
            p = t.find(", ", p);
            if (p != std::string::npos) {
                p += 2;
            }
        }
        out.push_back(p == std::string::npos ? t : t.substr(p));
    }
    return out;
}

/* True when the capture holds a message (prefix stripped) equal to text. */
inline bool HasMessage(const hilog_test::Capture& capture, const std::string& text)
{
    for (const std::string& m : Messages(capture)) {
        if (m == text) {
            return true;
        }
    }
    return false;
}

/* True when the messages contain, in this order (others may lie between),
 * messages starting with each of the given texts. */
inline bool InOrder(const std::vector<std::string>& messages, const std::vector<std::string>& prefixes)
{
    size_t next = 0;
    for (const std::string& m : messages) {
        if (next < prefixes.size() && m.rfind(prefixes[next], 0) == 0) {
            ++next;
        }
    }
    return next == prefixes.size();
}

/* Error-level messages (prefix stripped), in order. */
inline std::vector<std::string> Errors(const hilog_test::Capture& capture)
{
    std::vector<std::string> out;
    std::vector<hilog_test::Record> records = capture.Records();
    std::vector<std::string> texts = Messages(capture);
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].level == 6) {
            out.push_back(texts[i]);
        }
    }
    return out;
}

/* Model directory of the test's own models: a device path whose files live
 * under the sysroot. */
class ModelDir {
public:
    ModelDir()
    {
        std::string root = QRX::DevicePath("/tmp");
        (void)::mkdir(root.c_str(), 0755);
        std::string tmpl = root + "/nn_tests_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        const char* made = ::mkdtemp(buf.data());
        host_ = made != nullptr ? made : root;
        device_ = "/tmp/" + host_.substr(host_.rfind('/') + 1) + "/";
    }
    ~ModelDir()
    {
        for (const std::string& f : files_) {
            (void)::unlink(f.c_str());
        }
        (void)::rmdir(host_.c_str());
    }
    /* Writes <name>.<suffix> and returns its host path. */
    std::string Write(const std::string& name, const std::string& text, const std::string& suffix = "nnx")
    {
        std::string path = host_ + "/" + name + "." + suffix;
        std::ofstream(path) << text;
        files_.push_back(path);
        return path;
    }
    const char* Device() const { return device_.c_str(); }
    const std::string& Host() const { return host_; }

private:
    std::string host_;
    std::string device_;
    std::vector<std::string> files_;
};

/* Reads a value of type T at a byte offset of a record. */
template <class T>
T At(const std::vector<uint8_t>& bytes, size_t offset)
{
    T v{};
    if (offset + sizeof(T) <= bytes.size()) {
        std::memcpy(&v, bytes.data() + offset, sizeof(T));
    }
    return v;
}

/* Every byte of the record outside the listed [offset, offset + size) ranges is zero. */
inline bool ZeroOutside(const std::vector<uint8_t>& bytes, std::vector<std::pair<size_t, size_t>> used)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        bool inUse = false;
        for (const auto& r : used) {
            inUse = inUse || (i >= r.first && i < r.first + r.second);
        }
        if (!inUse && bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

/* Test fixture base: host allocator, every log level, a clean NN call log. */
class NnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMemAllocator(CameraHostAllocator());
        CameraHostClearFaults();
        QRX::Logger::SetLevel(31);
        nnx_test::Reset();
        CameraHostGetStats(&startStats_);
    }
    void TearDown() override
    {
        CameraHostStats now{};
        CameraHostGetStats(&now);
        EXPECT_EQ(now.liveBuffers, startStats_.liveBuffers) << "every host buffer is given back";
        CameraHostClearFaults();
    }
    CameraHostStats startStats_{};
};

/* Fixture of the engine tests: platform 0 around each test, and every manager
 * and tensor of the stand-in runtime released at its end. */
class EngineTest : public NnTest {
protected:
    void SetUp() override
    {
        NnTest::SetUp();
        SetPlatformType(0);
    }
    void TearDown() override
    {
        SetPlatformType(0);
        EXPECT_EQ(nnx_test::LiveManagers(), 0);
        EXPECT_EQ(nnx_test::LiveTensors(), 0);
        NnTest::TearDown();
    }
};

}  // namespace nntest
#endif
