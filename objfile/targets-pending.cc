// Stand-ins for the target vectors of formats not built yet: each has the
// name, flavour, byte orders, priority and twin its format will have, and
// probes that answer "wrong format".  A format layer that defines its
// vector removes the matching definition here.
#include "objfile/qel-target-stock.h"

namespace {

constexpr qel_target_vector pending(const char *name, unsigned int flavour,
                                    unsigned int byte_order, uint8_t priority,
                                    const qel_target_vector *twin) {
  qel_target_vector v = qel_stock_vector(name, flavour, byte_order, priority);
  v.opposite_endian_twin = twin;
  return v;
}

}  // namespace

// ---- PE/COFF ----
extern const qel_target_vector aarch64_pei_le_vec = pending(
    "pei-aarch64-little", FLAVOUR_COFF, QEL_ENDIAN_LITTLE, 0, nullptr);

extern const qel_target_vector aarch64_pe_le_vec = pending(
    "pe-aarch64-little", FLAVOUR_COFF, QEL_ENDIAN_LITTLE, 0, nullptr);
