// Module hook lists on an instance assembled step by step: run order of
// appended and prepended hooks, a failing init hook, teardown, and the
// instance settings the modules leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objfile/qel.h"
#include "tests/common/fw-test-util.h"

namespace {

// The log shared by the hooks below. It outlives each test, so a test clears it before the steps
// it wants to observe.
std::vector<std::string> calls;

// Hooks are plain function pointers and carry no data of their own. The template argument gives
// each one a distinct function and a distinct entry in the log.
template <int N>
sim_outcome hook(sim_state*) {
  calls.push_back("hook" + std::to_string(N));
  return SIM_OUTCOME_OK;
}

sim_outcome failing(sim_state*) {
  calls.push_back("failing");
  return SIM_OUTCOME_FAIL;
}

void info(sim_state*, int verbose) { calls.push_back("info" + std::to_string(verbose)); }

// An instance with its modules installed but not started.
sim_state* prepared(capture_table* cb) {
  reset_framework_settings();
  sim_state* sd = sim_state_create(SIM_OPEN_MODE_STANDALONE, &cb->table, 0);
  sim_processors_allocate(sd, 0, sizeof(aarch64_register_state));
  EXPECT_EQ(sim_module_prepare(sd, "/some/dir/aarch64-sim"), SIM_OUTCOME_OK);
  return sd;
}

TEST(Modules, HookOrderAndTeardown) {
  capture_table cb;
  sim_state* sd = prepared(&cb);
  // The instance name is the last component of the path given to prepare.
  EXPECT_STREQ(sd->instance_name, "aarch64-sim");
  EXPECT_STREQ(sd->processor->name, "cpu0");
  // Without a model of its own, the processor's model data points at its own registers.
  EXPECT_EQ(sd->processor->model_data, &sd->processor->registers);
  calls.clear();
  sim_module_add_init_hook(sd, hook<1>);
  sim_module_add_init_hook(sd, hook<2>);
  sim_module_add_suspend_hook(sd, hook<3>);
  sim_module_add_suspend_hook(sd, hook<4>);
  sim_module_add_uninstall_hook(sd, hook<5>);
  sim_module_add_uninstall_hook(sd, hook<6>);
  sim_module_add_info_hook(sd, info);
  // The configuration is settled before the modules start, here and in the test below.
  EXPECT_EQ(sim_config_settle(sd), SIM_OUTCOME_OK);
  EXPECT_EQ(sim_module_start(sd), SIM_OUTCOME_OK);
  EXPECT_EQ(sd->processor->state, sd);
  EXPECT_EQ(calls, (std::vector<std::string>{"hook1", "hook2"}));  // after the modules' own
  calls.clear();
  // No resume hook was added, so the entries checked next come from the suspend hooks alone.
  EXPECT_EQ(sim_module_run_resume_hooks(sd), SIM_OUTCOME_OK);
  EXPECT_EQ(sim_module_run_suspend_hooks(sd), SIM_OUTCOME_OK);
  EXPECT_EQ(calls, (std::vector<std::string>{"hook4", "hook3"}));  // prepended: reverse order
  calls.clear();
  sim_instance_info(sd, 1);
  EXPECT_EQ(calls.back(), "info1");
  calls.clear();
  // Uninstall hooks run last added first. They take the instance as argument, so processors and
  // state are released only afterwards.
  sim_module_teardown(sd);
  EXPECT_EQ(sd->modules, nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"hook6", "hook5"}));
  sim_processors_release(sd);
  sim_state_destroy(sd);
  reset_framework_settings();
}

TEST(Modules, AFailingInitHookStopsTheHooksAfterIt) {
  capture_table cb;
  sim_state* sd = prepared(&cb);
  calls.clear();
  sim_module_add_init_hook(sd, failing);
  sim_module_add_init_hook(sd, hook<1>);
  EXPECT_EQ(sim_config_settle(sd), SIM_OUTCOME_OK);
  // The start fails at the first hook and hook1 never runs. Teardown is still due after such a
  // failure.
  EXPECT_EQ(sim_module_start(sd), SIM_OUTCOME_FAIL);
  EXPECT_EQ(calls, (std::vector<std::string>{"failing"}));
  sim_module_teardown(sd);
  // EXPECT_EXIT runs the second teardown in a child process. The instance here survives the failed
  // assertion and is released below.
  EXPECT_EXIT(sim_module_teardown(sd), ::testing::ExitedWithCode(1),
              "assertion failed - STATE_MODULES \\(sd\\) != NULL");
  sim_processors_release(sd);
  sim_state_destroy(sd);
  reset_framework_settings();
}

TEST(Modules, ArchitectureAndListings) {
  // The two listing options print while the command line is read, and unlike --help they let the
  // open go on.
  test_instance t({"--architecture=aarch64", "--architecture-info", "--target-info"});
  ASSERT_NE(t.sd(), nullptr) << t.err();
  ASSERT_NE(t.sd()->architecture, nullptr);
  EXPECT_EQ(t.sd()->architecture->arch, 79u);
  EXPECT_EQ(t.cpu()->model, nullptr);
  EXPECT_EQ(t.out().rfind("Possible architectures: ", 0), 0u) << t.out();
  EXPECT_NE(t.out().find(" aarch64"), std::string::npos);
  EXPECT_NE(t.out().find("\nPossible targets: "), std::string::npos);
  EXPECT_NE(t.out().find(" elf64-littleaarch64"), std::string::npos);
}

TEST(Modules, VersionCommandListsTheConfiguration) {
  test_instance t({});
  ASSERT_NE(t.sd(), nullptr);
  // As a command, version returns to the caller. The --version option ends a stand-alone process
  // instead.
  sim_command_execute(t.sd(), "version");
  EXPECT_NE(t.out().find("This SIM was configured as:\nWITH_TARGET_BYTE_ORDER = UNKNOWN_ENDIAN\n"
                         "HOST_BYTE_ORDER = LITTLE_ENDIAN\n"),
            std::string::npos)
      << t.out();
  EXPECT_NE(t.out().find("WITH_PROFILE = -1\n"), std::string::npos);
}

}  // namespace
