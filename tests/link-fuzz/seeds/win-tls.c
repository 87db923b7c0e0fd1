/* Thread-local data in a Windows image; the slot index the C runtime
   would bring is defined here. */
unsigned _tls_index;
__declspec(thread) int w_tls_value = 3;
__declspec(thread) int w_tls_zero;
int w_tls_entry(void) { return w_tls_value + w_tls_zero + 1; }
