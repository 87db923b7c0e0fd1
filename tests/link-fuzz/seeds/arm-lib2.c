/* ARM archive member (Thumb) pulled by the first; also the shared
   library's code. */
int armlib_data = 9;
__thread int armlib_tls = 8;
int armlib_two(int v) { return v + armlib_data + armlib_tls; }
