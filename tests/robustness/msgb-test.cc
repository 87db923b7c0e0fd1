// PE links whose damage is in one input but whose message once named
// another or the output: an undefined reference given a symbol type,
// whose warning named only the defining input; an uninitialised section
// of almost 4 GiB, whose image-size error named whichever input came
// next; and a name (entry point, export or reference) left undefined
// because its definition lost its external storage class, whose error
// named the output or the referring input.  Each input is an object clang-19
// compiled, with one field changed in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qel-ld-outcome.h"
#include "samples.h"
#include "tests/testlib/process.h"

using namespace robustness;

namespace {

uint32_t get32(const bytes &b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
void put32(bytes &b, size_t at, uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

std::string compile(const std::string &name, const std::string &source) {
  const std::string dir = scratch_dir() + "/msgb";
  const std::string src = dir + "/" + name + ".c", obj = dir + "/" + name + ".obj";
  int status = 0;
  run("mkdir -p '" + dir + "'", &status);
  write_file(src, bytes(source.begin(), source.end()));
  const std::string log = run("clang-19 --target=aarch64-pc-windows-msvc -O1 -c '" + src +
                                  "' -o '" + obj + "' 2>&1",
                              &status);
  EXPECT_EQ(status, 0) << log;
  return obj;
}

// Writes a copy of INPUT damaged by DAMAGE (false: the field is missing).
std::string damaged_copy(const std::string &input, const std::string &tag,
                         const std::function<bool(bytes &)> &damage) {
  bytes b = read_file(input);
  EXPECT_TRUE(damage(b)) << input;
  const std::string path = input.substr(0, input.rfind('.')) + "-" + tag + ".obj";
  write_file(path, b);
  return path;
}

// The header of section NAME (the first of that name), or 0.
size_t section_header(const bytes &b, const char *name) {
  const unsigned count = unsigned(b[2] | b[3] << 8);
  for (unsigned i = 0; i < count; ++i)
    if (strncmp(reinterpret_cast<const char *>(&b[20 + 40 * i]), name, 8) == 0) return 20 + 40 * i;
  return 0;
}

// The symbol table entry of NAME (a short name), or 0.
size_t symbol_entry(const bytes &b, const char *name) {
  const size_t table = get32(b, 8), count = get32(b, 12);
  for (size_t i = 0; i < count; i += 1 + b[table + 18 * i + 17]) {
    const size_t at = table + 18 * i;
    if (strncmp(reinterpret_cast<const char *>(&b[at]), name, 8) == 0) return at;
  }
  return 0;
}

testlib::process_result link(const std::string &driver, std::vector<std::string> args,
                             const std::string &out) {
  std::remove(out.c_str());
  args.insert(args.begin(), {"-c", "ulimit -f 65536; exec \"$0\" \"$@\"", driver});
  testlib::process_options options;
  options.timeout_seconds = 120;
  const testlib::process_result r = testlib::run_process("/bin/sh", args, options);
  if (driver == QEL_LD_PE) expect_clean_link_outcome(r, 0, out, "qel-ld-pe");
  return r;
}

TEST(MsgbPeMessages, TypeWarningNamesTheInputTheEarlierTypeCameFrom) {
  const std::string user = compile("type-user", "int type_fn(int);\n"
                                                "int user_fn(int x) { return type_fn(x) + 1; }\n");
  const std::string maker = compile("type-maker", "int type_fn(int x) { return x * 3; }\n");
  const std::string dir = scratch_dir() + "/msgb";
  // The undefined reference carries no type; damage gives it one whose
  // derived-type bits differ from the definition's function type.
  for (const uint16_t type : {0x8000, 0x0080}) {
    SCOPED_TRACE(type);
    const std::string bad = damaged_copy(user, "type" + std::to_string(type), [&](bytes &b) {
      const size_t at = symbol_entry(b, "type_fn");
      if (!at || b[at + 12] != 0 || b[at + 14] != 0 || b[at + 15] != 0) return false;
      b[at + 14] = uint8_t(type);
      b[at + 15] = uint8_t(type >> 8);
      return true;
    });
    for (const char *kind : {"/dll", "/relocatable"}) {
      SCOPED_TRACE(kind);
      const std::string out = dir + "/type-out" + (kind[1] == 'd' ? ".dll" : ".obj");
      const auto r = link(QEL_LD_PE, {kind, "/noentry", bad, maker, "/out:" + out}, out);
      // Accepted, as the reference accepts it; the one warning names both.
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "qel-ld-pe: warning: type of symbol `type_fn' changed from " +
                           std::to_string(type) + " to 32 in " + maker + " (" +
                           std::to_string(type) + " in " + bad + ")\n");
    }
    const std::string out = dir + "/type-ref.dll";
    const auto ref = link("lld-link-19", {"/dll", "/noentry", bad, maker, "/out:" + out}, out);
    EXPECT_EQ(ref.status, 0) << ref.err;
  }
}

TEST(MsgbPeMessages, ImageTooLargeNamesTheLargestPiece) {
  const std::string one = compile("big-one", "int zeros[16];\n"
                                             "int one_fn(int x) { return zeros[x & 15]; }\n");
  const std::string two = compile("big-two", "int more[16];\n"
                                             "int two_fn(int x) { return more[x & 15]; }\n");
  const std::string dir = scratch_dir() + "/msgb";
  struct grow {
    uint32_t size;
    const char *what;
  };
  // All of 4 GiB, or just short of it so that only the next input's
  // 64 bytes cross the limit.
  for (const grow g : {grow{0xffffffffu, "all"}, grow{0xfffffff0u, "most"}}) {
    SCOPED_TRACE(g.what);
    auto grow_bss = [&](bytes &b) {
      const size_t s = section_header(b, ".bss");
      if (!s || get32(b, s + 16) != 64 || get32(b, s + 20) != 0) return false;
      put32(b, s + 16, g.size);
      return true;
    };
    const std::string big_one = damaged_copy(one, g.what, grow_bss);
    const std::string big_two = damaged_copy(two, g.what, grow_bss);
    struct order {
      std::string first, second, damaged, undamaged;
    };
    for (const order &o : {order{big_one, two, big_one, two}, order{one, big_two, big_two, one}}) {
      SCOPED_TRACE(o.damaged);
      for (const char *kind : {"/dll", "/relocatable"}) {
        SCOPED_TRACE(kind);
        const std::string out = dir + "/big-out" + (kind[1] == 'd' ? ".dll" : ".obj");
        const auto r = link(QEL_LD_PE, {kind, "/noentry", o.first, o.second, "/out:" + out}, out);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.rfind("qel-ld-pe: " + o.damaged + ": section .bss: image size (", 0), 0u)
            << r.err;
        EXPECT_NE(r.err.find(") exceeds maximum allowable size (4294967295)\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find(o.undamaged), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      }
    }
  }
}

TEST(MsgbPeMessages, NameLeftUndefinedByALocalDefinitionNamesItsInput) {
  const std::string main_obj = compile("local-main", "int help_fn(int);\n"
                                                     "int start_fn(void) { return help_fn(2); }\n");
  const std::string helper = compile("local-helper", "int help_fn(int x) { return x + 1; }\n");
  const std::string dir = scratch_dir() + "/msgb";
  const std::string def = dir + "/local.def";
  const std::string def_text = "EXPORTS\n  start_fn\n";
  write_file(def, bytes(def_text.begin(), def_text.end()));
  // A definition made local: static, a label, or no class at all.
  auto localise = [](const std::string &obj, const char *symbol, uint8_t storage_class) {
    return damaged_copy(obj, "class" + std::to_string(storage_class), [&](bytes &b) {
      const size_t at = symbol_entry(b, symbol);
      if (!at || b[at + 16] != 2 || b[at + 12] == 0) return false;
      b[at + 16] = storage_class;
      return true;
    });
  };
  for (const uint8_t storage_class : {uint8_t(0), uint8_t(3), uint8_t(6)}) {
    SCOPED_TRACE(int(storage_class));
    const std::string bad_main = localise(main_obj, "start_fn", storage_class);
    const std::string bad_helper = localise(helper, "help_fn", storage_class);
    struct use {
      std::vector<std::string> args;
      std::string message;
    };
    const std::string exe = dir + "/local.exe", dll = dir + "/local.dll";
    const std::vector<use> uses = {
        {{"/entry:start_fn", "/subsystem:console", helper, bad_main, "/out:" + exe},
         bad_main + ": undefined symbol: start_fn (entry point; not external in this input)"},
        {{"/dll", "/noentry", "/export:start_fn", helper, bad_main, "/out:" + dll},
         bad_main +
             ": undefined symbol: start_fn (exported by /export:start_fn; not external in this "
             "input)"},
        {{"/dll", "/noentry", "/def:" + def, helper, bad_main, "/out:" + dll},
         def + ": undefined symbol: start_fn (exported; not external in " + bad_main + ")"},
        {{"/dll", "/noentry", bad_helper, main_obj, "/out:" + dll},
         "undefined symbol: help_fn referenced by " + main_obj + " (not external in " +
             bad_helper + ")"},
    };
    for (const use &u : uses) {
      SCOPED_TRACE(u.message);
      const std::string &out = u.args.back().substr(5);
      const auto r = link(QEL_LD_PE, u.args, out);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.err, "qel-ld-pe: " + u.message + "\n");
      const auto ref = link("lld-link-19", u.args, out);
      EXPECT_EQ(ref.status, 1) << ref.err;
    }
  }
}

}  // namespace
