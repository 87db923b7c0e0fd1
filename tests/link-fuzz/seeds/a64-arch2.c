/* Second archive member, pulled by the first. */
int arch_counter = 2;
int arch_second(int v) { return v + arch_counter++; }
