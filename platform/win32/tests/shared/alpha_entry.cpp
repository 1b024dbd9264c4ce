// Entry file of the deliverable-style test library; its window code comes from its module.
extern "C" __attribute__((visibility("default"))) int AlphaModuleVersion() {
    return 1;
}
