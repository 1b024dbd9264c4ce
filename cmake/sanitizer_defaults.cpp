// Built into every program of a sanitizer build (CMakeLists.txt): the address sanitizer's defaults
// for this project's programs. An option named in ASAN_OPTIONS still wins.
//
// intercept_tls_get_addr=0: the sanitizer notes each block of thread storage the C library gives a
// loaded module on demand (the engine and the plug-ins the programs load) by guessing the block's
// bounds, and for a block that starts 16 bytes into a page it takes the allocator's header in
// front of the block for them. The leak check at the program's end then walks a range that is not
// there, faults, and the program ends with 1 and no report. Without the guess the leak check still
// reaches those blocks through the thread's own table of them.
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
