// The trace value buffer (inputs " ::" results) and the trace prefix.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/sim-fpu.h"
#include "common/sim-trace-buffer.h"
#include "objfile/qel-core.h"
#include "objfile/qel-section.h"
#include "objfile/qel-target.h"
#include "tests/trace/sim-fixture.h"

namespace trace_test {
namespace {

using TraceBufferTest = SimTest;

// Checks the exact text of trace lines and of the prefix they carry. Inputs are pushed into a
// buffer of 16 slots in cpu->trace.values, and emitting a result prints inputs and results as one
// line, which the fixture captures in cap.err. The prefix tests read cpu->trace.prefix instead,
// some with planted line information. Overfilling the buffer or the prefix ends the process, so
// those cases are death tests.
TEST_F(TraceBufferTest, InputsSeparatorAndResults) {
  start();
  const uint32_t in[2] = {1, 0x2a};
  const uint32_t out[1] = {0x2b};
  sim_trace_push_input_words(sd, cpu, SIM_TRACE_ALU, 2, in);
  sim_trace_emit_result_words(sd, cpu, 1, out);
  // Two inputs leave 33 - 22 = 11 columns before the separator's field.
  EXPECT_EQ(cap.err, "alu:       0x00000001 0x0000002a" + std::string(11, ' ') +
                         " :: 0x0000002b\n");
  EXPECT_EQ(cpu->trace.values.input_category, 0u);
}

// The padding goes by the number of values and not by their printed width: two inputs leave 11
// columns here just as two plain words do, though each value also shows its bits.
TEST_F(TraceBufferTest, SoftwareFloatingPointValuesAsDoubles) {
  start();
  sim_fpu in[2];
  sim_fpu_d2(&in[0], 1.5);
  sim_fpu_d2(&in[1], -2.0);
  sim_fpu sum;
  sim_fpu_add(&sum, &in[0], &in[1]);
  sim_trace_push_input_fpu(sd, cpu, SIM_TRACE_FPU, 2, in);
  sim_trace_emit_result_fpu(sd, cpu, &sum);
  EXPECT_EQ(cap.err, "fpu:            1.5 (0x3ff8000000000000)       -2 (0xc000000000000000)" +
                         std::string(11, ' ') + " ::     -0.5 (0xbfe0000000000000)\n");
}

TEST_F(TraceBufferTest, ValueKinds) {
  start();
  const struct {
    std::function<void()> emit;
    std::string expected;
  } cases[] = {
      {[&] {
         sim_trace_push_input_bool(sd, cpu, SIM_TRACE_BRANCH, 1);
         sim_trace_emit_result_bool(sd, cpu, 0);
       },
       "branch:    true    " + std::string(22, ' ') + " :: false   \n"},
      {[&] {
         sim_trace_push_input_address(sd, cpu, SIM_TRACE_MEMORY, 0x1000);
         sim_trace_emit_result_address(sd, cpu, 0x2000);
       },
       "memory:    0x00001000" + std::string(22, ' ') + " :: 0x00002000\n"},
      {[&] {
         const uint64_t bits[1] = {0x3ff8000000000000ull};  // 1.5
         sim_trace_push_input_fp_bits(sd, cpu, SIM_TRACE_FPU, 1, bits);
         // With no result stored, the line ends after the inputs and has neither padding nor
         // separator.
         sim_trace_emit_result(sd, cpu);
       },
       "fpu:            1.5 (0x3ff8000000000000)\n"},
      {[&] {
         const float f = 2.0f;
         uint32_t bits;
         std::memcpy(&bits, &f, 4);
         // Mixes three kinds in one line: the 4-byte float shows its own 32-bit pattern, the
         // double only its value, and the 8-byte word all 16 digits. Three inputs fill the 33
         // columns, so no padding comes before the separator.
         sim_trace_begin_inputs(sd, cpu, SIM_TRACE_FPU);
         sim_trace_store_value(sd, cpu, SIM_TRACE_VALUE_FP, 4, &bits);
         const double d = -0.25;
         sim_trace_store_value(sd, cpu, SIM_TRACE_VALUE_DOUBLE, 8, &d);
         const uint64_t wide = 0x1122334455667788ull;
         sim_trace_store_value(sd, cpu, SIM_TRACE_VALUE_WORD, 8, &wide);
         sim_trace_emit_result_word_string(sd, cpu, 7, "ok");
       },
       "fpu:              2 (0x40000000)    -0.25 0x1122334455667788 :: 0x00000007 ok      "
       "\n"},
  };
  for (const auto& c : cases) {
    cap.err.clear();
    // Emitting a line leaves the slot count as it was, so each case empties the buffer itself.
    cpu->trace.values.count = 0;
    c.emit();
    EXPECT_EQ(cap.err, c.expected);
  }
}

TEST_F(TraceBufferTest, StringsTakeWholeSlots) {
  start();
  sim_trace_begin_inputs(sd, cpu, SIM_TRACE_SYSCALL);
  // Slots hold eight bytes, so this string needs two. With no inputs pushed, all 33 input columns
  // are blank.
  sim_trace_emit_result_string(sd, cpu, "12345678");  // 9 bytes with the NUL
  EXPECT_EQ(cpu->trace.values.count, 2);
  EXPECT_EQ(cap.err, "syscall:  " + std::string(33, ' ') + " :: 12345678\n");
  cpu->trace.values.count = 0;
  sim_trace_emit_result_string(sd, cpu, "1234567");  // exactly one slot
  EXPECT_EQ(cpu->trace.values.count, 1);
}

TEST_F(TraceBufferTest, PrefixFlushesPendingInputsAsIncomplete) {
  start();
  const uint32_t in[1] = {5};
  sim_trace_push_input_words(sd, cpu, SIM_TRACE_ALU, 1, in);
  // Inputs still pending when the next instruction's prefix is set are printed as a line of their
  // own and the buffer is reset, so they cannot mix with the next instruction's values.
  sim_trace_prefix(sd, cpu, 0x1000, 0x1000, 0, nullptr, 0, "%s", "add");
  EXPECT_EQ(cap.err, "alu:       0x00000005" + std::string(22, ' ') +
                         " :: (instruction incomplete)\n");
  EXPECT_EQ(cpu->trace.values.count, 0);
  EXPECT_EQ(cpu->trace.values.input_category, 0u);
}

TEST_F(TraceBufferTest, PrefixLayouts) {
  start();
  sim_trace_prefix(sd, cpu, 0, 0x1234, 0, nullptr, 0, "%s", "add");
  // Without a source place, the part before " -" is padded to 30 columns: 9 for the address and
  // its space, 3 for the text and 18 blanks.
  EXPECT_EQ(std::string(cpu->trace.prefix), "0x001234 add" + std::string(18, ' ') + " -");
  sim_trace_prefix(sd, cpu, 0, 0x1234, 0, "main.c", 17, "x");
  // With a file and line the padded width is 48: 12 for the place, 9 for the address, 1 for the
  // text and 26 blanks. The line form below pads to the same width.
  EXPECT_EQ(std::string(cpu->trace.prefix),
            "main.c:17   0x001234 x" + std::string(26, ' ') + " -");
  // Line form without line information: an empty 20-character field.
  sim_trace_prefix(sd, cpu, 0, 0x1234, 1, nullptr, 0, "y");
  EXPECT_EQ(std::string(cpu->trace.prefix),
            "0x001234 " + std::string(20, ' ') + " y" + std::string(17, ' ') + " -");
  // A long message is not padded.
  const std::string long_text(60, 'z');
  sim_trace_prefix(sd, cpu, 0, 0x1234, 0, nullptr, 0, "%s", long_text.c_str());
  EXPECT_EQ(std::string(cpu->trace.prefix), "0x001234 " + long_text + " -");
  // Every trace line carries the prefix after its label.
  cap.err.clear();
  sim_trace_prefix(sd, cpu, 0, 0x40, 0, nullptr, 0, "i");
  sim_trace_category_printf(sd, cpu, SIM_TRACE_INSN, "m");
  EXPECT_EQ(cap.err, "insn:     0x000040 i" + std::string(20, ' ') + " -m\n");
}

// A program whose line information names one place for every address.
struct line_info {
  // Static members, because the lambdas stored in the target vector must convert to plain function
  // pointers and so cannot capture anything.
  static inline unsigned line = 0;
  static inline const char* function = nullptr;
  // Offset of the latest query; a test zeroes it first to detect that no query was made.
  static inline qel_vma asked = 0;
};

TEST_F(TraceBufferTest, LinePrefixFromTheProgramsLineInformation) {
  start();
  asection text{};
  text.name = ".text";
  text.vma = 0x400000;
  qel_target_vector vector{};
  // Room for a single pointer, the terminator of an empty symbol table.
  vector.symbol_table_bytes = [](qel*) -> long { return sizeof(asymbol*); };
  vector.read_symbols = [](qel*, asymbol** array) -> long {
    array[0] = nullptr;
    return 0;
  };
  vector.nearest_line = [](qel*, asymbol**, asection*, qel_vma offset, const char** file,
                           const char** function, unsigned* line, unsigned*) {
    line_info::asked = offset;
    *file = "src/dir/demo.c";
    *function = line_info::function;
    *line = line_info::line;
    return true;
  };
  qel file{};
  file.target = &vector;
  sd->program_file = &file;
  sd->text_section = &text;
  sd->text_start = 0x400000;
  sd->text_end = 0x400100;

  line_info::line = 12;
  line_info::function = "main";
  sim_trace_prefix(sd, cpu, 0, 0x400010, 1, nullptr, 0, "y");
  // The lookup gets an offset into the section, not an address: 0x400010 - 0x400000 = 0x10.
  EXPECT_EQ(line_info::asked, 0x10u);
  EXPECT_EQ(std::string(cpu->trace.prefix),
            "0x400010 #12   main           y" + std::string(17, ' ') + " -");
  line_info::line = 0;
  line_info::function = nullptr;
  sim_trace_prefix(sd, cpu, 0, 0x400020, 1, nullptr, 0, "y");
  EXPECT_EQ(std::string(cpu->trace.prefix),
            "0x400020 ---   demo.c         y" + std::string(17, ' ') + " -");
  // Outside .text no line information is asked for.
  line_info::asked = 0;
  // text_end is exclusive, so the address equal to it already counts as outside.
  sim_trace_prefix(sd, cpu, 0, 0x400100, 1, nullptr, 0, "y");
  EXPECT_EQ(line_info::asked, 0u);
  EXPECT_EQ(std::string(cpu->trace.prefix),
            "0x400100 " + std::string(20, ' ') + " y" + std::string(17, ' ') + " -");
  // The section is a local of this test, and the fixture's TearDown, which closes the simulator
  // later, clears only program_file.
  sd->text_section = nullptr;
}

// Fatal errors must reach the real standard error for the death checks.
class TraceBufferDeathTest : public TraceBufferTest {
 protected:
  void SetUp() override {
    TraceBufferTest::SetUp();
    // Set after the base SetUp, which installs the capturing printer. EXPECT_DEATH matches what
    // the dying child writes to standard error, and a captured string would be lost with it.
    callbacks.vprintf_err = host_vprintf_err;
  }
};

TEST_F(TraceBufferDeathTest, SeventeenthSlotOverflows) {
  start();
  const uint32_t w[4] = {1, 2, 3, 4};
  // Pushes of the same category add up, so four of four words fill all 16 slots.
  for (int i = 0; i < 4; ++i) sim_trace_push_input_words(sd, cpu, SIM_TRACE_ALU, 4, w);
  EXPECT_EQ(cpu->trace.values.count, 16);
  EXPECT_DEATH(sim_trace_push_input_words(sd, cpu, SIM_TRACE_ALU, 1, w),
               "trace buffer overflow");
}

TEST_F(TraceBufferDeathTest, StringThatDoesNotFitOverflows) {
  start();
  const uint32_t w[3] = {1, 2, 3};
  // Five pushes of three words leave exactly one slot free.
  for (int i = 0; i < 5; ++i) sim_trace_push_input_words(sd, cpu, SIM_TRACE_ALU, 3, w);
  EXPECT_EQ(cpu->trace.values.count, 15);
  // Two slots needed, one left: refused instead of writing past the buffer.
  EXPECT_DEATH(sim_trace_emit_result_string(sd, cpu, "123456789"), "trace buffer overflow");
}

TEST_F(TraceBufferDeathTest, OverlongPrefixEndsTheRunCleanly) {
  start();
  const std::string text(300, 'q');
  EXPECT_DEATH(sim_trace_prefix(sd, cpu, 0, 0, 0, nullptr, 0, "%s", text.c_str()),
               "trace prefix longer than 255 characters");
}

}  // namespace
}  // namespace trace_test
