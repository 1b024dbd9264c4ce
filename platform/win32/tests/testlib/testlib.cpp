// A library for the module tests: one exported function and one exported variable.
extern "C" __attribute__((visibility("default"))) int TestLibAnswer() {
    return 42;
}

extern "C" __attribute__((visibility("default"))) const char TestLibName[] = "testlib";
