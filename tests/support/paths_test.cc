// Paths: base names, canonical forms, file-name hashing and comparison,
// path components, program-relative directories, the current directory
// and the temporary directory (both cached, so tested in child
// processes), and temporary files that really appear on disk.
#include "support/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/subprocess.h"

namespace {

using strings = std::vector<std::string>;

// The default function must agree with the Unix one here, so backslashes and drive prefixes are
// ordinary characters to it. The DOS form splits at both, but only a letter makes a drive:
// "C:file" gives "file" and "1:file" stays whole. A trailing separator leaves an empty name.
TEST(Paths, BaseNames) {
  struct { const char *path, *unix_base, *dos_base; } cases[] = {
      {"a/b/c", "c", "c"},
      {"abc", "abc", "abc"},
      {"dir/", "", ""},
      {"/", "", ""},
      {"C:\\dir\\file", "C:\\dir\\file", "file"},
      {"C:file", "C:file", "file"},
      {"x/y\\z", "y\\z", "z"},
      {"1:file", "1:file", "1:file"},
  };
  for (auto c : cases) {
    EXPECT_STREQ(path_base_name(c.path), c.unix_base) << c.path;
    EXPECT_STREQ(path_base_name_unix(c.path), c.unix_base) << c.path;
    EXPECT_STREQ(path_base_name_dos(c.path), c.dos_base) << c.path;
  }
  const char *p = "dir/name";
  EXPECT_EQ(path_base_name(p), p + 4) << "points into the path";
}

TEST(Paths, CanonicalPathResolvesLinks) {
  scratch_dir dir;
  std::string real_dir = dir.file("real");
  ASSERT_EQ(mkdir(real_dir.c_str(), 0700), 0);
  std::string file = dir.write("real/f", "x");
  std::string link = dir.file("link");
  ASSERT_EQ(symlink(real_dir.c_str(), link.c_str()), 0);

  // The temporary directory may itself be reached through a link, so the expected path is built on
  // its canonical form and not on dir.path().
  char *canonical_dir = canonical_path(dir.path().c_str());
  char *via_link = canonical_path((link + "/./f").c_str());
  EXPECT_EQ(std::string(via_link), std::string(canonical_dir) + "/real/f");
  EXPECT_TRUE(same_canonical_file(file.c_str(), (link + "/f").c_str()));
  EXPECT_FALSE(same_canonical_file(file.c_str(), real_dir.c_str()));
  // A path that cannot be resolved comes back unchanged, with its ".." kept. It is still a heap
  // string that the caller frees.
  char *missing = canonical_path("/no/such/dir/../file");
  EXPECT_STREQ(missing, "/no/such/dir/../file");
  free(canonical_dir);
  free(via_link);
  free(missing);
}

TEST(Paths, FileNameHashIgnoresCaseAndSeparatorButCompareDoesNot) {
  // The hash folds case and turns backslashes into slashes, while the comparison is exact. Equal
  // names therefore always share a hash, but names with equal hashes must still be compared.
  EXPECT_EQ(file_name_hash("Dir\\File.O"), file_name_hash("dir/file.o"));
  EXPECT_NE(file_name_compare("Dir\\File.O", "dir/file.o"), 0);
  EXPECT_FALSE(file_name_equal("A", "a"));
  EXPECT_TRUE(file_name_equal("a/b", "a/b"));
  EXPECT_EQ(file_name_hash(""), 0u);
  // 'A' is folded to 'a' first, so the result is 97 - 113 = -16 in 32 bits.
  EXPECT_EQ(file_name_hash("A"), 0xFFFFFFF0u);
  EXPECT_EQ(file_name_ncompare("abcX", "abcY", 3), 0);
  EXPECT_LT(file_name_ncompare("abcX", "abcY", 4), 0);
}

TEST(Paths, SplitDirectories) {
  struct { const char *path; strings parts; } cases[] = {
      {"/usr//lib/x", {"/", "usr//", "lib/", "x"}},
      {"rel/dir/", {"rel/", "dir/"}},
      {"name", {"name"}},
      {"//", {"//"}},
  };
  for (auto &c : cases) {
    // Starting at -1 shows that the count is really written.
    int count = -1;
    char **parts = split_directories(c.path, &count);
    ASSERT_NE(parts, nullptr);
    strings got;
    std::string joined;
    // The array ends with a null pointer. Each component and the array itself are separate
    // allocations, all owned by the caller. A run of slashes stays with the component before it,
    // as in "usr//", which is why joining restores the path.
    for (char **p = parts; *p; ++p) {
      got.emplace_back(*p);
      joined += *p;
      free(*p);
    }
    free(parts);
    EXPECT_EQ(got, c.parts) << c.path;
    EXPECT_EQ(count, static_cast<int>(c.parts.size()));
    EXPECT_EQ(joined, c.path) << "components join back into the path";
  }
  EXPECT_EQ(split_directories("", nullptr), nullptr);
}

TEST(Paths, ProgramRelativeDir) {
  // The two configured directories share /usr. The result starts at the program's real directory,
  // goes up once for "bin" and then down into "lib/plugins".
  char *r = program_relative_dir_no_links("/opt/t/bin/sim", "/usr/bin",
                                          "/usr/lib/plugins");
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r, "/opt/t/bin/../lib/plugins");
  free(r);
  // Installed where it was configured to be: nothing to relocate.
  EXPECT_EQ(program_relative_dir_no_links("/usr/bin/sim", "/usr/bin/",
                                          "/usr/lib/plugins"),
            nullptr);
  // No directory in common between the prefixes.
  EXPECT_EQ(program_relative_dir_no_links("/opt/bin/sim", "usr/bin",
                                          "/usr/lib"),
            nullptr);
  EXPECT_EQ(program_relative_dir(nullptr, "/usr/bin", "/usr/lib"), nullptr);
}

// The same link is passed to both functions. One answers relative to the file it points at, the
// other relative to the directory holding the link, and only the first makes its base canonical.
TEST(Paths, ProgramRelativeDirFollowsLinksOnlyWhenAsked) {
  scratch_dir dir;
  for (const char *d : {"real", "real/bin", "links"})
    ASSERT_EQ(mkdir(dir.file(d).c_str(), 0700), 0);
  std::string program = dir.write("real/bin/sim", "");
  std::string link = dir.file("links/sim");
  ASSERT_EQ(symlink(program.c_str(), link.c_str()), 0);
  char *canonical_dir = canonical_path(dir.path().c_str());
  std::string base = canonical_dir;
  free(canonical_dir);

  char *resolved = program_relative_dir(link.c_str(), "/usr/bin", "/usr/lib");
  char *literal =
      program_relative_dir_no_links(link.c_str(), "/usr/bin", "/usr/lib");
  ASSERT_NE(resolved, nullptr);
  ASSERT_NE(literal, nullptr);
  EXPECT_EQ(std::string(resolved), base + "/real/bin/../lib");
  EXPECT_EQ(std::string(literal), dir.path() + "/links/../lib");
  free(resolved);
  free(literal);
}

TEST(Paths, ProgramRelativeDirSearchesPath) {
  scratch_dir dir;
  std::string bin = dir.file("bin");
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  std::string tool = dir.write("bin/tool", "#!/bin/sh\n");
  // The search needs an executable file, though the script is never run.
  ASSERT_EQ(chmod(tool.c_str(), 0700), 0);
  char *canonical_bin = canonical_path(bin.c_str());
  std::string bin_prefix = std::string(canonical_bin) + "/";
  free(canonical_bin);

  // PATH is changed in a child so that the parent's environment stays as it was. Each exit code
  // marks a different failed check, and the path found is sent back through standard error.
  child_result r = run_in_child([&] {
    // The list also covers a directory that does not exist and an empty entry, which by convention
    // means the current directory.
    setenv("PATH", ("/nonexistent::" + bin).c_str(), 1);
    // Found in a PATH directory that is the bin prefix itself.
    if (program_relative_dir("tool", bin_prefix.c_str(), "/usr/lib") != nullptr)
      _exit(2);
    char *other = program_relative_dir("tool", "/usr/bin/", "/usr/lib/x");
    if (other == nullptr) _exit(3);
    std::string expected = bin_prefix + "../lib/x";
    fprintf(stderr, "%s", other);
    _exit(expected == other ? 0 : 4);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.error_text;
}

TEST(Paths, CurrentDirectory) {
  scratch_dir dir;
  // The answer is cached for the whole process, so each case needs a new child.
  child_result r = run_in_child([&] {
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // PWD names another directory: getcwd decides.
    setenv("PWD", "/", 1);
    const char *cwd = current_directory();
    char *expected = canonical_path(".");
    fprintf(stderr, "%s|%s", cwd ? cwd : "(null)", expected);
    // Getting the same pointer twice shows that the second call used the cache.
    _exit(cwd && strcmp(cwd, expected) == 0 && current_directory() == cwd
              ? 0 : 1);
  });
  EXPECT_EQ(r.exit_code, 0) << r.error_text;

  r = run_in_child([&] {
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // A PWD that names the same directory is returned as it is.
    std::string via_dots = dir.path() + "/.";
    setenv("PWD", via_dots.c_str(), 1);
    const char *cwd = current_directory();
    _exit(cwd && std::string(cwd) == via_dots ? 0 : 1);
  });
  EXPECT_EQ(r.exit_code, 0);

  // A directory that vanished: the failure is remembered.
  r = run_in_child([] {
    scratch_dir gone;
    ASSERT_EQ(chdir(gone.path().c_str()), 0);
    // The child removes the directory it is standing in. With PWD unset as well, getcwd is the
    // only source left, and it fails with ENOENT.
    rmdir(gone.path().c_str());
    unsetenv("PWD");
    bool failed = current_directory() == nullptr && errno == ENOENT;
    // Clearing errno means the second ENOENT must have been set by the second call.
    errno = 0;
    failed = failed && current_directory() == nullptr && errno == ENOENT;
    _exit(failed ? 0 : 1);
  });
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Paths, TempDirectoryChoice) {
  scratch_dir dir;
  std::string file = dir.write("plain-file", "");
  std::string good = dir.file("good");
  ASSERT_EQ(mkdir(good.c_str(), 0700), 0);
  // TMPDIR is tried before TMP, but a plain file is rejected and the next variable is used. The
  // returned name ends with a slash, so a file name can be appended directly.
  child_result r = run_in_child([&] {
    setenv("TMPDIR", file.c_str(), 1);  // a file, not a directory
    setenv("TMP", good.c_str(), 1);
    unsetenv("TEMP");
    const char *t = temp_directory();
    fprintf(stderr, "%s", t);
    _exit(std::string(t) == good + "/" && temp_directory() == t ? 0 : 1);
  });
  EXPECT_EQ(r.exit_code, 0) << r.error_text;

  r = run_in_child([&] {
    unsetenv("TMPDIR");
    unsetenv("TMP");
    setenv("TEMP", (dir.path() + "/missing").c_str(), 1);
    fprintf(stderr, "%s", temp_directory());
  });
  // No variable names a usable directory, so the fallback is expected exactly, doubled slash
  // included.
  EXPECT_EQ(r.error_text, "/tmp//");
}

TEST(Paths, TempFilesAreCreatedEmpty) {
  scratch_dir dir;
  // The choice of temporary directory is cached, so TMPDIR has to be set in a child before the
  // first file is created. The files outlive the child and the parent inspects them.
  child_result r = run_in_child([&] {
    setenv("TMPDIR", dir.path().c_str(), 1);
    char *a = create_temp_file(".o");
    char *b = create_temp_file_with_prefix("pre", nullptr);
    char *c = create_temp_file(".o");
    fprintf(stderr, "%s\n%s\n%s\n", a, b, c);
  });
  ASSERT_EQ(r.exit_code, 0);
  strings names;
  size_t start = 0, end;
  // Each name is ended by a newline, so the loop stops once no further newline is found.
  while ((end = r.error_text.find('\n', start)) != std::string::npos) {
    names.push_back(r.error_text.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(names.size(), 3u);
  std::string prefix = dir.path() + "/";
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(names[0].rfind(prefix + "cc", 0), 0u) << names[0];
  // After the directory come "cc", six generated characters and ".o", ten in all. A null suffix
  // adds nothing, so the second name has nine.
  EXPECT_EQ(names[0].size(), prefix.size() + 2 + 6 + 2);
  EXPECT_EQ(names[0].substr(names[0].size() - 2), ".o");
  EXPECT_EQ(names[1].rfind(prefix + "pre", 0), 0u);
  EXPECT_EQ(names[1].size(), prefix.size() + 3 + 6);
  EXPECT_NE(names[0], names[2]);
  for (auto &n : names) {
    struct stat st;
    ASSERT_EQ(stat(n.c_str(), &st), 0) << n;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "private to the user";
    EXPECT_EQ(unlink(n.c_str()), 0);
  }
}

TEST(Paths, TempFileFailureAborts) {
  scratch_dir dir;
  child_result r = run_in_child([&] {
    setenv("TMPDIR", dir.path().c_str(), 1);
    // The prefix leads into subdirectories that do not exist, so creation must fail. Only the
    // start of the message is compared, as the system's error text follows it.
    create_temp_file_with_prefix("no/such/sub/", ".x");
  });
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.error_text.rfind("Cannot create temporary file in " +
                                   dir.path() + "/: ",
                               0),
            0u)
      << r.error_text;
}

}  // namespace
