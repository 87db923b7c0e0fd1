// Everything of the support library at once.
#pragma once

#include "support/alloc.h"
#include "support/arg-vector.h"
#include "support/char-tables.h"
#include "support/float-format.h"
#include "support/object-pool.h"
#include "support/object-stack.h"
#include "support/open-hash.h"
#include "support/paths.h"
#include "support/splay-map.h"
