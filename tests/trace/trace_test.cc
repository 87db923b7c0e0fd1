// Trace options, line printers and their routing, the disassembly trace
// and the kept symbol table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/sim-trace.h"
#include "objfile/qel-core.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target.h"
#include "tests/trace/sim-fixture.h"

namespace trace_test {
namespace {

using TraceTest = SimTest;

// Collects categories in ascending number order, whatever the order of the options, so expected
// lists must be written in that order as well.
std::vector<int> flags_on(const sim_trace_settings& t) {
  std::vector<int> on;
  for (int i = 0; i < SIM_TRACE_FLAG_COUNT; ++i)
    if (t.flags[i]) on.push_back(i);
  return on;
}

struct option_case {
  std::vector<std::string> args;
  std::vector<int> expected;  // categories on afterwards
};

TEST_F(TraceTest, OptionsSetCategoriesInBothCopies) {
  // The rows fix how options combine. `--trace` covers four categories, so turning it off after
  // `--trace-insn --trace-branch` clears insn but leaves branch on. `--trace-linenum` also turns
  // on insn, and `--trace-semantics` sets five categories at once.
  const option_case cases[] = {
      {{"--trace-insn"}, {SIM_TRACE_INSN}},
      {{"--trace"}, {SIM_TRACE_INSN, SIM_TRACE_LINENUM, SIM_TRACE_MEMORY, SIM_TRACE_MODEL}},
      {{"-t"}, {SIM_TRACE_INSN, SIM_TRACE_LINENUM, SIM_TRACE_MEMORY, SIM_TRACE_MODEL}},
      {{"--trace-insn", "--trace=off"}, {}},
      {{"--trace-insn", "--trace-branch", "--trace=off"}, {SIM_TRACE_BRANCH}},
      {{"--trace-linenum"}, {SIM_TRACE_INSN, SIM_TRACE_LINENUM}},
      {{"--trace-semantics"},
       {SIM_TRACE_MEMORY, SIM_TRACE_ALU, SIM_TRACE_FPU, SIM_TRACE_VPU, SIM_TRACE_BRANCH}},
      {{"--trace-register=yes", "--trace-syscall=1", "--trace-disasm=on"},
       {SIM_TRACE_DISASM, SIM_TRACE_SYSCALL, SIM_TRACE_REGISTER}},
      {{"--trace-core", "--trace-events", "--trace-core=no", "--trace-events=0"}, {}},
      {{"--trace-decode", "--trace-extract", "--trace-alu", "--trace-fpu", "--trace-vpu",
        "--trace-model"},
       {SIM_TRACE_DECODE, SIM_TRACE_EXTRACT, SIM_TRACE_MODEL, SIM_TRACE_ALU, SIM_TRACE_FPU,
        SIM_TRACE_VPU}},
  };
  for (const option_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // All rows share one simulator, so both copies are zeroed first; otherwise categories set by
    // an earlier row would show up in the next one.
    std::memset(&sd->trace, 0, sizeof sd->trace);
    std::memset(&cpu->trace, 0, sizeof cpu->trace);
    ASSERT_EQ(parse(c.args), SIM_OUTCOME_OK);
    EXPECT_EQ(flags_on(cpu->trace), c.expected);
    EXPECT_EQ(flags_on(sd->trace), c.expected);
    // The summary flag must agree with the individual ones: 0 when the list is empty, 1 as soon as
    // one category is on.
    EXPECT_EQ(cpu->trace.any, c.expected.empty() ? 0 : 1);
  }
  EXPECT_EQ(cap.err, "");
}

TEST_F(TraceTest, BadArgumentsAndFiles) {
  const struct {
    std::vector<std::string> args;
    sim_outcome outcome;
    std::string message;
  } cases[] = {
      {{"--trace=maybe"},
       SIM_OUTCOME_FAIL,
       "Argument `maybe' for `--trace' invalid, one of `on', `off', `yes', `no' expected\n"},
      {{"--trace-semantics=maybe"},
       SIM_OUTCOME_FAIL,
       "Argument `maybe' for `--trace-semantics' invalid, one of `on', `off', `yes', `no' "
       "expected\n"},
      {{"--trace-insn=ON"},
       SIM_OUTCOME_FAIL,
       "Argument `ON' for `--trace-insn' invalid, one of `on', `off', `yes', `no' expected\n"},
      {{"--trace-file=/nonexistent-dir/t.txt"},
       SIM_OUTCOME_FAIL,
       "Unable to open trace output file `/nonexistent-dir/t.txt'\n"},
      {{"--trace-debug"},
       SIM_OUTCOME_OK,
       "Tracing debug support not compiled in, `--trace-debug' ignored\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Captured text builds up across calls, so it is emptied to compare just this row's message.
    cap.err.clear();
    EXPECT_EQ(parse(c.args), c.outcome);
    EXPECT_EQ(cap.err, c.message);
  }
  // A failed semantics option stops at its first category.
  EXPECT_EQ(flags_on(cpu->trace), std::vector<int>{});
}

// Known labels are padded to nine columns so that messages line up. A number without a label is
// shown between question marks, and that includes the real categories linenum (5) and model (7) as
// well as 16, which lies beyond the labelled ones.
TEST_F(TraceTest, CategoryLabels) {
  const struct {
    int category;
    const char* label;
  } cases[] = {
      {SIM_TRACE_INSN, "insn:    "},    {SIM_TRACE_DISASM, "disasm:  "},
      {SIM_TRACE_DECODE, "decode:  "},  {SIM_TRACE_EXTRACT, "extract: "},
      {SIM_TRACE_MEMORY, "memory:  "},  {SIM_TRACE_ALU, "alu:     "},
      {SIM_TRACE_CORE, "core:    "},    {SIM_TRACE_EVENTS, "events:  "},
      {SIM_TRACE_FPU, "fpu:     "},     {SIM_TRACE_VPU, "vpu:     "},
      {SIM_TRACE_BRANCH, "branch:  "},  {SIM_TRACE_SYSCALL, "syscall: "},
      {SIM_TRACE_REGISTER, "reg:     "}, {0, "?0?"},
      {SIM_TRACE_LINENUM, "?5?"},       {SIM_TRACE_MODEL, "?7?"},
      {16, "?16?"},
  };
  for (const auto& c : cases) EXPECT_STREQ(sim_trace_category_label(c.category), c.label);
}

TEST_F(TraceTest, LinesGoToTheErrorPrinterWithoutATraceFile) {
  start();
  // No trace option has been parsed here and the line still appears, so the printer itself does
  // not test the category flags. The label, one separating space and the message's own leading
  // space make up the six spaces before `pc`.
  sim_trace_category_printf(sd, cpu, SIM_TRACE_INSN, " pc = %lx instr = %08x", 0x400000ul,
                            0xd503201fu);
  sim_trace_category_printf(sd, cpu, SIM_TRACE_MODEL, "x=%d", 3);
  // The raw printer accepts a null processor and adds neither a label nor a newline, unlike the
  // category printer, which ends each line itself.
  sim_trace_raw_printf(sd, nullptr, "raw %s", "text");
  EXPECT_EQ(cap.err,
            "insn:      pc = 400000 instr = d503201f\n"
            "?7? x=3\n"
            "raw text");
}

TEST_F(TraceTest, LinesGoToTheTraceFile) {
  char path[] = "/tmp/trace-test-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // mkstemp is used just to obtain a unique existing path. The simulator opens the file again by
  // name, so this descriptor is not needed.
  close(fd);
  ASSERT_EQ(parse({"--trace-insn", std::string("--trace-file=") + path}), SIM_OUTCOME_OK);
  start();
  // Both copies hold the same stream, so lines keep their order whichever copy is used, and
  // flushing through one of them is enough.
  EXPECT_EQ(sd->trace.file, cpu->trace.file);
  sim_trace_category_printf(sd, cpu, SIM_TRACE_INSN, " pc = %lx", 0x10ul);
  // The prefix is set after the first line, so it shows up just in the second, between the padded
  // label and the message.
  std::strcpy(cpu->trace.prefix, "PFX");
  sim_trace_category_printf(sd, cpu, SIM_TRACE_REGISTER, "GR[%d] changes", 1);
  // The stream is still open and buffered, while slurp reads the file by its path; without the
  // flush the text could still be in memory.
  std::fflush(cpu->trace.file);
  EXPECT_EQ(slurp(path), "insn:      pc = 10\nreg:      PFXGR[1] changes\n");
  EXPECT_EQ(cap.err, "");
  std::remove(path);
}

TEST_F(TraceTest, CoreAndEventTracesShareTheTraceFile) {
  char path[] = "/tmp/trace-test-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(parse({"--trace-core", "--trace-events", std::string("--trace-file=") + path}),
            SIM_OUTCOME_OK);
  start();
  // One aligned byte write is enough for a core trace line, which must show both the address 0x100
  // and the value 0x41.
  sim_core_write_aligned_1(cpu, 0, SIM_CORE_WRITE_MAP, 0x100, 0x41);
  // The act of scheduling produces the line, so the callback can be empty and the event need not
  // come due.
  sim_events_schedule_ticks(sd, 5, [](sim_state*, void*) {}, nullptr);
  std::fflush(cpu->trace.file);
  const std::string text = slurp(path);
  // The text is searched rather than compared whole, because the lines carry further details that
  // this test does not fix.
  EXPECT_NE(text.find("write-1 write:0x00000100 <- 0x41\n"), std::string::npos) << text;
  EXPECT_NE(text.find("event scheduled at "), std::string::npos) << text;
  EXPECT_EQ(cap.err, "");
  std::remove(path);
}

TEST_F(TraceTest, DisassemblyWithoutPrinterShowsTheRawWord) {
  start();
  // The bytes are in memory order, lowest first, so they must be shown as the word 0xd503201f.
  const uint8_t nop[4] = {0x1f, 0x20, 0x03, 0xd5};
  ASSERT_EQ(sim_core_write_bytes(sd, nullptr, SIM_CORE_WRITE_MAP, nop, 0x100, 4), 4u);
  sim_trace_disassembly(sd, cpu, 0x100);
  sim_trace_disassembly(sd, cpu, 0xfffe);  // two bytes past the end of memory
  EXPECT_EQ(cap.err,
            "disasm:   .inst\t0xd503201f ; no disassembler\n"
            "disasm:   (unreadable address 0xfffe)\n");
  // Tracing must leave the printer unset when none is available, and that is what selects the raw
  // `.inst` form. The caller data leads the reader callbacks back to their processor.
  EXPECT_EQ(cpu->disasm.printer, nullptr);
  EXPECT_EQ(cpu->disasm.info.caller_data, cpu);
}

TEST_F(TraceTest, DisassemblyReaderFailsOnAShortCopy) {
  start();
  disassemble_info& info = cpu->disasm.info;
  sim_trace_disassembly(sd, cpu, 0);  // prepares the context
  qel_byte buf[4] = {0xaa, 0xaa, 0xaa, 0xaa};
  // Zero means success. Memory ends at 0x10000, so the word at 0xfffc is the last that fits. At
  // 0xfffe two of the four bytes are in range, and such a partial copy must count as a failure,
  // just like the address wholly outside.
  EXPECT_EQ(info.read_target_bytes(0xfffc, buf, 4, &info), 0);
  EXPECT_NE(info.read_target_bytes(0xfffe, buf, 4, &info), 0);
  EXPECT_NE(info.read_target_bytes(0x20000, buf, 4, &info), 0);
  // The printer contract reports the failure through the default reporter.
  cap.err.clear();
  info.report_read_error(DISASM_READ_OUT_OF_BOUNDS, 0xfffe, &info);
  EXPECT_EQ(cap.err, "Address 0xfffe is out of bounds.\n");
}

// A program file whose target vector serves a fixed symbol list.
struct fake_program {
  asection text{};
  asection data{};
  asymbol symbols[3]{};
  qel_target_vector vector{};
  qel file{};
  // These are static because the target vector takes plain function pointers, so its lambdas
  // cannot capture an object. The tests change the two results to force failures, and the
  // constructor resets all three so that nothing carries over between tests.
  static inline int reads = 0;
  static inline long bytes_result = 0;
  static inline long count_result = 3;

  fake_program() {
    text.name = ".text";
    text.vma = 0x400000;
    data.name = ".data";
    data.vma = 0x410000;
    symbols[0].name = "_start";
    symbols[0].section = &text;
    symbols[1].name = "main";
    // Values are offsets from the section start, so main is expected at 0x400000 + 0x40 =
    // 0x400040.
    symbols[1].value = 0x40;
    symbols[1].section = &text;
    symbols[2].name = "buffer";
    symbols[2].value = 0x8;
    symbols[2].section = &data;
    vector.symbol_table_bytes = [](qel*) -> long { return bytes_result; };
    vector.read_symbols = [](qel* f, asymbol** array) -> long {
      ++reads;
      // A negative count plays the part of a failed read and leaves the caller's array untouched.
      // The read is still counted.
      if (count_result < 0) return count_result;
      auto* self = reinterpret_cast<fake_program*>(f->user_data);
      for (int i = 0; i < 3; ++i) array[i] = &self->symbols[i];
      // The list ends with a null entry that is not part of the returned count, which is why the
      // size reported in the constructor is four pointers for three symbols.
      array[3] = nullptr;
      return 3;
    };
    file.target = &vector;
    // The file points back at this object and at its vector, so a fake_program must not be copied
    // or moved while it is in use.
    file.user_data = this;
    reads = 0;
    bytes_result = 4 * sizeof(asymbol*);
    count_result = 3;
  }
};

TEST_F(TraceTest, SymbolAddressesComeFromTheKeptTable) {
  start();
  // Asking before a program file is set must not be remembered as a final answer, since the
  // lookups below succeed on the same state.
  EXPECT_EQ(sim_trace_symbol_address(sd, "end"), -1);  // no program file
  fake_program prog;
  sd->program_file = &prog.file;
  EXPECT_EQ(sim_trace_symbol_address(sd, "main"), 0x400040);
  EXPECT_EQ(sim_trace_symbol_address(sd, "buffer"), 0x410008);
  EXPECT_EQ(sim_trace_symbol_address(sd, "_start"), 0x400000);
  EXPECT_EQ(sim_trace_symbol_address(sd, "end"), -1);
  // A name has to match in full; `mai` is just a prefix of main.
  EXPECT_EQ(sim_trace_symbol_address(sd, "mai"), -1);
  // Five lookups were made since the file was set, two of them for names that do not exist, and a
  // missing name must not cause another read.
  EXPECT_EQ(fake_program::reads, 1);  // read once, then kept
  EXPECT_EQ(sd->symbols.count, 3);
}

TEST_F(TraceTest, SymbolTableFailuresGiveMinusOne) {
  start();
  fake_program prog;
  sd->program_file = &prog.file;
  // The failures come in the order the reader meets them: first the size query, then the symbol
  // read, then a good table. Neither failure may be kept, or the last lookup could not succeed.
  fake_program::bytes_result = -1;
  EXPECT_EQ(sim_trace_read_symbols(sd), 0);
  EXPECT_EQ(sim_trace_symbol_address(sd, "main"), -1);
  fake_program::bytes_result = 4 * sizeof(asymbol*);
  fake_program::count_result = -1;
  EXPECT_EQ(sim_trace_symbol_address(sd, "main"), -1);
  // The table pointer must stay null after a failed read, so that the next request tries again
  // instead of searching an unfilled array.
  EXPECT_EQ(sd->symbols.symbols, nullptr);
  fake_program::count_result = 3;
  EXPECT_EQ(sim_trace_read_symbols(sd), 1);
  EXPECT_EQ(sim_trace_symbol_address(sd, "main"), 0x400040);
}

TEST_F(TraceTest, AnyFlagTracksTheRemainingCategories) {
  ASSERT_EQ(parse({"--trace-insn", "--trace-memory"}), SIM_OUTCOME_OK);
  EXPECT_TRUE(sim_trace_any_p(cpu->trace));
  // Turning off one category must not clear the summary flag while memory is still on. It drops
  // only when the last category goes.
  ASSERT_EQ(parse({"--trace-insn=off"}), SIM_OUTCOME_OK);
  EXPECT_TRUE(sim_trace_any_p(cpu->trace));
  EXPECT_TRUE(sim_trace_p(cpu->trace, SIM_TRACE_MEMORY));
  ASSERT_EQ(parse({"--trace-memory=no"}), SIM_OUTCOME_OK);
  EXPECT_FALSE(sim_trace_any_p(cpu->trace));
}

}  // namespace
}  // namespace trace_test
