/* ARM archive member pulled by arm-main. */
extern int armlib_two(int);
int armlib_one(int v) { return armlib_two(v) ^ 3; }
