// LD_PRELOAD shim for the burst benchmark: caps every SO_RCVBUF request at
// 212992 bytes, Debian's stock net.core.rmem_max, so that a tool runs with
// the receive buffer a desktop as installed gives it, whatever this
// machine's sysctl says (the kernel doubles the request, as it does for a
// request capped by rmem_max).
#include <dlfcn.h>
#include <sys/socket.h>

namespace
{

constexpr int stock_rmem_max = 212992;

using setsockopt_fn = int (*)(int, int, int, const void *, socklen_t);

} // namespace

extern "C" int setsockopt(int fd, int level, int name, const void *value, socklen_t len)
{
    static const auto next = reinterpret_cast<setsockopt_fn>(dlsym(RTLD_NEXT, "setsockopt"));
    if (level == SOL_SOCKET && name == SO_RCVBUF && value && len == sizeof(int) &&
        *static_cast<const int *>(value) > stock_rmem_max) {
        const int capped = stock_rmem_max;
        return next(fd, level, name, &capped, sizeof capped);
    }
    return next(fd, level, name, value, len);
}
