#ifndef DMV_DMV_BE_TEST_H
#define DMV_DMV_BE_TEST_H
/* Test hook of the performance-library stand-in; not part of the device
 * library's interface. */
#ifdef __cplusplus
extern "C" {
#endif
/* Calls of DmvClCreateCommandQueueWithProperties since the library was loaded. */
int dmv_be_queue_calls(void);
#ifdef __cplusplus
}
#endif
#endif
