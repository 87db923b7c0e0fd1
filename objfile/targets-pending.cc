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

// ---- ARM ELF ----
extern const qel_target_vector arm_elf32_le_vec = pending(
    "elf32-littlearm", FLAVOUR_ELF, QEL_ENDIAN_LITTLE, 1, &arm_elf32_be_vec);

extern const qel_target_vector arm_elf32_be_vec = pending(
    "elf32-bigarm", FLAVOUR_ELF, QEL_ENDIAN_BIG, 1, &arm_elf32_le_vec);
