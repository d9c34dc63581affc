#ifndef QUILEX_OPS_GAMMA_H
#define QUILEX_OPS_GAMMA_H
/* The ISP gamma curve of a shot as look-up tables, and its forward and
 * inverse application to 16-bit integer planes (CPU) and half-float planes
 * (table built on the CPU, lookup on the GPU).
 *
 * Bit widths (tableBits, valueBits, inBits, outBits, bits) lie in 1 to 16:
 * the index arithmetic is 16 bits wide and the entries are 16-bit. Strides
 * are in elements; every applier processes height rows of width elements,
 * and src and dst may be the same plane. Source values above the table's
 * last index are looked up at the last index. */
#include <cstdint>
#include <functional>
#include <memory>

#include "quilex/engine/host_records.h"
#include "quilex/half.h"
#include "vqf/vqf.h"

/* A look-up table built from a GammaDef: 2^inBits entries of at most
 * 2^outBits - 1, from MallocAlign, owned by the table. */
struct GammaIsp {
    int32_t inBits;
    int32_t outBits;
    uint16_t* lut;
};

/* A parallel-for over rows, run on the calling thread (never submitted):
 * Run spreads the range over the session's workers through the partitioner
 * the guider's strategy selects and returns when every row is done. */
class ParallelForTask : public VQF::CTaskBase {
public:
    ParallelForTask(std::function<void(const VQF::Range<int>&)> body, const VQF::Range<int>& range,
                    const std::shared_ptr<VQF::Guider>& guider);
    ~ParallelForTask() override;
    void Do() override;
    virtual void Run();

private:
    std::function<void(const VQF::Range<int>&)> body_;
    VQF::Range<int> range_;
    std::shared_ptr<VQF::Guider> guider_;
};

extern "C" {

/* Copies count samples (each truncated to its low 16 bits) into a new
 * definition. 0; -1000 when the table cannot be allocated; -999 for a null
 * argument, a count <= 0 or a width outside 1 to 16. */
int GammaDefInitFromRunInfo(int32_t* table, int count, int tableBits, int valueBits, GammaDef* out);
void GammaDefUninit(GammaDef* def);

/* Builds the table of 2^inBits entries: linear interpolation between the
 * definition's samples when the input is finer, subsampling when it is
 * coarser, values shifted from valueBits to outBits bits and saturated.
 * -999 for a width <= 0 (or above 16), a null definition or table, or a
 * definition with fewer than 2^tableBits samples; -1000 when the table
 * cannot be allocated. */
int GammaIspInit(GammaDef* def, int inBits, int outBits, GammaIsp* out);
void GammaUninit(GammaIsp* isp);

/* Forward gamma of a plane of bits-bit values, rows in parallel. */
int GammaCorrectIsp(GammaDef* def, uint16_t* src, uint16_t* dst, int width, int height, int stride, int bits);
/* Inverse gamma of a plane of bits-bit values (through a 10-bit inverse). */
int DeGammaIsp(GammaDef* def, uint16_t* src, uint16_t* dst, int width, int height, int stride, int bits);
/* Inverse and forward gamma of a half plane in [0, 1] on the GPU. */
int DeGammaIspF16(GammaDef* def, half* src, half* dst, int width, int height, int stride, int bits);
int GammaCorrectIspF16(GammaDef* def, half* src, half* dst, int width, int height, int stride, int bits);

}  // extern "C"

#endif
