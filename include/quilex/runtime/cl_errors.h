#ifndef QUILEX_RUNTIME_CL_ERRORS_H
#define QUILEX_RUNTIME_CL_ERRORS_H
#include <string>
#include <unordered_map>

namespace QRX {
/* The names of the 61 standard OpenCL status codes (0, -1 to -19, -30 to
 * -70), as every OpenCL message of the library prints them. The table is
 * built when the library is loaded and only read afterwards. */
const std::unordered_map<int, std::string>& OpenCLErrorNames();

/* The table's text for a status code, "Unknown error code" for any other. */
std::string OpenCLErrToString(int status);
}  // namespace QRX
#endif
