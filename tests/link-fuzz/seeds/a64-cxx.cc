// C++ for the AArch64 seeds: virtual calls, templates and inline
// variables in COMDAT groups, exceptions with a landing pad.
struct Shape {
  virtual ~Shape() {}
  virtual int area() const = 0;
};
struct Box : Shape {
  int w, h;
  Box(int a, int b) : w(a), h(b) {}
  int area() const override { return w * h; }
};
struct Failure { int code; };
template <class T> T pick(T a, T b) { return a < b ? b : a; }
inline int inline_count = 6;

int cxx_area(int a, int b) {
  Box box(a, b);
  const Shape &s = box;
  try {
    if (a < 0) throw Failure{a};
  } catch (const Failure &f) {
    return pick(f.code, inline_count);
  }
  return s.area() + pick<long>(a, b) + inline_count;
}
