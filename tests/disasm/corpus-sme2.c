// Compiled-code fixture of the differential tests: SME2 intrinsics on groups
// of two or four vectors and on ZT0, built with -march=armv9-a+sme2.
#include <arm_sme.h>
#include <stdint.h>
// Each result is stored to its own offset in a caller's buffer, so the optimiser cannot drop the
// operation that produced it.
void groups(svfloat32_t a, svfloat32_t b, svint8_t c, svint8_t d, svint32_t e, svint32_t g,
            float *fo, int8_t *bo, int16_t *ho, int32_t *so, uint8_t *uo) __arm_streaming {
  // A predicate-as-counter governs a whole group of vectors, so the same one serves the stores of
  // two and of four.
  svcount_t pn = svptrue_c32();
  svfloat32x2_t x = svcreate2(a, b);
  svst1(pn, fo, svmax_single_f32_x2(x, b));
  svst1(pn, fo + 64, svminnm_f32_x2(x, svcreate2(b, a)));
  svst1(pn, fo + 128, svclamp_single_f32_x2(x, a, b));
  svst1(pn, fo + 192, svrinta_f32_x2(x));
  svint8x2_t y = svcreate2(c, d);
  svcount_t pb = svptrue_c8();
  svst1(pb, bo, svmax_single_s8_x2(y, d));
  svst1(pb, bo + 64, svsel_s8_x2(pb, y, svcreate2(d, c)));
  svst1(pb, bo + 128, svzip_s8_x2(y));
  svst1(pb, bo + 192, svadd_single_s8_x2(y, c));
  svst1(pb, bo + 256, svrshl_single_s8_x2(y, c));
  svst1(pb, bo + 320, svqdmulh_single_s8_x2(y, c));
  svint32x2_t w = svcreate2(e, g);
  svint32x4_t w4 = svcreate4(e, g, e, g);
  // Saturating narrowing packs two 32-bit vectors into one 16-bit vector, so this store takes an
  // ordinary predicate.
  svst1(svptrue_b16(), ho, svqcvt_s16_s32_x2(w));
  svst1(svptrue_b8(), bo + 384, svqcvtn_s8_s32_x4(w4));
  svst1(svptrue_b16(), ho + 64, svqrshr_n_s16_s32_x2(w, 7));
  svst1(svptrue_b8(), bo + 448, svqrshrn_n_s8_s32_x4(w4, 5));
  svst1(pn, so, svcvt_s32_f32_x2(x));
  svst1(svptrue_c16(), ho + 128, svunpk_s16_s8_x2(c));
  svst1(pn, so + 64, svuzp_s32_x4(w4));
  svst1(pn, so + 128, svclamp_single_s32_x4(w4, e, g));
}
// ZT0 is shared with the caller, whose contents are replaced by the load and are zero on return.
void lookups(svuint8_t i, uint8_t *uo, const void *t) __arm_streaming __arm_inout("zt0") {
  svldr_zt(0, t);
  svst1(svptrue_c8(), uo, svluti2_lane_zt_u8_x2(0, i, 3));
  svst1(svptrue_c16(), (uint16_t *)(uo + 64), svluti4_lane_zt_u16_x4(0, i, 1));
  // Must follow both lookups, which read the table this clears.
  svzero_zt(0);
}
