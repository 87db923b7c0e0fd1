/* A shared library's one object: a common symbol and a function, and no
   .bss section of its own. */
int lonely_common;
int read_common(void) { return lonely_common; }
