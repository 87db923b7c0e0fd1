// The object-file library's public interface in one include: types,
// errors, I/O, the open-file record, target vectors, architectures,
// sections, symbols, relocations, hash tables, links and helpers.
#pragma once

#include "objfile/qel-types.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-core.h"
#include "objfile/qel-target.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-link.h"
#include "objfile/qel-hooks.h"

#if __has_include("objfile/qel-util.h")
#include "objfile/qel-util.h"
#endif
#if __has_include("objfile/qel-hash.h")
#include "objfile/qel-hash.h"
#endif
#if __has_include("objfile/qel-section.h")
#include "objfile/qel-section.h"
#endif
#if __has_include("objfile/qel-symbol.h")
#include "objfile/qel-symbol.h"
#endif
#if __has_include("objfile/qel-reloc.h")
#include "objfile/qel-reloc.h"
#endif
#if __has_include("objfile/qel-strtab.h")
#include "objfile/qel-strtab.h"
#endif
#if __has_include("objfile/qel-compress.h")
#include "objfile/qel-compress.h"
#endif
#if __has_include("objfile/qel-archive.h")
#include "objfile/qel-archive.h"
#endif
#if __has_include("objfile/qel-debugfile.h")
#include "objfile/qel-debugfile.h"
#endif
#if __has_include("objfile/qel-plugin.h")
#include "objfile/qel-plugin.h"
#endif
#if __has_include("objfile/reloc-names.h")
#include "objfile/reloc-names.h"
#endif
