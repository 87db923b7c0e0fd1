// Stand-ins for the target vectors of formats not built yet: each has the
// name, flavour, byte orders, priority and twin its format will have, and
// probes that answer "wrong format".  A format layer that defines its
// vector removes the matching definition here.
#include "objfile/qel-link-generic.h"
#include "objfile/qel-target-stock.h"

namespace {

constexpr qel_target_vector pending(const char *name, unsigned int flavour,
                                    unsigned int byte_order, uint8_t priority,
                                    const qel_target_vector *twin) {
  qel_target_vector v = qel_stock_vector(name, flavour, byte_order, priority);
  v.opposite_endian_twin = twin;
  return v;
}

// The simple text formats have no byte order and pad member names with
// blanks up to 16 characters.
// They link through the generic linker, except verilog, which cannot link.
constexpr qel_target_vector pending_text(const char *name,
                                         unsigned int flavour) {
  qel_target_vector v = qel_stock_vector(name, flavour, QEL_ENDIAN_UNKNOWN, 0);
  v.member_name_pad_char = ' ';
  v.member_name_max = 16;
  if (flavour == FLAVOUR_VERILOG)
    qel_fill_nolink_slots(v);
  else
    qel_fill_generic_link_slots(v);
  return v;
}

}  // namespace

// ---- ARM ELF ----
extern const qel_target_vector arm_elf32_le_vec = pending(
    "elf32-littlearm", FLAVOUR_ELF, QEL_ENDIAN_LITTLE, 1, &arm_elf32_be_vec);

extern const qel_target_vector arm_elf32_be_vec = pending(
    "elf32-bigarm", FLAVOUR_ELF, QEL_ENDIAN_BIG, 1, &arm_elf32_le_vec);

// ---- PE/COFF ----
extern const qel_target_vector aarch64_pei_le_vec = pending(
    "pei-aarch64-little", FLAVOUR_COFF, QEL_ENDIAN_LITTLE, 0, nullptr);

extern const qel_target_vector aarch64_pe_le_vec = pending(
    "pe-aarch64-little", FLAVOUR_COFF, QEL_ENDIAN_LITTLE, 0, nullptr);

// ---- S-records ----
extern const qel_target_vector srec_vec = pending_text("srec", FLAVOUR_SREC);

extern const qel_target_vector symbolsrec_vec =
    pending_text("symbolsrec", FLAVOUR_SREC);

// ---- Verilog ----
extern const qel_target_vector verilog_vec =
    pending_text("verilog", FLAVOUR_VERILOG);

// ---- Tektronix hex ----
extern const qel_target_vector tekhex_vec =
    pending_text("tekhex", FLAVOUR_TEKHEX);

// ---- plugin ----
extern const qel_target_vector plugin_vec = pending(
    "plugin", FLAVOUR_UNKNOWN, QEL_ENDIAN_LITTLE, 255, nullptr);
