/* AArch64 Windows program: imports through an import library, commons,
   a COMDAT (selectany) variable, an exported function and a function
   pointer (base relocations). */
__declspec(dllimport) int imp_add(int);
__declspec(dllimport) extern int imp_value;
extern int util_w(int);
extern int wlib_first(int);
extern int wcxx_run(int);
int w_common;
int w_data = 21;
int (*w_ptr)(int) = util_w;
__declspec(selectany) int w_pick = 8;
const char w_text[] = "windows seed";

__declspec(dllexport) int w_exported(int x) { return util_w(x) + imp_add(x) + imp_value + w_pick; }
int w_entry(void) { return w_exported(w_data) + w_ptr(2) + w_common + wlib_first(3) + wcxx_run(w_text[0]); }
