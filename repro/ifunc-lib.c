/* Resolver pick binds in_lib to fast for nonzero hw, else slow. */
static int fast(void) { return 11; }
static int slow(void) { return 99; }
static void *pick(unsigned long hw) { return hw ? (void *)fast : (void *)slow; }
int in_lib(void) __attribute__((ifunc("pick")));
int lib_call(void) { return in_lib(); }
