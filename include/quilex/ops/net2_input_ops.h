#ifndef QUILEX_OPS_NET2_INPUT_OPS_H
#define QUILEX_OPS_NET2_INPUT_OPS_H
/* The network-2 input RGB from an interleaved half RGB image and a
 * one-channel half luma plane of the same size. */
#include "quilex/runtime/zvmat.h"

/* rgbOut = the colour of rgbIn in gamma 2 carried by the plane's luma. */
int CalcToneNet2InputRgb(ZVMat& rgbIn, ZVMat& plane, ZVMat& rgbOut);
/* rgbOut = the residual of rgbIn against the plane, gamma 2 removed. */
int CalcNet2InputResRgb(ZVMat& rgbIn, ZVMat& plane, ZVMat& rgbOut);
#endif
