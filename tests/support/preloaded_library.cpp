// A library of no use but to be loaded into a process from outside the
// trusted folders, by LD_PRELOAD or dlopen().
extern "C" __attribute__((visibility("default"))) int lumeportPreloadedLibraryMarker() { return 42; }
