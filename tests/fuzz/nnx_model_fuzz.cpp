/* Fuzz target of the NN runtime stand-in's model parser: the input is a
 * model file. A model that parses and whose tensors are small is run on
 * tensors of the shapes it declares, in every layout and data type the
 * bytes pick, each tensor in a heap block of exactly its size. */
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model.h"

namespace {

constexpr size_t kMaxElements = 1u << 16;

size_t Elements(const nnx::Shape& s)
{
    return static_cast<size_t>(s.c) * static_cast<size_t>(s.h) * static_cast<size_t>(s.w);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    const std::string text = in.ConsumeRemainingBytesAsString();
    nnx::Model model;
    std::string error;
    if (!nnx::ParseModel(text, model, error)) {
        return 0;
    }
    std::vector<nnx::TensorView> inputs;
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    auto make = [&](const nnx::Shape& shape, int bit) {
        nnx::TensorView v;
        v.shape = shape;
        v.dataType = (pick >> bit) & 1;
        v.layout = (pick >> (bit + 1)) & 1;
        const size_t bytes = Elements(shape) * (v.dataType == 1 ? 4 : 2);
        blocks.emplace_back(new unsigned char[bytes]());
        v.data = blocks.back().get();
        return v;
    };
    for (size_t i = 0; i < model.inputs.size(); ++i) {
        nnx::Shape s = model.inputs[i];
        const std::vector<int>& choices = model.inputChannels[i];
        s.c = choices[(pick >> 6) % choices.size()];
        if (!model.Accepts(i, s) || Elements(s) > kMaxElements) {
            return 0;
        }
        inputs.push_back(make(s, static_cast<int>(2 * i)));
    }
    if (Elements(model.output) > kMaxElements) {
        return 0;
    }
    model.Run(inputs, make(model.output, 4));
    return 0;
}
