// The resource tests' library: its resources, and code that marks the process when it runs, so
// that a data-file load can be seen to run none of it.
#include <cstdlib>

namespace {

__attribute__((constructor)) void MarkLoaded() {
    ::setenv("WIN32_TEST_RESOURCES_LOADED", "1", 1);
}

}  // namespace
