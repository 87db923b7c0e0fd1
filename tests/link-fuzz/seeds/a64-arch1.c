/* First archive member: pulled by a64-main through arch_first. */
extern int arch_second(int);
static char note_text[] = "member one";
int arch_first(int v) { return arch_second(v) + note_text[v & 7]; }
