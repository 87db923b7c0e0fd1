/* Second archive member of the Windows seeds. */
int wlib_state = 3;
int wlib_second(int v) { return v * wlib_state; }
int wlib_spare(int v) { return v - wlib_state; }
