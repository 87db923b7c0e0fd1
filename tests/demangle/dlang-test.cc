// The D demangler against its grammar: one row per production (a name and
// the text it gives, or a refusal), the same rows through llvm-cxxfilt-19
// where that tool reads them, the back-reference expansion cap, literals
// nested past what the host stack holds, and the cap on symbol-parameter
// tries thrown away.
//
// Most rows carry their production inside a function's parameter list
// ("_D3foo3barF" ... "Zv") or a template's arguments ("_D3foo__T3bar" ...
// "Z3bari"), because only the qualified name is printed.  llvm-cxxfilt-19
// reads only qualified names with a basic type or 'Z' after them and the
// special names; its text is compared wherever it reads a row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "demangle/demangle.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

// What llvm-cxxfilt-19 makes of a row.
enum class cxxfilt { unread, agrees, differs };

struct d_row {
  const char *name;
  const char *want;  // nullptr: refused
  cxxfilt tool = cxxfilt::unread;
  const char *why = nullptr;  // for cxxfilt::differs: why our text holds
};

void PrintTo(const d_row &row, std::ostream *os) { *os << row.name; }

constexpr cxxfilt kAgrees = cxxfilt::agrees;
constexpr cxxfilt kDiffers = cxxfilt::differs;

const d_row kRows[] = {
    // MangledName: 'Z' or a type after the name; the entry's own refusals.
    {"_Dmain", "D main", kAgrees},
    {"_D3foo3barZ", "foo.bar", kAgrees},
    {"_D3foo3bari", "foo.bar", kAgrees},
    {"_D", nullptr},
    {"_DZ", nullptr},
    {"_D3foo", nullptr},
    {"_D3foo3bariZ", nullptr},  // text left over
    // Not a D name; the tool reads it as C++.
    {"_Z1fv", nullptr, kDiffers, "a C++ name, which the D entry refuses"},

    // QualifiedName: anonymous components, a function component, modifiers
    // printed only for the symbol's own name, the undone last function.
    {"_D03foo0003bari", "foo.bar", kAgrees},
    {"_D3foo3barFiZ3bazi", "foo.bar(int).baz"},
    {"_D3foo3barMxFZv", "foo.bar() const"},
    {"_D3foo3barMyFZv", "foo.bar() immutable"},
    {"_D3foo3barMOxFZv", "foo.bar() shared const"},
    {"_D3foo3barMNgFZv", "foo.bar() inout"},
    {"_D3foo3barMNhFZv", nullptr},  // 'N' with a letter other than g
    {"_D3foo3bazFS3foo3barMxFZ1SZv", "foo.baz(foo.bar().S)"},
    {"_D8demangle4testFZ", nullptr},

    // Identifier: back reference, template of unknown and known length,
    // fake parent, a length longer than the rest.
    {"_D3foo3barQii", "foo.bar.foo", kAgrees},
    {"_D3foo__T3barTiZ3bari", "foo.bar!(int).bar"},
    {"_D3foo__U3barTiZ3bari", "foo.bar!(int).bar"},
    {"_D3foo10__T3barTiZ3bari", "foo.bar!(int).bar", kDiffers,
     "the tool prints a template instance as a plain identifier"},
    {"_D3foo11__T3barTiZ3bari", nullptr},  // the instance is 10 long
    {"_D3foo7__S12343bari", "foo.bar", kAgrees},
    {"_D3foo9bari", nullptr},

    // Special names.
    {"_D3foo3Bar6__ctorMFZv", "foo.Bar.this()"},
    {"_D3foo3Bar6__dtorMFZv", "foo.Bar.~this()"},
    {"_D3foo3Bar6__initZ", "initializer for foo.Bar", kAgrees},
    {"_D3foo3Bar6__vtblZ", "vtable for foo.Bar", kAgrees},
    {"_D3foo3Bar7__ClassZ", "ClassInfo for foo.Bar", kAgrees},
    {"_D3foo3Bar10__postblitMFZv", "foo.Bar.this(this)"},
    {"_D3foo3Bar11__InterfaceZ", "Interface for foo.Bar", kAgrees},
    {"_D3foo12__ModuleInfoZ", "ModuleInfo for foo", kAgrees},

    // Template instance: its name must be a symbol name, not anonymous.
    {"_D3foo__T0barTiZ3bari", nullptr},
    {"_D3foo__TiZ3bari", nullptr},

    // TemplateArgs: separator, 'H', 'V' through a type back reference, 'X',
    // an unknown letter.
    {"_D3foo__T3barTiTaZ3bari", "foo.bar!(int, char).bar"},
    {"_D3foo__T3barHTiZ3bari", "foo.bar!(int).bar"},
    {"_D3foo__T3barTbVQci1Z3bari", "foo.bar!(bool, true).bar"},
    {"_D3foo__T3barX3abcZ3bari", "foo.bar!(abc).bar"},
    {"_D3foo__T3barX99abcZ3bari", nullptr},
    {"_D3foo__T3barKiZ3bari", nullptr},

    // Symbol parameter: a whole symbol, a back reference, a length that
    // runs into the symbol's own digits, the last try, no reading at all.
    {"_D3foo__T3barS_D3baz3quxFZvZ3bari", "foo.bar!(baz.qux()).bar"},
    {"_D3foo__T3barSQmZ3bari", "foo.bar!(foo).bar"},
    {"_D3foo__T3barS11_D3baz3quxZZ3bari", "foo.bar!(baz.qux).bar"},
    {"_D3foo__T3barS43bazZ3bari", "foo.bar!(baz).bar"},
    {"_D3foo__T3barS3_D3bazZZ3bari", "foo.bar!(baz).bar"},
    {"_D3foo__T3barS53bazZ3bari", nullptr},

    // Type, one row per letter.
    {"_D3foo3barFOiZv", "foo.bar(shared(int))"},
    {"_D3foo3barFxiZv", "foo.bar(const(int))"},
    {"_D3foo3barFyiZv", "foo.bar(immutable(int))"},
    {"_D3foo3barFNgiZv", "foo.bar(inout(int))"},
    {"_D3foo3barFNhG4fZv", "foo.bar(__vector(float[4]))"},
    {"_D3foo3barFNnZv", "foo.bar(typeof(*null))"},
    {"_D3foo3barFAiZv", "foo.bar(int[])"},
    {"_D3foo3barFG4iZv", "foo.bar(int[4])"},
    {"_D3foo3barFGiZv", "foo.bar(int[])"},
    {"_D3foo3barFHaiZv", "foo.bar(int[char])"},
    {"_D3foo3barFPiZv", "foo.bar(int*)"},
    {"_D3foo3barFPFiZvZv", "foo.bar(void(int) function)"},
    {"_D3foo3barFFiZvZv", "foo.bar(void(int) function)"},
    {"_D3foo3barFC3foo3BazZv", "foo.bar(foo.Baz)"},
    {"_D3foo3barFS3foo3BazZv", "foo.bar(foo.Baz)"},
    {"_D3foo3barFE3foo3BazZv", "foo.bar(foo.Baz)"},
    {"_D3foo3barFT3foo3BazZv", "foo.bar(foo.Baz)"},
    {"_D3foo3barFDFiZvZv", "foo.bar(void(int) delegate)"},
    {"_D3foo3barFDxFZvZv", "foo.bar(void() delegate const)"},
    {"_D3foo3barFDFZvDQeZv", "foo.bar(void() delegate, void() delegate)"},
    {"_D3foo3barFB2iaZv", "foo.bar(Tuple!(int, char))"},
    {"_D3foo3barFAiQcZv", "foo.bar(int[], int[])"},
    {"_D3foo3barFvZv", "foo.bar(void)"},
    {"_D3foo3barFgZv", "foo.bar(byte)"},
    {"_D3foo3barFhZv", "foo.bar(ubyte)"},
    {"_D3foo3barFsZv", "foo.bar(short)"},
    {"_D3foo3barFtZv", "foo.bar(ushort)"},
    {"_D3foo3barFiZv", "foo.bar(int)"},
    {"_D3foo3barFkZv", "foo.bar(uint)"},
    {"_D3foo3barFlZv", "foo.bar(long)"},
    {"_D3foo3barFmZv", "foo.bar(ulong)"},
    {"_D3foo3barFfZv", "foo.bar(float)"},
    {"_D3foo3barFdZv", "foo.bar(double)"},
    {"_D3foo3barFeZv", "foo.bar(real)"},
    {"_D3foo3barFoZv", "foo.bar(ifloat)"},
    {"_D3foo3barFpZv", "foo.bar(idouble)"},
    {"_D3foo3barFjZv", "foo.bar(ireal)"},
    {"_D3foo3barFqZv", "foo.bar(cfloat)"},
    {"_D3foo3barFrZv", "foo.bar(cdouble)"},
    {"_D3foo3barFcZv", "foo.bar(creal)"},
    {"_D3foo3barFbZv", "foo.bar(bool)"},
    {"_D3foo3barFaZv", "foo.bar(char)"},
    {"_D3foo3barFuZv", "foo.bar(wchar)"},
    {"_D3foo3barFwZv", "foo.bar(dchar)"},
    {"_D3foo3barFnZv", "foo.bar(typeof(null))"},
    {"_D3foo3barFziZv", "foo.bar(cent)"},
    {"_D3foo3barFzkZv", "foo.bar(ucent)"},
    {"_D3foo3barFzaZv", nullptr},
    {"_D3foo3barFiNzZv", nullptr},
    {"_D3foo3barK", nullptr},

    // FunctionType: the calling conventions and attributes; g, h, k and n
    // begin a parameter instead.
    {"_D3foo3barFPUiZvZv", "foo.bar(extern(C) void(int) function)"},
    {"_D3foo3barFPWiZvZv", "foo.bar(extern(Windows) void(int) function)"},
    {"_D3foo3barFPViZvZv", "foo.bar(extern(Pascal) void(int) function)"},
    {"_D3foo3barFPRiZvZv", "foo.bar(extern(C++) void(int) function)"},
    {"_D3foo3barFPYiZvZv", "foo.bar(extern(Objective-C) void(int) function)"},
    {"_D3foo3barFDiZvZv", nullptr},  // no calling convention after 'D'
    {"_D3foo3barFPFNaZvZv", "foo.bar(void() pure function)"},
    {"_D3foo3barFPFNbZvZv", "foo.bar(void() nothrow function)"},
    {"_D3foo3barFPFNcZvZv", "foo.bar(void() ref function)"},
    {"_D3foo3barFPFNdZvZv", "foo.bar(void() @property function)"},
    {"_D3foo3barFPFNeZvZv", "foo.bar(void() @trusted function)"},
    {"_D3foo3barFPFNfZvZv", "foo.bar(void() @safe function)"},
    {"_D3foo3barFPFNiZvZv", "foo.bar(void() @nogc function)"},
    {"_D3foo3barFPFNjZvZv", "foo.bar(void() return function)"},
    {"_D3foo3barFPFNlZvZv", "foo.bar(void() scope function)"},
    {"_D3foo3barFPFNmZvZv", "foo.bar(void() @live function)"},
    {"_D3foo3barFPFNaNgiZvZv", "foo.bar(void(inout(int)) pure function)"},
    {"_D3foo3barFPFNoZvZv", nullptr},
    {"_D3foo3barFNaNbZv", "foo.bar()"},  // the symbol's own attributes are dropped

    // Parameters: variadics, storage classes, the end of the name.
    {"_D3foo3barFiXv", "foo.bar(int...)"},
    {"_D3foo3barFYv", "foo.bar(...)"},
    {"_D3foo3barFiYv", "foo.bar(int, ...)"},
    {"_D3foo3barFi", nullptr},
    {"_D3foo3barFMiZv", "foo.bar(scope int)"},
    {"_D3foo3barFNkiZv", "foo.bar(return int)"},
    {"_D3foo3barFIiZv", "foo.bar(in int)"},
    {"_D3foo3barFIKiZv", "foo.bar(in ref int)"},
    {"_D3foo3barFJiZv", "foo.bar(out int)"},
    {"_D3foo3barFKiZv", "foo.bar(ref int)"},
    {"_D3foo3barFLiZv", "foo.bar(lazy int)"},
    {"_D3foo3barFiaZv", "foo.bar(int, char)"},

    // Type back reference: into itself through the limit, value 0, before
    // the start of the symbol.
    {"_D3foo3barFPQbZv", nullptr},
    {"_D3foo3barFiQaZv", nullptr},
    {"_D3foo3barFQzzZv", nullptr},

    // Value, one row per letter.
    {"_D3foo__T3barVPinZ3bari", "foo.bar!(null).bar"},
    {"_D3foo__T3barVlN5Z3bari", "foo.bar!(-5L).bar"},
    {"_D3foo__T3barVii5Z3bari", "foo.bar!(5).bar"},
    {"_D3foo__T3barVi5Z3bari", "foo.bar!(5).bar"},
    {"_D3foo__T3barVdeA8P1Z3bari", "foo.bar!(0xA.8p1).bar"},
    {"_D3foo__T3barVqcA8P1cA8P2Z3bari", "foo.bar!(0xA.8p1+0xA.8p2i).bar"},
    {"_D3foo__T3barVqcA8P1A8P2Z3bari", nullptr},  // no 'c' between the parts
    {"_D3foo__T3barVAyaa3_616263Z3bari", "foo.bar!(\"abc\").bar"},
    {"_D3foo__T3barVAyuw3_616263Z3bari", "foo.bar!(\"abc\"w).bar"},
    {"_D3foo__T3barVAywd3_616263Z3bari", "foo.bar!(\"abc\"d).bar"},
    {"_D3foo__T3barVAiA2i1i2Z3bari", "foo.bar!([1, 2]).bar"},
    {"_D3foo__T3barVHiiA1i1i2Z3bari", "foo.bar!([1:2]).bar"},
    {"_D3foo__T3barVS3foo1SS2i1i2Z3bari", "foo.bar!(foo.S(1, 2)).bar"},
    {"_D3foo__T3barVPFZvf_D3baz3quxFZvZ3bari", "foo.bar!(baz.qux()).bar"},
    {"_D3foo__T3barViKZ3bari", nullptr},

    // Integers by type letter.
    {"_D3foo__T3barVai97Z3bari", "foo.bar!('a').bar"},
    {"_D3foo__T3barVai10Z3bari", "foo.bar!('\\x0a').bar"},
    {"_D3foo__T3barVui1234Z3bari", "foo.bar!('\\u04d2').bar"},
    {"_D3foo__T3barVwi10Z3bari", "foo.bar!('\\U0000000a').bar"},
    {"_D3foo__T3barVbi1Vbi0Z3bari", "foo.bar!(true, false).bar"},
    {"_D3foo__T3barVhi5Vti6Vki7Z3bari", "foo.bar!(5u, 6u, 7u).bar"},
    {"_D3foo__T3barVli5Z3bari", "foo.bar!(5L).bar"},
    {"_D3foo__T3barVmi5Z3bari", "foo.bar!(5uL).bar"},
    {"_D3foo__T3barViNZ3bari", nullptr},  // no digits

    // Reals.
    {"_D3foo__T3barVdeNANZ3bari", "foo.bar!(NaN).bar"},
    {"_D3foo__T3barVdeINFZ3bari", "foo.bar!(Inf).bar"},
    {"_D3foo__T3barVdeNINFZ3bari", "foo.bar!(-Inf).bar"},
    {"_D3foo__T3barVdeNA8P1Z3bari", "foo.bar!(-0xA.8p1).bar"},
    {"_D3foo__T3barVdeA8PN1Z3bari", "foo.bar!(0xA.8p-1).bar"},
    {"_D3foo__T3barVdeA8Z3bari", nullptr},  // no 'P'

    // String literals: escapes, hexadecimal digits of either case.
    {"_D3foo__T3barVAyaa9_20090a0d0c0b414a7FZ3bari",
     "foo.bar!(\" \\t\\n\\r\\f\\vAJ\\x7F\").bar"},
    {"_D3foo__T3barVAyaa1_zzZ3bari", nullptr},
    {"_D3foo__T3barVAyaa1x41Z3bari", nullptr},

    // Numbers: the largest value, one more, a length at the end of the name.
    {"_D3foo__T3barVwi4294967295Z3bari", "foo.bar!('\\Uffffffff').bar"},
    {"_D3foo__T3barVwi4294967296Z3bari", nullptr},
    {"_D4294967296fooi", nullptr},
    {"_D3foo3", nullptr},
};

std::string text_of(char *p) {
  std::string s = p ? p : "(null)";
  std::free(p);
  return s;
}

class DlangGrammar : public testing::TestWithParam<d_row> {};

TEST_P(DlangGrammar, Production) {
  const d_row &row = GetParam();
  EXPECT_EQ(text_of(demangle_d_symbol(row.name, 0)), row.want ? row.want : "(null)");
  // The front end under the D style gives the same text.
  EXPECT_EQ(text_of(demangle_symbol(row.name, DEMANGLE_OPT_DLANG)),
            row.want ? row.want : "(null)");
}

INSTANTIATE_TEST_SUITE_P(Rows, DlangGrammar, testing::ValuesIn(kRows));

// Every row through the tool at once: where it reads a row it must agree,
// unless the row says why our text differs; where it leaves a name as it
// is, the row says so too.
TEST(DlangGrammarTool, RowsAgreeWithLlvmCxxfilt) {
  std::string found;
  int status;
  ASSERT_TRUE(testlib::shell_capture("command -v llvm-cxxfilt-19", found, status));
  if (status != 0)
    GTEST_SKIP() << "llvm-cxxfilt-19 is not installed";
  testlib::scratch_dir dir("dlang-rows.");
  ASSERT_FALSE(dir.path().empty());
  std::string file = dir.file("names.txt");
  {
    std::ofstream o(file);
    for (const d_row &row : kRows)
      o << row.name << "\n";
  }
  std::string out;
  ASSERT_TRUE(testlib::shell_capture("llvm-cxxfilt-19 < " + file, out, status));
  ASSERT_EQ(status, 0);
  std::vector<std::string> theirs;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    theirs.push_back(line);
  ASSERT_EQ(theirs.size(), std::size(kRows));
  for (size_t i = 0; i < theirs.size(); i++) {
    const d_row &row = kRows[i];
    const std::string ours = row.want ? row.want : row.name;
    switch (row.tool) {
    case cxxfilt::unread:
      EXPECT_EQ(theirs[i], row.name) << "the tool now reads this row";
      break;
    case cxxfilt::agrees:
      EXPECT_EQ(theirs[i], ours) << row.name;
      break;
    case cxxfilt::differs:
      EXPECT_NE(theirs[i], row.name) << row.name << ": the tool no longer reads it";
      EXPECT_NE(theirs[i], ours) << row.name << ": the tool now agrees (" << row.why << ")";
      break;
    }
  }
}

// A parameter list of "i", then a tuple of COUNT back references to that
// "i", then one back reference to the tuple: expanding the last one makes
// COUNT nested expansions.
std::string nested_backrefs(size_t count) {
  auto backref = [](size_t distance) {
    std::string digits(1, char('a' + distance % 26));
    for (distance /= 26; distance; distance /= 26)
      digits.insert(digits.begin(), char('A' + distance % 26));
    return "Q" + digits;
  };
  std::string s = "_D3foo3barFi";
  const size_t int_at = s.size() - 1;
  const size_t tuple_at = s.size();
  s += "B" + std::to_string(count);
  for (size_t k = 0; k < count; k++)
    s += backref(s.size() - int_at);
  s += backref(s.size() - tuple_at);
  return s + "Zv";
}

TEST(DlangBackrefs, NestedExpansionsAreCappedUnlessNoLimits) {
  std::string tuple = "Tuple!(int";
  for (int k = 1; k < 2049; k++)
    tuple += ", int";
  tuple += ")";
  EXPECT_EQ(text_of(demangle_d_symbol(nested_backrefs(2049).c_str(), 0)),
            "foo.bar(int, " + tuple + ", " + tuple + ")");
  EXPECT_EQ(text_of(demangle_d_symbol(nested_backrefs(2050).c_str(), 0)), "(null)");
  EXPECT_NE(text_of(demangle_d_symbol(nested_backrefs(2050).c_str(), DEMANGLE_OPT_NO_LIMITS)),
            "(null)");
}

// Array, associative-array and struct literals nest inside each other with
// no type in between; past the nesting cap the name is refused instead of
// running the host stack out.
TEST(DlangLiterals, DeepNestingIsRefusedNotACrash) {
  auto nested = [](const std::string &open, size_t depth, const std::string &inner) {
    std::string s = open;
    for (size_t k = 0; k < depth; k++)
      s += "A1";
    return s + inner + "Z3bari";
  };
  EXPECT_EQ(text_of(demangle_d_symbol(nested("_D3foo__T3barVAi", 3, "i1").c_str(), 0)),
            "foo.bar!([[[1]]]).bar");
  EXPECT_EQ(text_of(demangle_d_symbol(nested("_D3foo__T3barVAi", 400000, "i1").c_str(), 0)),
            "(null)");
  EXPECT_EQ(text_of(demangle_d_symbol(nested("_D3foo__T3barVHiiA1", 400000, "i1i2").c_str(), 0)),
            "(null)");
  std::string structs = "_D3foo__T3barVS3foo1S";
  for (int k = 0; k < 400000; k++)
    structs += "S1";
  EXPECT_EQ(text_of(demangle_d_symbol((structs + "i1Z3bari").c_str(), 0)), "(null)");
}

// Symbol parameters of length 99 nested DEPTH deep, none of them 99 long:
// each level is read as 99 long, as a 9-long template, then as anything,
// and each read repeats the tries of the levels inside, so they multiply.
std::string nested_symbol_parameters(int depth) {
  std::string s = "_D3foo";
  for (int k = 0; k < depth; k++)
    s += "__T3barS99";
  s += "__T3quxTiZ" + std::string(size_t(depth), 'Z');
  return s + "6000" + std::string(6000, 'x') + "i";
}

TEST(DlangSymbolParameters, ThrownAwayTriesAreCapped) {
  const std::string want =
      "foo.bar!(bar!(bar!(qux!(int))))." + std::string(6000, 'x');
  EXPECT_EQ(text_of(demangle_d_symbol(nested_symbol_parameters(3).c_str(), 0)), want);
  // Read as the grammar says, this one takes hours; past the cap it is
  // refused, with or without the no-limits option.
  EXPECT_EQ(text_of(demangle_d_symbol(nested_symbol_parameters(30).c_str(), 0)), "(null)");
  EXPECT_EQ(text_of(demangle_d_symbol(nested_symbol_parameters(30).c_str(),
                                      DEMANGLE_OPT_NO_LIMITS)),
            "(null)");
}

}  // namespace
