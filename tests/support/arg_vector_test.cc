// Argument vectors: splitting with quotes and backslashes, writing and
// reading back, @file expansion (nesting, missing files, self-inclusion,
// directories), quoted commands, and concatenation.
#include "support/arg-vector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/alloc.h"
#include "tests/support/subprocess.h"

namespace {

// Copies the entries up to the terminating null pointer. A null vector gives an empty list, just
// as a vector without arguments does, so a test that must tell the two apart has to look at the
// pointer itself.
std::vector<std::string> to_strings(char **v) {
  std::vector<std::string> out;
  for (; v && *v; ++v) out.emplace_back(*v);
  return out;
}

// The strings are copied out before the vector is freed, so the list returned here does not depend
// on memory owned by the argument vector.
std::vector<std::string> split(const char *text) {
  char **v = arg_vector_from_string(text);
  std::vector<std::string> out = to_strings(v);
  arg_vector_free(v);
  return out;
}

using strings = std::vector<std::string>;

TEST(ArgVector, Splitting) {
  // Inside double quotes a backslash goes away before $, `, a double quote or another backslash,
  // but stays before n: "a\nb" keeps all four characters. Single quotes keep backslashes as they
  // are. Quoted and bare pieces that touch form one argument, so x'y z'w gives "xy zw". An empty
  // pair of quotes still makes an argument, while blank text makes none. A backslash at the end is
  // dropped, and an unclosed quote runs to the end of the text.
  struct { const char *text; strings expected; } cases[] = {
      {"one \"t o\" th\\ ree", {"one", "t o", "th ree"}},
      {"''", {""}},
      {"\"\"", {""}},
      {"   \t\n ", {}},
      {"", {}},
      {"\"a\\nb\" \"a\\$b\"", {"a\\nb", "a$b"}},
      {"\"q\\\"q\" \"s\\\\s\" \"b\\`b\"", {"q\"q", "s\\s", "b`b"}},
      {"trail\\", {"trail"}},
      {"a\\\nb", {"ab"}},
      {"'it''s' 'a \"b\" c'", {"its", "a \"b\" c"}},
      {"'\\n'", {"\\n"}},
      {"x'y z'w", {"xy zw"}},
      {"'unclosed rest", {"unclosed rest"}},
      {"\va\fb\rc", {"a", "b", "c"}},
  };
  for (auto &c : cases) EXPECT_EQ(split(c.text), c.expected) << c.text;
  EXPECT_EQ(arg_vector_from_string(nullptr), nullptr);
}

TEST(ArgVector, ManyArgumentsGrowTheVector) {
  std::string text;
  // Leaves a blank after w99 as well. The count of exactly 100 below therefore also shows that
  // trailing blanks add no empty argument.
  for (int i = 0; i < 100; ++i) text += "w" + std::to_string(i) + " ";
  strings got = split(text.c_str());
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got[99], "w99");
}

TEST(ArgVector, DupCountFree) {
  const char *texts[] = {"a", "bc", nullptr};
  char **copy = arg_vector_dup(texts);
  EXPECT_EQ(arg_vector_count(copy), 2);
  // A different address shows that the strings were copied too, and not just the array of
  // pointers.
  EXPECT_NE(copy[0], texts[0]);
  EXPECT_EQ(to_strings(copy), (strings{"a", "bc"}));
  arg_vector_free(copy);
  EXPECT_EQ(arg_vector_dup(nullptr), nullptr);
  EXPECT_EQ(arg_vector_count(nullptr), 0);
  arg_vector_free(nullptr);
}

// Covers the arguments that need care when written: an empty one, blanks, both kinds of quote, a
// backslash, a tab and a newline. Unless the writer protects them, splitting would drop or break
// them.
TEST(ArgVector, WrittenVectorSplitsBackTheSame) {
  const char *texts[] = {"", "with blank", "q'uo\"te", "back\\slash",
                         "tab\there", "new\nline", "plain", nullptr};
  scratch_dir dir;
  std::string path = dir.file("args");
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_EQ(arg_vector_write(texts, f), 0);
  fclose(f);
  f = fopen(path.c_str(), "r");
  std::string contents;
  // An int, because fgetc returns EOF as a value outside the range of a byte; a char could confuse
  // the two.
  int c;
  while ((c = fgetc(f)) != EOF) contents += static_cast<char>(c);
  fclose(f);
  strings expected;
  for (const char **p = texts; *p; ++p) expected.emplace_back(*p);
  EXPECT_EQ(split(contents.c_str()), expected) << contents;
  // A result of 1 reports failure, here for a null stream and below for a stream that cannot be
  // written.
  EXPECT_EQ(arg_vector_write(texts, nullptr), 1);

  FILE *read_only = fopen(path.c_str(), "r");
  // Without a buffer, a failing write cannot be held back until fclose, when the result has
  // already been returned.
  setvbuf(read_only, nullptr, _IONBF, 0);
  EXPECT_EQ(arg_vector_write(texts, read_only), 1);
  fclose(read_only);
}

// Expands a vector built from texts and returns the result; checks that
// the caller's vector was left alone.
strings expand(const strings &args, bool expect_new = true) {
  std::vector<char *> v;
  // The strings are heap copies owned by v and are released at the end of this function.
  for (auto &a : args) v.push_back(strdup_or_exit(a.c_str()));
  v.push_back(nullptr);
  char **original = v.data();
  char **vector = original;
  int count = static_cast<int>(args.size());
  // Both arguments are read and updated. The count leaves out the terminating null pointer, and
  // the vector pointer changes only if something was expanded, which expect_new states.
  arg_vector_expand_at_files(&count, &vector);
  strings out = to_strings(vector);
  EXPECT_EQ(count, static_cast<int>(out.size()));
  EXPECT_EQ(vector != original, expect_new);
  EXPECT_EQ(to_strings(original), args) << "the caller's vector is unchanged";
  // The original array belongs to the std::vector, so it must not go to arg_vector_free; a
  // replacement array is separate and has to be freed here.
  if (vector != original) arg_vector_free(vector);
  for (char *p : v) free(p);
  return out;
}

TEST(ArgVector, AtFileExpansion) {
  scratch_dir dir;
  std::string two = dir.write("two", "alpha 'b c'\n");
  // Expanding this file yields another @-argument between x and y, which must be expanded in
  // place: x, alpha, "b c", y.
  std::string nested = dir.write("nested", "x @" + two + " y");
  std::string empty = dir.write("empty", "  \n");
  EXPECT_EQ(expand({"prog", "@" + two, "last"}),
            (strings{"prog", "alpha", "b c", "last"}));
  EXPECT_EQ(expand({"prog", "@" + nested}),
            (strings{"prog", "x", "alpha", "b c", "y"}));
  // A file holding just blanks removes its argument without putting anything in its place, yet
  // still produces a new vector.
  EXPECT_EQ(expand({"prog", "a", "@" + empty, "b"}),
            (strings{"prog", "a", "b"}));
  std::string missing = "@" + dir.file("missing");
  // A file that cannot be found is no error: the argument stays as typed and the caller's vector
  // is kept.
  EXPECT_EQ(expand({"prog", missing, "z"}, false),
            (strings{"prog", missing, "z"}));
  // Argument 0 is never expanded.
  EXPECT_EQ(expand({"@" + two}, false), (strings{"@" + two}));
}

TEST(ArgVector, SelfIncludingFileStopsAtTheLimit) {
  scratch_dir dir;
  std::string self = dir.file("self");
  dir.write("self", "@" + self);
  // The expansion ends the process on this error, so it runs in a child whose exit code and error
  // text can be examined. The file names itself, so the limit is what ends the loop.
  child_result r = run_in_child([&] { expand({"tool", "@" + self}); });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.error_text, "tool: error: too many @-files encountered\n");

  // 1999 @-arguments are still allowed.
  strings args = {"tool"};
  // No such file exists, so the arguments stay as they are and expand is told to expect the same
  // vector.
  for (int i = 0; i < 1999; ++i) args.push_back("@" + dir.file("none"));
  r = run_in_child([&] { expand(args, false); });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
}

// Unlike a missing file, which is left in place as plain text, a directory ends the process with
// exit code 1.
TEST(ArgVector, DirectoryAsAtFileStops) {
  scratch_dir dir;
  child_result r = run_in_child([&] { expand({"tool", "@" + dir.path()}); });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.error_text, "tool: error: @-file refers to a directory\n");
}

TEST(ArgVector, QuotedCommand) {
  scratch_dir dir;
  // The file's text is -a 'it'\''s' "b c". The middle argument closes its quote, adds an escaped
  // quote and opens a new one, which joins to it's.
  std::string file = dir.write("opts", "-a 'it'\\''s' \"b c\"");
  char *plain = at_file_to_quoted_command("prog", "-x");
  // An argument without @ comes back without added quotes, but is still freed below like the other
  // results.
  EXPECT_STREQ(plain, "-x");
  char *quoted = at_file_to_quoted_command("prog", ("@" + file).c_str());
  EXPECT_STREQ(quoted, "'-a' 'it'\\''s' 'b c'");
  // The quoted text splits back into the file's arguments.
  EXPECT_EQ(split(quoted), (strings{"-a", "it's", "b c"}));
  std::string missing = "@" + dir.file("missing");
  char *unread = at_file_to_quoted_command("prog", missing.c_str());
  EXPECT_EQ(std::string(unread), "'" + missing + "'");
  free(plain);
  free(quoted);
  free(unread);
}

TEST(ArgVector, Concatenation) {
  // The null argument ends the list. The terminator of the result is not counted: 2 + 0 + 3 gives
  // 5.
  EXPECT_EQ(concat_length("ab", "", "cde", nullptr), 5u);
  EXPECT_EQ(concat_length(nullptr, nullptr), 0u);
  char buffer[16];
  EXPECT_EQ(concat_into(buffer, "x", "yz", nullptr), buffer);
  EXPECT_STREQ(buffer, "xyz");
  char shared[16];
  // concat_into_shared takes no buffer argument and writes through this global, so it must be set
  // before the call.
  concat_shared_buffer = shared;
  EXPECT_EQ(concat_into_shared("1", "2", "3", nullptr), shared);
  EXPECT_STREQ(shared, "123");

  char *empty = concat_strings(nullptr, nullptr);
  EXPECT_STREQ(empty, "");
  char *s = concat_strings("/usr", "/", "lib", nullptr);
  EXPECT_STREQ(s, "/usr/lib");
  // The old text may be a part of the new one.
  s = concat_strings_replace(s, s, "/", s, nullptr);
  EXPECT_STREQ(s, "/usr/lib//usr/lib");
  s = concat_strings_replace(s, "new", nullptr);
  EXPECT_STREQ(s, "new");
  // A null old text is accepted and the pieces are simply joined.
  char *fresh = concat_strings_replace(nullptr, "a", "b", nullptr);
  EXPECT_STREQ(fresh, "ab");
  free(empty);
  free(s);
  free(fresh);
}

}  // namespace
