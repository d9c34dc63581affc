/*
 * Turns the text of a model file into a Model and evaluates it on the CPU, one output element at a
 * time. ParseModel reads line by line, then checks the fields the compute kind needs against each
 * other. Run repeats none of those checks and indexes by the results, so it needs a Model from a
 * successful parse and tensors whose shapes the caller has tested, inputs with Accepts. Elements
 * pass through TensorView as doubles, which hides layout and element type from the arithmetic. Run
 * changes nothing in the model, so threads may share one while writing separate outputs.
 */
#include "model.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "quilex/half.h"

namespace nnx {

namespace {

/* Luma weights (half precision values, sum exactly 1). */
constexpr double kLumaR = 0.298828125;
constexpr double kLumaG = 0.5869140625;
constexpr double kLumaB = 0.1142578125;

// Accepts a whole decimal token from 0 to 1048576 and leaves v untouched on failure. Zero passes
// here, so callers that need a positive number test for it themselves.
bool ToInt(const std::string& s, int& v)
{
    errno = 0;
    char* end = nullptr;
    long r = std::strtol(s.c_str(), &end, 10);
    // An unmoved end means no digits were read; a character left at end refuses tokens such as
    // "12x".
    if (errno != 0 || end == s.c_str() || *end != '\0' || r < 0 || r > (1 << 20)) {
        return false;
    }
    v = static_cast<int>(r);
    return true;
}

// Unlike ToInt, this writes v even when it returns false. The finite test is needed because strtod
// also reads "inf" and "nan".
bool ToDouble(const std::string& s, double& v)
{
    errno = 0;
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return errno == 0 && end != s.c_str() && *end == '\0' && std::isfinite(v);
}

// t still holds the keyword in front, hence four tokens for three sizes: "output 96 16 16" gives c
// 96, h 16, w 16.
bool ParseShape(const std::vector<std::string>& t, Shape& s)
{
    return t.size() == 4 && ToInt(t[1], s.c) && ToInt(t[2], s.h) && ToInt(t[3], s.w) && s.c > 0 && s.h > 0 &&
           s.w > 0;
}

// Reads from t[1] on, as t[0] is the keyword. A keyword alone succeeds with an empty list, so the
// numbers may start on the next line.
bool ParseNumbers(const std::vector<std::string>& t, std::vector<double>& out)
{
    out.clear();
    for (size_t i = 1; i < t.size(); ++i) {
        double v = 0.0;
        if (!ToDouble(t[i], v)) {
            return false;
        }
        out.push_back(v);
    }
    return true;
}

}  // namespace

// A dataType other than 1 is read as half, so the view's type must match the memory behind data.
// Nothing is bounds-checked.
double TensorView::Get(int ch, int y, int x) const
{
    size_t i = Index(ch, y, x);
    if (dataType == 1) {
        return static_cast<const float*>(data)[i];
    }
    return static_cast<double>(static_cast<const half*>(data)[i]);
}

// Const because only the memory behind data changes, not the view itself.
void TensorView::Set(int ch, int y, int x, double v) const
{
    size_t i = Index(ch, y, x);
    if (dataType == 1) {
        static_cast<float*>(data)[i] = static_cast<float>(v);
    } else {
        static_cast<half*>(data)[i] = static_cast<half>(v); /* one rounding, to nearest even */
    }
}

bool ParseModel(const std::string& text, Model& m, std::string& error)
{
    // Drops whatever the caller's model held. After a failed parse m may be partly filled and must
    // not be run.
    m = Model();
    std::istringstream lines(text);
    std::string line;
    bool header = false;
    bool haveCompute = false;
    bool haveOutput = false;
    bool haveGrid = false;
    bool haveValues = false;
    bool haveTarget = false;
    bool haveLimits = false;
    bool inList = false; /* the previous line was a values or coefficients line */
    int lineNo = 0;
    while (std::getline(lines, line)) {
        ++lineNo;
        size_t hash = line.find('#');
        if (hash != std::string::npos) {
            line.erase(hash);
        }
        std::istringstream words(line);
        std::vector<std::string> t;
        std::string w;
        // Splitting on white space also swallows a carriage return, so files with CRLF line ends
        // parse the same.
        while (words >> w) {
            t.push_back(w);
        }
        if (t.empty()) {
            continue;
        }
        auto bad = [&](const std::string& why) {
            error = "line " + std::to_string(lineNo) + ": " + why;
            return false;
        };
        if (!header) {
            if (t.size() != 2 || t[0] != "nnx-model" || t[1] != "1") {
                return bad("expected \"nnx-model 1\"");
            }
            header = true;
            continue;
        }
        const std::string& key = t[0];
        double first = 0.0;
        if (inList && ToDouble(key, first)) {
            /* A line of numbers continues the list above it. */
            std::vector<std::string> more = {"+"};
            more.insert(more.end(), t.begin(), t.end());
            std::vector<double> extra;
            if (!ParseNumbers(more, extra)) {
                return bad("a list of numbers expected");
            }
            m.values.insert(m.values.end(), extra.begin(), extra.end());
            continue;
        }
        // Blank and comment-only lines never get here, so they may sit inside a list without
        // ending it; a line with a keyword ends it.
        inList = false;
        if (key == "compute") {
            if (t.size() != 2 || haveCompute) {
                return bad("one compute line with one kind expected");
            }
            if (t[1] == "constant") {
                m.compute = Compute::Constant;
            } else if (t[1] == "affine_grid") {
                m.compute = Compute::AffineGrid;
            } else if (t[1] == "exposure_gain_grid") {
                m.compute = Compute::ExposureGainGrid;
            } else if (t[1] == "block_mean") {
                m.compute = Compute::BlockMean;
            } else {
                return bad("unknown compute kind \"" + t[1] + "\"");
            }
            haveCompute = true;
        } else if (key == "input") {
            /* The channel count may list choices: "1|8". */
            std::vector<int> choices;
            std::vector<std::string> shape = t;
            if (t.size() == 4) {
                std::string rest = t[1];
                // Peels off the choices before each bar and leaves the last for ParseShape. "1|8"
                // puts 1 in choices and 8 in shape[1]; 8 is appended below, giving {1, 8}, and s.c
                // is set back to 1. An empty choice, as in "1|", fails in ToInt or ParseShape.
                for (size_t bar = rest.find('|'); bar != std::string::npos; bar = rest.find('|')) {
                    int c = 0;
                    if (!ToInt(rest.substr(0, bar), c) || c <= 0) {
                        return bad("input C H W expected (at most two inputs)");
                    }
                    choices.push_back(c);
                    rest.erase(0, bar + 1);
                }
                shape[1] = rest;
            }
            Shape s;
            if (!ParseShape(shape, s) || m.inputs.size() >= 2) {
                return bad("input C H W expected (at most two inputs)");
            }
            choices.push_back(s.c);
            s.c = choices[0];
            m.inputs.push_back(s);
            m.inputChannels.push_back(choices);
        } else if (key == "output") {
            if (!ParseShape(t, m.output) || haveOutput) {
                return bad("one output C H W expected");
            }
            haveOutput = true;
        } else if (key == "grid") {
            if (t.size() != 3 || !ToInt(t[1], m.gridChannels) || !ToInt(t[2], m.gridDepth) || m.gridChannels < 4 ||
                m.gridChannels % 4 != 0 || m.gridDepth < 1 || haveGrid) {
                return bad("grid G D expected (G a positive multiple of 4)");
            }
            haveGrid = true;
        } else if (key == "values" || key == "coefficients") {
            if (!ParseNumbers(t, m.values) || haveValues) {
                return bad("a list of numbers expected");
            }
            haveValues = true;
            inList = true;
        } else if (key == "target") {
            if (t.size() != 2 || !ToDouble(t[1], m.target) || m.target <= 0.0 || haveTarget) {
                return bad("target T expected (T > 0)");
            }
            haveTarget = true;
        } else if (key == "gain_limits") {
            if (t.size() != 3 || !ToDouble(t[1], m.gainMin) || !ToDouble(t[2], m.gainMax) || m.gainMin <= 0.0 ||
                m.gainMax < m.gainMin || haveLimits) {
                return bad("gain_limits LO HI expected (0 < LO <= HI)");
            }
            haveLimits = true;
        } else {
            return bad("unknown key \"" + key + "\"");
        }
    }
    // The first line with words either is the header or ends the parse, so this is reached only
    // when no line had any words.
    if (!header) {
        error = "empty file";
        return false;
    }
    if (!haveCompute || !haveOutput || m.inputs.empty()) {
        error = "compute, input and output lines are required";
        return false;
    }
    // The other two kinds read input channels by number, and the checks below use only the first
    // choice, so a varying count could send Run past the channels of a smaller tensor.
    for (const std::vector<int>& choices : m.inputChannels) {
        if (choices.size() > 1 && m.compute != Compute::Constant && m.compute != Compute::AffineGrid) {
            error = "channel choices are only allowed for constant and affine_grid";
            return false;
        }
    }
    switch (m.compute) {
        case Compute::Constant:
            // Run reads values[ch] for each output channel, so the counts must match.
            if (!haveValues || static_cast<int>(m.values.size()) != m.output.c) {
                error = "constant: values must give one number per output channel";
                return false;
            }
            break;
        case Compute::AffineGrid:
            // Keeps ch / gridDepth inside the coefficients: with grid 12 8 there are 96 output
            // channels, and channel 95 reads coefficient 11.
            if (!haveGrid || !haveValues || static_cast<int>(m.values.size()) != m.gridChannels ||
                m.gridChannels * m.gridDepth != m.output.c) {
                error = "affine_grid: grid G D with G * D output channels and G coefficients required";
                return false;
            }
            break;
        // Three channels are the least the luma sum can read, and 12 coefficients are what the
        // gain matrix in Run fills.
        case Compute::ExposureGainGrid:
            if (!haveGrid || m.gridChannels != 12 || m.gridChannels * m.gridDepth != m.output.c || !haveTarget ||
                !haveLimits || m.inputs[0].c < 3) {
                error = "exposure_gain_grid: grid 12 D (12 * D output channels), target, gain_limits and an "
                        "input of at least 3 channels required";
                return false;
            }
            break;
        case Compute::BlockMean: {
            int total = 0;
            for (const Shape& s : m.inputs) {
                // A 1 x 1 input is spread over the whole output, so it need not divide by the
                // output size.
                bool single = s.h == 1 && s.w == 1;
                if (!single && (s.h % m.output.h != 0 || s.w % m.output.w != 0)) {
                    error = "block_mean: input sizes must be multiples of the output size, or 1 x 1";
                    return false;
                }
                total += s.c;
            }
            // Guarantees that the search for the source channel in Run stops inside the last
            // input.
            if (m.output.c > total) {
                error = "block_mean: more output channels than input channels";
                return false;
            }
            break;
        }
    }
    return true;
}

// i must be below the number of inputs. Height and width must match exactly; the channel count may
// be any of the listed choices.
bool Model::Accepts(size_t i, const Shape& s) const
{
    if (s.h != inputs[i].h || s.w != inputs[i].w) {
        return false;
    }
    for (int c : inputChannels[i]) {
        if (c == s.c) {
            return true;
        }
    }
    return false;
}

// Choices {1, 8} with height 4 and width 5 give "1|8x4x5".
std::string Model::InputText(size_t i) const
{
    std::string t;
    for (int c : inputChannels[i]) {
        t += (t.empty() ? "" : "|") + std::to_string(c);
    }
    return t + "x" + std::to_string(inputs[i].h) + "x" + std::to_string(inputs[i].w);
}

void Model::Run(const std::vector<TensorView>& in, const TensorView& out) const
{
    const Shape& os = output;
    std::vector<double> coeff;
    if (compute == Compute::AffineGrid) {
        coeff = values;
    } else if (compute == Compute::ExposureGainGrid) {
        const TensorView& x = in[0];
        double sum = 0.0;
        for (int y = 0; y < x.shape.h; ++y) {
            // Here c counts columns; the channel is the first argument of Get.
            for (int c = 0; c < x.shape.w; ++c) {
                sum += kLumaR * x.Get(0, y, c) + kLumaG * x.Get(1, y, c) + kLumaB * x.Get(2, y, c);
            }
        }
        double mean = sum / (static_cast<double>(x.shape.h) * x.shape.w);
        // A black image, or a mean that is not a number, takes the upper limit instead of
        // dividing. Target 0.5 with mean 0.25 gives gain 2, which limits of 0.5 and 1.5 then cut
        // to 1.5.
        double gain = mean > 0.0 ? target / mean : gainMax;
        gain = std::min(std::max(gain, gainMin), gainMax);
        /* Round to float once so every reader computes the same value. */
        gain = static_cast<float>(gain);
        // The matrix stays zero but for coefficients 0, 4 and 8, which scale each colour by the
        // gain.
        coeff.assign(gridChannels, 0.0);
        for (int o = 0; o < 3; ++o) {
            coeff[o * 3 + o] = gain; /* k = j * (G / 4) + o with j = o */
        }
    }
    for (int ch = 0; ch < os.c; ++ch) {
        /* Which input channel block_mean reads for this output channel. */
        int src = 0;
        int srcCh = ch;
        if (compute == Compute::BlockMean) {
            // Input channels are numbered across the inputs in order. With inputs of 3 and 1
            // channels, output channel 3 becomes channel 0 of input 1.
            while (srcCh >= in[src].shape.c) {
                srcCh -= in[src].shape.c;
                ++src;
            }
        }
        for (int y = 0; y < os.h; ++y) {
            for (int x = 0; x < os.w; ++x) {
                double v = 0.0;
                switch (compute) {
                    case Compute::Constant:
                        v = values[ch];
                        break;
                    case Compute::AffineGrid:
                    case Compute::ExposureGainGrid:
                        // Each coefficient fills gridDepth consecutive output channels, the same
                        // at every position.
                        v = coeff[ch / gridDepth];
                        break;
                    case Compute::BlockMean: {
                        const TensorView& t = in[src];
                        // Must come before the block sizes: dividing 1 by a larger output size
                        // gives 0, and the mean would be 0 / 0.
                        if (t.shape.h == 1 && t.shape.w == 1) {
                            v = t.Get(srcCh, 0, 0);
                            break;
                        }
                        // An 8 x 8 input and a 2 x 2 output give 4 x 4 blocks; output row 1,
                        // column 0 averages input rows 4 to 7 and columns 0 to 3.
                        int bh = t.shape.h / os.h;
                        int bw = t.shape.w / os.w;
                        double s = 0.0;
                        for (int yy = 0; yy < bh; ++yy) {
                            for (int xx = 0; xx < bw; ++xx) {
                                s += t.Get(srcCh, y * bh + yy, x * bw + xx);
                            }
                        }
                        v = s / (static_cast<double>(bh) * bw);
                        break;
                    }
                }
                out.Set(ch, y, x, v);
            }
        }
    }
}

}  // namespace nnx
