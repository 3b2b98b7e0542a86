// Compiles the precompiled header once; every library and test reuses it.
