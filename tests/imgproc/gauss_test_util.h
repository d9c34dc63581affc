#ifndef QUILEX_TESTS_IMGPROC_GAUSS_TEST_UTIL_H
#define QUILEX_TESTS_IMGPROC_GAUSS_TEST_UTIL_H
/* Shared helpers of the Gaussian-family tests: the host allocator, seeded
 * planes with padded rows, and an OpenCV reference of the twice-rounded
 * separable blur. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "camerahost/camera_host_mem.h"
#include "quilex/runtime/memory.h"
#include "support/allocator_fixture.h"

namespace gauss_test {

/* The camera host's allocator, installed for every test, with a check that
 * no image buffer is left behind. */
class AllocatorFixture : public quilex::test::AllocatorTest {};

/* A plane of height rows of stride elements, random in [0, maxValue]. */
template <typename T>
std::vector<T> RandomPlane(int stride, int height, uint32_t seed, uint32_t maxValue)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> dist(0, maxValue);
    std::vector<T> v(static_cast<size_t>(stride) * static_cast<size_t>(height));
    for (auto& e : v) {
        e = static_cast<T>(dist(rng));
    }
    return v;
}

inline std::vector<float> RandomFloatPlane(int stride, int height, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
    std::vector<float> v(static_cast<size_t>(stride) * static_cast<size_t>(height));
    for (auto& e : v) {
        e = dist(rng);
    }
    return v;
}

/* One pass of an integer kernel (weights k / 256) along x or y with OpenCV,
 * mirrored borders without edge repetition, rounded half up. All sums are
 * exact in single precision, so the result is exact. */
inline cv::Mat RefPass(const cv::Mat& in8, const std::vector<uint16_t>& k, bool horizontal)
{
    cv::Mat f;
    in8.convertTo(f, CV_32F);
    cv::Mat kern(1, static_cast<int>(k.size()), CV_32F);
    for (size_t i = 0; i < k.size(); ++i) {
        kern.at<float>(0, static_cast<int>(i)) = static_cast<float>(k[i]) / 256.0f;
    }
    cv::Mat one = cv::Mat::ones(1, 1, CV_32F);
    cv::Mat out;
    if (horizontal) {
        cv::sepFilter2D(f, out, CV_32F, kern, one, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
    } else {
        cv::sepFilter2D(f, out, CV_32F, one, kern, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
    }
    cv::Mat r(in8.rows, in8.cols, CV_8U);
    for (int y = 0; y < in8.rows; ++y) {
        for (int x = 0; x < in8.cols; ++x) {
            r.at<uint8_t>(y, x) = static_cast<uint8_t>(std::floor(out.at<float>(y, x) + 0.5f));
        }
    }
    return r;
}

/* The separable blur with kernel k (full length), rounded after each pass. */
inline cv::Mat RefSeparable(const cv::Mat& in8, const std::vector<uint16_t>& k)
{
    return RefPass(RefPass(in8, k, true), k, false);
}

inline cv::Mat Wrap(std::vector<uint8_t>& v, int width, int height, int stride)
{
    return cv::Mat(height, width, CV_8U, v.data(), static_cast<size_t>(stride));
}

inline int MaxAbsDiff(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat d;
    cv::absdiff(a, b, d);
    double mx = 0;
    cv::minMaxLoc(d, nullptr, &mx);
    return static_cast<int>(mx);
}

} // namespace gauss_test

#endif
