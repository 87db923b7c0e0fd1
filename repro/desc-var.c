/* Defines the thread-local in_lib; each thread's copy starts at 5. */
__thread int in_lib = 5;
