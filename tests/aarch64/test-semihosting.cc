// Semihosting calls, heap and stack placement, and the host view of guest
// memory behind console writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "aarch64/aarch64-interp.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "tests/aarch64/machine.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The parameter block and the text lie 0x100 apart, which leaves room for a second block at BLOCK
// + 0x40.
constexpr uint64_t BLOCK = 0x100000;
constexpr uint64_t TEXT = 0x100100;

// A program that makes one semihosting call with W0 = operation and X1 =
// the block, then ends with BRK (status W0).
const char *CALL = "mov x1, x9\nhlt #0xf000\nbrk #0";

struct Output {
  Stop stop;
  std::string out, err;
};

// The machine is passed by reference: callers fill its memory beforehand and can inspect registers
// and memory afterwards. If the semihosting call returns, BRK reports SIM_RUN_EXITED with W0 as
// status, so a stopped status means the call itself ended the run.
Output call(Machine &m, uint32_t operation) {
  m.load(CALL);
  m.set_x(0, operation);
  m.set_x(9, BLOCK);
  CaptureStdout();
  CaptureStderr();
  Stop s = m.run();
  // Pushes out what stdio still buffers, so the guest's text is in the capture before it is read.
  fflush(stdout);
  std::string out = GetCapturedStdout();
  return {s, out, GetCapturedStderr()};
}

// Lays out consecutive 64-bit words. For a write, {1, TEXT, 6} means handle, buffer address and
// length.
void write_block(Machine &m, std::vector<uint64_t> words) {
  for (size_t i = 0; i < words.size(); i++)
    m.write_u64(BLOCK + 8 * i, words[i]);
}

TEST(Semihosting, WriteToStdoutThenExit) {
  Machine m;
  m.write(TEXT, "hello\n", 6);
  // The exit block lies clear of the three-word write block at BLOCK. Its first word is the reason
  // and its second the exit status, so the final 0 comes from memory and not from a register.
  m.write_u64(BLOCK + 0x40, 0x20026);
  m.write_u64(BLOCK + 0x48, 0);
  m.load(R"(
    mov x1, x9
    mov w0, #5
    hlt #0xf000
    add x1, x9, #0x40
    mov w0, #0x18
    hlt #0xf000
    brk #0
  )");
  write_block(m, {1, TEXT, 6});
  m.set_x(9, BLOCK);
  m.set_x(0, 77);
  CaptureStdout();
  Stop s = m.run();
  fflush(stdout);
  EXPECT_EQ(GetCapturedStdout(), "hello\n");
  EXPECT_EQ(s.status, SIM_RUN_EXITED);
  EXPECT_EQ(s.signal, 0);
}

TEST(Semihosting, ExitStatusAndOtherExceptions) {
  {
    Machine m;
    // Only the low 32 bits of the second word become the status: 0x1234500000007 gives 7.
    write_block(m, {0x20026, 0x1234500000007});
    Output o = call(m, 0x18);
    EXPECT_EQ(o.stop.status, SIM_RUN_EXITED);
    EXPECT_EQ(o.stop.signal, 7);
    // The exit leaves pc on the HLT, the second instruction, instead of stepping past it.
    EXPECT_EQ(m.regs().pc, 0x400004u);
  }
  {
    Machine m;
    // Any reason tested here other than 0x20026 stops the run instead of exiting; this one gives
    // signal 2, while the unknown operation 0x30 below gives 5.
    write_block(m, {0x20023, 0});
    Output o = call(m, 0x18);
    EXPECT_EQ(o.stop.status, SIM_RUN_STOPPED);
    EXPECT_EQ(o.stop.signal, 2);
  }
  {
    Machine m;
    Output o = call(m, 0x30);
    EXPECT_EQ(o.stop.status, SIM_RUN_STOPPED);
    EXPECT_EQ(o.stop.signal, 5);
  }
}

TEST(Semihosting, WriteLimitsAndHandles) {
  // One byte more than the limit, so both sides of the boundary can be tested.
  std::string text(1281, 'x');
  {
    // 1280 bytes are printed, whole.
    Machine m;
    m.write(TEXT, text.data(), text.size());
    write_block(m, {1, TEXT, 1280});
    Output o = call(m, 5);
    EXPECT_EQ(o.stop.status, SIM_RUN_EXITED);
    EXPECT_EQ(o.out, text.substr(0, 1280));
    // The write call returns 0 in W0 when everything was written, and BRK then uses the same 0 as
    // its status.
    EXPECT_EQ(m.x(0), 0u);
  }
  {
    Machine m;
    m.write(TEXT, text.data(), text.size());
    // An oversized write is refused whole: nothing is printed, not even the first 1280 bytes.
    write_block(m, {1, TEXT, 1281});
    Output o = call(m, 5);
    EXPECT_EQ(o.stop.status, SIM_RUN_STOPPED);
    EXPECT_EQ(o.stop.signal, 10);
    EXPECT_EQ(o.out, "");
  }
  {
    Machine m;
    m.write(TEXT, "oops", 4);
    // Handle 3 is neither 1 nor 2, so the call stops the run without output.
    write_block(m, {3, TEXT, 4});
    Output o = call(m, 5);
    EXPECT_EQ(o.stop.status, SIM_RUN_STOPPED);
    EXPECT_EQ(o.stop.signal, 6);
    EXPECT_EQ(o.out, "");
  }
  {
    // Handle 2 goes through the error printer; a zero byte does not end
    // the text on either handle.
    Machine m;
    // The length is explicit because the text holds a zero byte: 6 + 1 + 5 = 12. The comparison
    // string needs it too, or it would end at the zero.
    m.write(TEXT, "to err\0shown", 12);
    write_block(m, {2, TEXT, 12});
    Output o = call(m, 5);
    EXPECT_EQ(o.stop.status, SIM_RUN_EXITED);
    EXPECT_NE(o.err.find(std::string("to err\0shown", 12)), std::string::npos);
  }
  {
    Machine m;
    m.write(TEXT, "ab\0cd!\n", 7);
    write_block(m, {1, TEXT, 7});
    Output o = call(m, 5);
    EXPECT_EQ(o.stop.status, SIM_RUN_EXITED);
    EXPECT_EQ(o.out, std::string("ab\0cd!\n", 7));
  }
}

// A buffer that starts in memory but runs past its end is refused before
// anything is read; so is one that starts outside.
TEST(Semihosting, WriteBufferOutsideMemory) {
  // Memory ends at 0x08000000. The first buffer runs to 0x08000010, 16 bytes too far, and the
  // second begins outside.
  const std::pair<uint64_t, uint64_t> buffers[] = {{0x07FFFFF0, 0x20}, {0x09000000, 4}};
  for (auto [buffer, length] : buffers) {
    Machine m;
    write_block(m, {1, buffer, length});
    Output o = call(m, 5);
    EXPECT_EQ(o.stop.status, SIM_RUN_STOPPED);
    EXPECT_EQ(o.stop.signal, 10);
    EXPECT_EQ(o.out, "");
  }
  Machine m;
  // This buffer ends exactly at the end of memory and is accepted, so the last byte is usable.
  m.write(0x07FFFFF0, "0123456789abcdef", 16);
  write_block(m, {1, 0x07FFFFF0, 16});
  Output o = call(m, 5);
  EXPECT_EQ(o.stop.status, SIM_RUN_EXITED);
  EXPECT_EQ(o.out, "0123456789abcdef");
}

TEST(Semihosting, Queries) {
  Machine m;
  // The count is global and other tests may have raised it, so the three handles are checked
  // relative to its value now.
  unsigned first = aarch64_semihosting_open_count;
  // Each result is moved to one of X10 to X17 at once, because the next operation number
  // overwrites W0.
  m.load(R"(
    mov x1, x9
    mov w0, #1
    hlt #0xf000
    mov x10, x0
    mov w0, #1
    hlt #0xf000
    mov x11, x0
    mov w0, #1
    hlt #0xf000
    mov x12, x0
    mov w0, #2
    hlt #0xf000
    mov x13, x0
    mov w0, #9
    hlt #0xf000
    mov x14, x0
    mov w0, #0x13
    hlt #0xf000
    mov x15, x0
    add x1, x9, #0x20
    mov w0, #0x15
    hlt #0xf000
    mov x16, x0
    mov w0, #0x10
    hlt #0xf000
    mov x17, x0
    brk #0
  )");
  m.set_x(9, BLOCK);
  // The command-line block holds a pointer to its buffer. The buffer starts as all ones, so
  // reading 0 later proves that the call cleared it.
  m.write_u64(BLOCK + 0x20, BLOCK + 0x40);
  m.write_u64(BLOCK + 0x40, ~0ull);
  Stop s = m.run();
  ASSERT_EQ(s.status, SIM_RUN_EXITED);
  EXPECT_EQ(m.x(10), first);
  EXPECT_EQ(m.x(11), first + 1);
  EXPECT_EQ(m.x(12), first + 2);
  EXPECT_EQ(m.x(13), 0u);
  EXPECT_EQ(m.x(14), 1u);
  EXPECT_EQ(m.x(15), 0u);
  EXPECT_EQ(m.x(16), 0u);
  EXPECT_EQ(m.read_u64(BLOCK + 0x40), 0u);  // empty command line
  // The clock reading depends on the run, so only an upper bound is checked.
  EXPECT_LT(m.x(17), 1000000u);
}

TEST(Semihosting, HeapInfoWithoutEndSymbol) {
  Machine m;
  // The first word of the block points to where the four results go.
  m.write_u64(BLOCK, BLOCK + 0x100);
  Output o = call(m, 0x16);
  ASSERT_EQ(o.stop.status, SIM_RUN_EXITED);
  // The order is heap base, heap limit, stack base, stack limit. Without the symbol, the heap base
  // is the stack top less 1 MiB: 0x07FFFF00 - 0x100000 = 0x07EFFF00. Heap and stack share that
  // range and grow towards each other.
  EXPECT_EQ(m.read_u64(BLOCK + 0x100), 0x07EFFF00u);
  EXPECT_EQ(m.read_u64(BLOCK + 0x108), 0x07FFFF00u);
  EXPECT_EQ(m.read_u64(BLOCK + 0x110), 0x07FFFF00u);
  EXPECT_EQ(m.read_u64(BLOCK + 0x118), 0x07EFFF00u);
  EXPECT_NE(o.err.find("Unable to find 'end' symbol - using addr based upon stack instead 7efff00\n"),
            std::string::npos)
      << o.err;
}

// Symbols given to the instance as the tracing module keeps them.
class SymbolTable {
public:
  explicit SymbolTable(sim_state *sd) : sd_(sd) {}
  // The name and section pointers are stored as given, so both must outlive the table and the
  // machine that uses it; the tests declare their sections before the machine.
  void add(const char *name, uint64_t value, asection *section, uint32_t flags = 0) {
    asymbol *s = new asymbol{};
    s->name = name;
    s->value = value;
    s->section = section;
    s->flags = flags;
    owned_.push_back(s);
  }
  // Hands the table to the instance, which frees the pointer array.
  void install() {
    // Allocated with malloc to suit the instance's release of the array, while the symbols it
    // points to still belong to this class.
    auto **array = static_cast<asymbol **>(std::malloc(sizeof(asymbol *) * owned_.size()));
    for (size_t i = 0; i < owned_.size(); i++)
      array[i] = owned_[i];
    sd_->symbols.symbols = array;
    sd_->symbols.count = (int64_t)owned_.size();
  }
  // Declared after the machine, the table is destroyed first, so the instance may free its pointer
  // array later but must not read the symbols. Keeping the pointers in owned_ also covers symbols
  // that setup filters out of the array.
  ~SymbolTable() {
    for (asymbol *s : owned_)
      delete s;
  }

private:
  sim_state *sd_;
  std::vector<asymbol *> owned_;
};

TEST(Semihosting, HeapInfoFromEndSymbol) {
  asection data{};
  data.name = ".data";
  data.vma = 0x10000;
  Machine m;
  SymbolTable symbols(m.sd());
  // A symbol's address is its section's vma plus its value: 0x10000 + 0x2345 = 0x12345, which
  // becomes both heap base and stack limit.
  symbols.add("end", 0x2345, &data);
  symbols.install();
  m.write_u64(BLOCK, BLOCK + 0x100);
  Output o = call(m, 0x16);
  ASSERT_EQ(o.stop.status, SIM_RUN_EXITED);
  EXPECT_EQ(m.read_u64(BLOCK + 0x100), 0x12345u);
  EXPECT_EQ(m.read_u64(BLOCK + 0x108), 0x07FFFF00u);
  EXPECT_EQ(m.read_u64(BLOCK + 0x110), 0x07FFFF00u);
  EXPECT_EQ(m.read_u64(BLOCK + 0x118), 0x12345u);
  EXPECT_EQ(o.err.find("Unable to find"), std::string::npos) << o.err;
  EXPECT_EQ(m.regs().gr[31], 0x07FFFF00u);
}

TEST(Semihosting, SyscallTraceLines) {
  Machine m({"--trace-syscall"});
  // Read before the run, since the open call hands out this number and raises the count.
  unsigned handle = aarch64_semihosting_open_count;
  m.write(TEXT, "hi\n", 3);
  write_block(m, {1, TEXT, 3});
  // The last operation, 0x31, is unknown and stops the run, so no BRK is needed.
  m.load(R"(
    mov x1, x9
    mov w0, #1
    hlt #0xf000
    mov w0, #5
    hlt #0xf000
    mov w0, #0x16
    add x1, x9, #0x40
    hlt #0xf000
    mov w0, #0x31
    hlt #0xf000
  )");
  m.set_x(9, BLOCK);
  // The heap results land on TEXT, so the program has to print the text before it asks for the
  // heap.
  m.write_u64(BLOCK + 0x40, BLOCK + 0x100);
  CaptureStdout();
  CaptureStderr();
  Stop s = m.run();
  fflush(stdout);
  std::string out = GetCapturedStdout(), err = GetCapturedStderr();
  EXPECT_EQ(s.status, SIM_RUN_STOPPED);
  EXPECT_EQ(s.signal, 5);
  EXPECT_EQ(out, "hi\n");
  for (std::string line : {"syscall:   AngelSVC: Open file " + std::to_string(handle),
                           std::string("syscall:  write of 3 bytes from 100100 on descriptor 1"),
                           std::string("syscall:   AngelSVC: Get Heap Info"),
                           std::string("syscall:   HLT [Unknown angel 31]")})
    EXPECT_NE(err.find(line + "\n"), std::string::npos) << line << "\n" << err;
}

// Data reaching the stack top is reported on the memory trace; the stack
// stays where it is.
TEST(ProgramSetup, ExecutableTooBig) {
  asection data{};
  data.name = ".bss";
  // With a symbol value of 0, _end is at 0x08000000, above the stack top 0x07FFFF00.
  data.vma = 0x08000000;
  Machine m({"--trace-memory"});
  SymbolTable symbols(m.sd());
  symbols.add("_end", 0, &data);
  symbols.install();
  CaptureStderr();
  m.setup(0x400000);
  std::string err = GetCapturedStderr();
  EXPECT_EQ(m.regs().gr[31], 0x07FFFF00u);
  EXPECT_NE(err.find("memory:   ERROR: executable is too big: 8000000\n"), std::string::npos)
      << err;
}

TEST(ProgramSetup, SymbolsFilteredAndSorted) {
  asection text{}, common{};
  text.name = ".text";
  text.vma = 0x400000;
  common.name = "*COM*";
  common.flags = SECTION_COMMON;
  Machine m;
  SymbolTable symbols(m.sd());
  // Added out of address order, so the order checked later must come from the sort in setup.
  symbols.add("zeta", 0x100, &text);
  symbols.add("$x", 0x40, &text);
  symbols.add("", 0x50, &text);
  symbols.add("alpha", 0x0, &text);
  symbols.add("x_kem2_compiled", 0x60, &text);
  symbols.add("debugging", 0x70, &text, SYMBOL_DEBUG);
  symbols.add("undefined", 0x80, QEL_UND_SECTION);
  symbols.add("shared", 0x90, &common);
  symbols.add("mid", 0x80, &text);
  symbols.install();
  m.setup(0x400000);
  // Of the nine symbols, six are dropped: the $x and empty names, x_kem2_compiled, and the
  // debugging, undefined and common ones.
  ASSERT_EQ(m.sd()->symbols.count, 3);
  EXPECT_STREQ(m.sd()->symbols.symbols[0]->name, "alpha");
  EXPECT_STREQ(m.sd()->symbols.symbols[1]->name, "mid");
  EXPECT_STREQ(m.sd()->symbols.symbols[2]->name, "zeta");
  // A lookup takes the last symbol at or below the address: 0x40007F is still alpha and 0x400080
  // is mid. Below the first symbol the name is empty, and the last one has no upper end.
  const std::pair<uint64_t, const char *> lookups[] = {
      {0x3FFFFF, ""},      {0x400000, "alpha"}, {0x40007F, "alpha"},
      {0x400080, "mid"},   {0x400090, "mid"},   {0x400100, "zeta"},
      {0x7FFFFFF, "zeta"},
  };
  for (auto [address, name] : lookups)
    EXPECT_STREQ(aarch64_function_name_at(m.sd(), address), name) << std::hex << address;
}

TEST(ProgramSetup, StackTopAndEntry) {
  Machine m;
  CaptureStderr();
  // Clearing the two low bits aligns the entry to an instruction: 0x400123 becomes 0x400120.
  m.setup(0x400123 & ~3u);
  std::string err = GetCapturedStderr();
  EXPECT_EQ(m.regs().gr[31], 0x07FFFF00u);
  EXPECT_EQ(m.regs().gr[29], 0x07FFFF00u);
  // The marker in X30 is what makes a RET from the outermost function end the program.
  EXPECT_EQ(m.regs().gr[30], aarch64_return_marker);
  EXPECT_EQ(m.regs().pc, 0x400120u);
  // The heap placement is worked out during setup, so the message appears without any semihosting
  // call.
  EXPECT_NE(err.find("Unable to find 'end' symbol"), std::string::npos);
}

}  // namespace
