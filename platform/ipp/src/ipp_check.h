// ipp_check.h
//
// Argument checks shared by the kit's functions: every function validates its pointers and length
// before it writes anything.
#ifndef PLATFORM_IPP_SRC_IPP_CHECK_H_
#define PLATFORM_IPP_SRC_IPP_CHECK_H_

#include <ipps.h>

namespace ipp_internal {

template <typename... Ptrs>
inline IppStatus CheckArgs(int len, Ptrs... ptrs) {
    if ((... || (ptrs == nullptr))) {
        return ippStsNullPtrErr;
    }
    return len > 0 ? ippStsNoErr : ippStsSizeErr;
}

}  // namespace ipp_internal

#define IPP_RETURN_IF_BAD(...)                                       \
    do {                                                             \
        IppStatus ipp_check_ = ipp_internal::CheckArgs(__VA_ARGS__); \
        if (ipp_check_ != ippStsNoErr)                               \
            return ipp_check_;                                       \
    } while (0)

#endif  // PLATFORM_IPP_SRC_IPP_CHECK_H_
