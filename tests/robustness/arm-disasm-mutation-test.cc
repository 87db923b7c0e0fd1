// Random words and halfwords through the ARM and Thumb printers: buffers
// of exact size on the heap (so a read past the end shows under the
// sanitizers), every machine, both byte orders, options and mapping
// states; each unit prints something or reports a read error, and the
// reported size never runs past the buffer.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "disasm/arm-tables.h"
#include "samples.h"

using namespace robustness;

namespace {

int discard_text(void* stream, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  *static_cast<size_t*>(stream) += strlen(buffer);
  return n;
}

int discard_styled(void* stream, disassembler_style style, const char* format, ...) {
  (void)style;
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  *static_cast<size_t*>(stream) += strlen(buffer);
  return n;
}

TEST(ArmDisasmMutation, RandomUnitsOnEveryMachine) {
  std::mt19937 random(seed_for("arm-disasm"));
  const int count = rounds(400, 4000);
  static const char* const options[] = {nullptr, "force-thumb", "reg-names-raw,force-thumb",
                                        "coproc0=cde,coproc7=cde,force-thumb", "no-force-thumb"};
  for (int round = 0; round < count; round++) {
    const size_t length = random() % 64;
    qel_byte* bytes = static_cast<qel_byte*>(malloc(length ? length : 1));
    for (size_t i = 0; i < length; i++) bytes[i] = qel_byte(random());
    // Some buffers lean on the encodings that start 32-bit Thumb units.
    if (length > 0 && random() % 4 == 0) bytes[length - 1] |= 0xe8;

    arm_disassembler_reset();
    size_t printed = 0;
    disassemble_info info;
    disassemble_info_init(&info, &printed, discard_text, discard_styled);
    info.architecture = ARCH_ARM_NUMBER;
    info.machine = random() % 29;
    info.flags = DISASM_MACHINE_GIVEN | (random() % 3 == 0 ? DISASM_INSN_HAS_RELOC : 0);
    info.buffer = bytes;
    info.buffer_length = length;
    info.buffer_address = random() % 2 ? 0 : 0x8000;
    info.options = options[random() % 5];
    disassembler_target_setup(&info);
    const bool big = random() % 2;
    disassembler_printer printer = disassembler_select(ARCH_ARM_NUMBER, big, 0, nullptr);

    uint64_t address = info.buffer_address;
    // Start at odd halfwords too, so that the IT scan walks backwards.
    if (length > 2 && random() % 2) address += 2;
    while (address < info.buffer_address + length) {
      const uint64_t before = printed;
      const int size = printer(address, &info);
      ASSERT_TRUE(size == -1 || size == 2 || size == 4 || size == 1) << size;
      ASSERT_GT(printed, before);
      if (size < 0) break;
      ASSERT_LE(address + uint64_t(size), info.buffer_address + length);
      address += uint64_t(size);
    }
    free(bytes);
  }
  arm_disassembler_reset();
}

}  // namespace
