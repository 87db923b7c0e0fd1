// C++ for the Windows seeds: templates, an inline variable and a vtable,
// each in a COMDAT section with its own selection (built without RTTI:
// the seeds carry no C++ runtime).
struct Item {
  virtual int weight() const { return 2; }
};
struct Heavy : Item {
  int weight() const override { return 9; }
};
template <class T> T twice(T v) { return v + v; }
inline int w_inline = 4;
extern "C" int wcxx_run(int x) {
  Heavy h;
  const Item &i = h;
  return twice(x) + twice<long long>(x) + w_inline + i.weight();
}
