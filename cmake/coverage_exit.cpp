// Linked into the programs of the coverage build alone. The counters are
// written as the program exits, after the handlers registered with atexit
// have run; a run under a file-size limit (`ulimit -f`, as the tests set it
// to make writes fail) would have them cut at the limit. The handler lifts
// the limit to the hard one first, so every run's counters are written whole.
#include <sys/resource.h>

#include <cstdlib>

namespace {

void LiftFileSizeLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
}

[[maybe_unused]] const int registered = std::atexit(LiftFileSizeLimit);

}  // namespace
