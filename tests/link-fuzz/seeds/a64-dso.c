/* The shared library the AArch64 programs link against, with versioned
   symbols, data (a copy relocation), TLS and a function pointer. */
int dso_data = 40;
__thread int dso_tls = 2;
static int dso_secret(int v) { return v + 1; }
int (*dso_fp)(int) = dso_secret;
int dso_old(int v) { return v; }
int dso_new(int v) { return v * 2; }
__asm__(".symver dso_old, dso_func@DSO_1");
__asm__(".symver dso_new, dso_func@@DSO_2");
int dso_plain(int v) { return dso_data + dso_tls + v; }
int dso_hidden(int v) { return v - 3; }
