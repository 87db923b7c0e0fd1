/* Third archive member: nothing asks for it. */
int arch_spare(int v) { return v - 1; }
const char arch_spare_text[] = "never pulled";
