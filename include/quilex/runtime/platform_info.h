#ifndef QUILEX_RUNTIME_PLATFORM_INFO_H
#define QUILEX_RUNTIME_PLATFORM_INFO_H
/* The process-wide platform kind: selects the NPU engine variant and the crop
 * alignment of the image primitives. */
enum SOCPlatFormType : int {
    SOC_PLATFORM_DEFAULT = 0,
    SOC_PLATFORM_QUALCOMM = 1,
    SOC_PLATFORM_OTHER = 2,
};

SOCPlatFormType GetPlatformType();
/* Stores 0 to 2; any other value is refused with an error line. */
void SetPlatformType(int type);

#endif
