#ifndef NNX_MODEL_H
#define NNX_MODEL_H
/* Model files of the stand-in runtime (format: MODEL_FORMAT.md). */
#include <cstdint>
#include <string>
#include <vector>

namespace nnx {

struct Shape {
    int c = 0;
    int h = 0;
    int w = 0;
    bool operator==(const Shape& o) const { return c == o.c && h == o.h && w == o.w; }
};

/* A view of one tensor's data. */
struct TensorView {
    Shape shape;
    int dataType = 0;   /* 0 half, 1 float */
    uint32_t layout = 0; /* 0 planar (NCHW), 1 interleaved (NHWC) */
    void* data = nullptr;

    size_t Index(int ch, int y, int x) const
    {
        if (layout == 1) {
            return (static_cast<size_t>(y) * shape.w + x) * shape.c + ch;
        }
        return (static_cast<size_t>(ch) * shape.h + y) * shape.w + x;
    }
    double Get(int ch, int y, int x) const;
    void Set(int ch, int y, int x, double v) const;
};

enum class Compute { Constant, AffineGrid, ExposureGainGrid, BlockMean };

struct Model {
    Compute compute = Compute::Constant;
    std::vector<Shape> inputs;                   /* channels: the first of the choices */
    std::vector<std::vector<int>> inputChannels; /* the channel counts each input accepts */
    Shape output;
    int gridChannels = 0;            /* affine_grid, exposure_gain_grid */
    int gridDepth = 0;
    std::vector<double> values;      /* constant: one per output channel; affine_grid: G coefficients */
    double target = 0.0;             /* exposure_gain_grid */
    double gainMin = 0.0;
    double gainMax = 0.0;

    /* True when a tensor of shape s may be input i. */
    bool Accepts(size_t i, const Shape& s) const;
    /* "C|C2xHxW" of input i. */
    std::string InputText(size_t i) const;
    /* Writes the output from the inputs (shapes already checked). */
    void Run(const std::vector<TensorView>& in, const TensorView& out) const;
};

/* Parses a model file; on failure returns false with a reason in error. */
bool ParseModel(const std::string& text, Model& model, std::string& error);

}  // namespace nnx
#endif
