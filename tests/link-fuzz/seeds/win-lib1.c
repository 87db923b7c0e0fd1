/* Archive member of the Windows seeds, with a directive of its own. */
extern int wlib_second(int);
#pragma comment(linker, "/include:wlib_second")
int wlib_first(int v) { return wlib_second(v) + 1; }
