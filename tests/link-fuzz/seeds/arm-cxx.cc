// C++ with exceptions for the ARM seeds: .ARM.exidx and .ARM.extab,
// templates and a vtable in COMDAT groups.
struct Base {
  virtual ~Base() {}
  virtual int get() const { return 1; }
};
struct Derived : Base {
  int v;
  explicit Derived(int x) : v(x) {}
  int get() const override { return v; }
};
struct Oops { int why; };
template <class T> T larger(T a, T b) { return a > b ? a : b; }

int arm_cxx(int x) {
  Derived d(x);
  const Base &b = d;
  try {
    if (x > 1000) throw Oops{x};
  } catch (Oops &o) {
    return larger(o.why, 3);
  }
  return b.get() + larger<long long>(x, 4);
}
