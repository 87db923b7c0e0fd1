// qel-ld's two text readers: version scripts (nodes, patterns, their
// kinds and dependencies, and the texts refused) and the input lists that
// name libraries (GROUP, INPUT, AS_NEEDED, OUTPUT_FORMAT).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/link/ld-input-script.h"
#include "tests/link/ld-version-script.h"

namespace {

std::vector<std::string> texts(const qel_version_pattern *p) {
  std::vector<std::string> out;
  for (; p; p = p->next) out.push_back(std::string(p->text) + ((p->flags & 1) ? "=" : "~"));
  return out;
}

TEST(QelLdVersionScript, NodesPatternsAndDependencies) {
  ld_version_script script;
  ASSERT_TRUE(script.parse("# leading comment\n"
                           "V1 { global: foo; \"odd*name\"; ba?; local: *; };\n"
                           "V2 { bar /* implicit global */ ; local: hid[ab]; } V1;\n"
                           "V3 { global: last } V2 V1;\n",
                           "t.map"));
  qel_version_node *v1 = script.nodes();
  ASSERT_TRUE(v1 && v1->next && v1->next->next);
  qel_version_node *v2 = v1->next, *v3 = v2->next;
  EXPECT_STREQ(v1->name, "V1");
  EXPECT_EQ(v1->vernum, 1u);
  EXPECT_EQ(v3->vernum, 3u);
  EXPECT_EQ(v1->name_index, 0xffffffffu);
  EXPECT_EQ(texts(v1->globals), (std::vector<std::string>{"foo=", "odd*name=", "ba?~"}));
  EXPECT_EQ(texts(v1->locals), (std::vector<std::string>{"*~"}));
  EXPECT_EQ(texts(v2->globals), (std::vector<std::string>{"bar="}));
  EXPECT_EQ(texts(v2->locals), (std::vector<std::string>{"hid[ab]~"}));
  ASSERT_TRUE(v2->deps && !v2->deps->next);
  EXPECT_EQ(v2->deps->node, v1);
  ASSERT_TRUE(v3->deps && v3->deps->next);
  EXPECT_EQ(v3->deps->node, v2);
  EXPECT_EQ(v3->deps->next->node, v1);
  EXPECT_TRUE(v1->match(v1->globals, nullptr, "bax"));
  EXPECT_FALSE(v1->match(v1->globals, nullptr, "oddXname"));
}

TEST(QelLdVersionScript, AnonymousNodeStandsAlone) {
  ld_version_script script;
  ASSERT_TRUE(script.parse("{ global: f; local: *; };", "a.map"));
  ASSERT_TRUE(script.nodes());
  EXPECT_EQ(script.nodes()->vernum, 0u);
  EXPECT_STREQ(script.nodes()->name, "");
}

TEST(QelLdVersionScript, BadScriptsAreRefused) {
  for (const char *text : {
           "V1 { global: f; ",               // no closing brace
           "V1 { global: f; }",              // no semicolon
           "V1 global: f; };",               // no opening brace
           "V1 { f; }; V1 { g; };",          // the same node twice
           "V2 { f; } V9;",                  // an unknown dependency
           "{ f; }; V1 { g; };",             // anonymous and named
           "V1 { extern \"C++\" { f; }; };",  // demangled names
           "V1 { f g; };",                   // two patterns without ';'
           "/* open comment",
           "V1 { \"unterminated; };",
       }) {
    ld_version_script script;
    EXPECT_FALSE(script.parse(text, "bad.map")) << text;
  }
}

// A NUL byte is an ordinary character of a word: reading goes on past it
// (once it took a NUL for a mark and made empty words without end).
TEST(QelLdScripts, NulBytesAreWordCharacters) {
  ld_version_script script;
  EXPECT_TRUE(script.parse(std::string("V1 { f\0g; };", 12), "nul.map"));
  ld_version_script lone;
  EXPECT_FALSE(lone.parse(std::string("\0", 1), "nul.map"));
  std::vector<ld_script_input> in;
  bool group = false;
  EXPECT_TRUE(ld_parse_input_script(std::string("GROUP ( a\0b )", 13), "nul", in, group));
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].name, std::string("a\0b", 3));
}

TEST(QelLdInputScript, GroupsAndAsNeededNames) {
  std::vector<ld_script_input> in;
  bool group = false;
  ASSERT_TRUE(ld_parse_input_script(
      "/* GNU ld script\n   comment */\nOUTPUT_FORMAT(elf64-littleaarch64)\n"
      "GROUP ( /lib/libc.so.6 /lib/libc_nonshared.a  AS_NEEDED ( /lib/ld.so.1 ) ),\n"
      "INPUT(-lm, extra.o)\n",
      "libc.so", in, group));
  EXPECT_TRUE(group);
  ASSERT_EQ(in.size(), 5u);
  EXPECT_EQ(in[0].name, "/lib/libc.so.6");
  EXPECT_FALSE(in[0].as_needed);
  EXPECT_EQ(in[2].name, "/lib/ld.so.1");
  EXPECT_TRUE(in[2].as_needed);
  EXPECT_EQ(in[3].name, "-lm");
  EXPECT_EQ(in[4].name, "extra.o");
  EXPECT_TRUE(ld_is_input_script("  GROUP ( a )"));
  EXPECT_TRUE(ld_is_input_script("/* x */"));
  EXPECT_FALSE(ld_is_input_script("\x7f" "ELF\x02\x01"));
  EXPECT_FALSE(ld_is_input_script("!<arch>\n"));
  for (const char *bad : {"GROUP ( a", "GROUP a )", "SECTIONS { }", "OUTPUT_FORMAT(elf32-i386)",
                          "GROUP ( AS_NEEDED ( AS_NEEDED ( a ) ) )", "/* open", "GROUP ( ( a ) )"}) {
    std::vector<ld_script_input> out;
    EXPECT_FALSE(ld_parse_input_script(bad, "bad", out, group)) << bad;
  }
  // OUTPUT_FORMAT names the link's own target: the ARM C library's list
  // in an ARM link, never another machine's.
  std::vector<ld_script_input> arm;
  EXPECT_TRUE(ld_parse_input_script("OUTPUT_FORMAT(elf32-littlearm) GROUP ( a )", "arm", arm,
                                    group, "elf32-littlearm"));
  EXPECT_FALSE(ld_parse_input_script("OUTPUT_FORMAT(elf64-littleaarch64) GROUP ( a )", "arm",
                                     arm, group, "elf32-littlearm"));
}

}  // namespace
