// loader.h - load the Kestro library at run time and look up fm_kestro, as a host does.
#ifndef KESTRO_LOADER_H
#define KESTRO_LOADER_H

#include "kestro.h"

#include <string>

// The library file that sits beside the running executable, or in its folder `flavour` there
// (recorder, simulator); "" for the product.
std::string default_library_path(const std::string &flavour);

// Sets a variable in this process's environment, where the library reads it.
void set_environment(const char *name, const std::string &value);

// Loads the library at path and looks up "fm_kestro" by name; nullptr with a reason in error on failure.
// The library stays loaded for the rest of the process.
fm_kestro_fn load_kestro(const std::string &path, std::string &error);

#endif
