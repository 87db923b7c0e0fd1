/* A position-independent program over the shared library: GOT and PLT
   references, a copy of its data, its TLS, and an indirect function. */
int printf(const char *, ...);
extern int dso_data;
extern __thread int dso_tls;
extern int dso_func(int);
extern int dso_plain(int);
extern int (*dso_fp)(int);
extern int util_sum(int, int);
static int fast(void) { return 1; }
static int slow(void) { return 2; }
static void *choose(unsigned long hw) { return hw & 1 ? (void *)fast : (void *)slow; }
int chosen(void) __attribute__((ifunc("choose")));
int (*keep_chosen)(void) = chosen;
int *data_ref = &dso_data;

int main(void) {
  int r = dso_func(3) + dso_plain(4) + dso_fp(5) + *data_ref + dso_tls + keep_chosen();
  printf("%d\n", util_sum(r, 1));
  return 0;
}
