/*
 * Adds 2 to the thread-local in_lib before calling a getter; argc then selects which getters'
 * results are printed.
 */
#include <stdio.h>
int lib_get_arm(void), lib_get_thumb(void), main_get_arm(void), main_get_thumb(void);
extern __thread int in_lib;
int main(int argc, char **argv) { in_lib += 2;
  if (argc == 2) printf("main %d %d\n", main_get_arm(), main_get_thumb());
  else if (argc == 1) printf("lib %d %d\n", lib_get_arm(), lib_get_thumb());
  else printf("lib-thumb %d\n", lib_get_thumb());
  return 0; }
