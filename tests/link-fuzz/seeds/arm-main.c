/* 32-bit ARM (A32) code of the ARM seeds: calls into Thumb code and the
   archive, TLS, commons, a function-pointer table. */
int arm_common;
int arm_value = 12;
__thread int arm_tls = 1;
extern int thumb_twice(int);
extern int thumb_mix(int, int);
extern int armlib_one(int);
static int arm_inc(int v) { return v + 1; }
int (*arm_table[])(int) = {arm_inc, thumb_twice};

int arm_start(int v) {
  int r = arm_table[v & 1](v) + thumb_mix(v, arm_value) + arm_tls + arm_common;
  return r + armlib_one(r);
}
int main(void) { return arm_start(3) & 0x7f; }
