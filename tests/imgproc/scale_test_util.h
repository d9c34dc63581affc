#ifndef QUILEX_TESTS_IMGPROC_SCALE_TEST_UTIL_H
#define QUILEX_TESTS_IMGPROC_SCALE_TEST_UTIL_H
#include <cstdint>
#include <random>
#include <vector>

namespace scaletest {

/* Plane sizes for the vector-against-scalar tables: 1 x 1 up to odd sizes
 * that are no multiple of any lane count, with and without row padding. */
struct PlaneCase {
    int width;
    int height;
    int pad;
};

inline std::vector<PlaneCase> PlaneCases(int maxWidth = 140)
{
    static const int widths[] = {1, 2, 3, 4, 6, 7, 8, 9, 12, 15, 16, 17, 24, 31, 32, 33, 36, 40, 48, 63, 64, 65, 72,
                                 96, 100, 127, 128, 129, 136};
    static const int heights[] = {1, 2, 3, 4, 5, 6, 8, 9, 12, 16};
    std::vector<PlaneCase> cases;
    for (int w : widths) {
        if (w > maxWidth) {
            continue;
        }
        for (int h : heights) {
            cases.push_back({w, h, 0});
            cases.push_back({w, h, 7});
        }
    }
    return cases;
}

template <typename T>
std::vector<T> RandomPlane(size_t n, uint32_t seed, uint32_t maxValue)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> dist(0, maxValue);
    std::vector<T> v(n);
    for (auto& e : v) {
        e = static_cast<T>(dist(rng));
    }
    return v;
}

}  // namespace scaletest

#endif
