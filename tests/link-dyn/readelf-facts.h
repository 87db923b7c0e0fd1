// The normaliser of the dynamic link comparisons: the facts of one
// `llvm-readelf-19 --dyn-syms -V -d -r` listing that two linkers must
// agree on, one sorted line each.
#pragma once

#include <string>

namespace linkdyn {

std::string readelf_facts(const std::string &listing);

}  // namespace linkdyn
