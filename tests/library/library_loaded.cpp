// library_loaded.cpp - the library under test, loaded once the way a host loads it.
#include "harness.h"

#include "loader.h"

#include <cstdio>
#include <cstdlib>

fm_kestro_fn library()
{
    static const fm_kestro_fn fn = [] {
        std::string error;
        const fm_kestro_fn loaded = load_kestro(KESTRO_LIBRARY, error);
        if (loaded == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", KESTRO_LIBRARY, error.c_str());
            std::abort();
        }
        return loaded;
    }();
    return fn;
}
