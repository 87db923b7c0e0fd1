// The guest fuzzer: random A64 programs and damaged seed programs run in
// the simulator with host code, with the routines alone and traced, by
// several workers for a time or a number of programs.  Every program is
// made from one 64-bit seed (the run's seed and the program's number), so
// `--replay SEED` makes and runs it again.  A finding is written to its
// own folder under the findings folder (the file, the three command
// lines, what each run printed) with a copy shrunk to the edits and
// options the finding needs.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz-minimize.h"
#include "fuzz-run.h"

using namespace guest_fuzz;

namespace {

// main fills this once from the command line. Each worker and replay then take a copy and set
// their own sims.work_dir in it. seeds and seed_paths run in parallel: entry i of one belongs to
// entry i of the other, so they must grow together.
struct settings {
  simulators sims;
  std::vector<std::string> seed_paths;
  std::vector<bytes> seeds;
  uint64_t seed = 1;
  unsigned jobs = 1;
  double seconds = 0;     // 0: no time limit
  uint64_t programs = 0;  // 0: no count limit
  std::string findings;
  std::string work;
  unsigned examples = 3;  // kept per finding
  unsigned shrink_runs = 300;
  bool verbose = false;   // a line per program
  bool replay = false;
  uint64_t replay_seed = 0;
};

// Exit status 2 stands for a run that could not start, apart from the 1 that main and replay
// return for a finding.
[[noreturn]] void usage(const char *why) {
  std::fprintf(stderr,
               "guest-fuzz: %s\n"
               "usage: guest-fuzz --sim FILE --routines FILE [--seeds-list FILE] [--seed N]\n"
               "                  [--jobs N] [--seconds N] [--programs N] [--findings DIR]\n"
               "                  [--timeout N] [--shrink-runs N] [--verbose] [--replay SEED]\n",
               why);
  std::exit(2);
}

// Every step can be undone (an added constant, xor with a right shift, an odd multiplier, all
// modulo 2^64), so two different inputs never give the same output.
uint64_t mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// For one run seed, different numbers always give different program seeds. The run seed is mixed
// before the xor because plain small seeds would overlap: seed 1 with number 3 and seed 2 with
// number 0 would both give 2. Neither the worker nor the number of jobs enters into it.
uint64_t program_seed(uint64_t run_seed, uint64_t number) {
  return mix64(mix64(run_seed) ^ number);
}

// A file that cannot be opened gives empty bytes, the same as an empty file; main leaves out both
// kinds of seed.
bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void write_bytes(const std::string &path, const bytes &b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// Every choice is drawn from one random source started with pseed, so the order of the draws is
// part of the result: a draw added or moved changes what existing seeds make. The seed programs
// matter too, since one is picked by its index; a replay needs the same seeds list, in the same
// order, as the run that found the program.
fuzz_case make_case(const settings &s, uint64_t pseed) {
  random_source random(pseed);
  fuzz_case c;
  // With seeds at hand, 0 to 54 generates a program (55%), 55 to 61 damages a generated one (7%)
  // and 62 to 99 damages a seed (38%). Without seeds every program is generated undamaged.
  const unsigned pick = unsigned(random() % 100);
  if (s.seeds.empty() || pick < 55) {
    c = generate_program(random);
  } else if (pick < 62) {
    // A generated program damaged like a seed.
    fuzz_case generated = generate_program(random);
    c = mutate_seed(random, image_of(generated), "generated, damaged");
    // mutate_seed was given only the image, so the options drawn along with the program are
    // carried over here.
    c.options = generated.options;
  } else {
    size_t i = random() % s.seeds.size();
    c = mutate_seed(random, s.seeds[i], s.seed_paths[i]);
  }
  add_run_options(random, c);
  return c;
}

// Sixteen digits without 0x, the form that --replay reads back in base 16.
std::string hex_seed(uint64_t v) {
  char t[20];
  std::snprintf(t, sizeof t, "%016" PRIx64, v);
  return t;
}

// Makes the folder and the ones above it.
void make_folders(const std::string &path) {
  // The search starts at 1 so that the leading slash of an absolute path does not yield an empty
  // name. For "a/b/c" the loop makes "a" and "a/b", and the call after it makes the whole path. A
  // folder that already exists just makes mkdir fail, which is ignored.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    mkdir(path.substr(0, at).c_str(), 0755);
  mkdir(path.c_str(), 0755);
}

// A folder name for a signature.
std::string slug(const std::string &signature) {
  // "signal 11: x" becomes "signal-11--x". Signatures that differ only in replaced characters, or
  // after the first 120, share a folder and so share its places for examples.
  std::string out;
  for (char ch : signature) {
    bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                ch == '.' || ch == '-' || ch == '_';
    out += keep ? ch : '-';
    if (out.size() >= 120)
      break;
  }
  return out;
}

// One block for each mode: a "# name" line, then the environment settings and the command on a
// single line, to be pasted into a shell.
std::string commands_text(const simulators &sims, const fuzz_case &c, const std::string &file) {
  std::string text;
  for (int m = 0; m < MODES; m++) {
    text += std::string("# ") + mode_names[m] + "\n";
    for (const std::string &setting : c.env)
      text += setting + " ";
    for (const std::string &w : command_line(sims, c, file, mode(m))) {
      // An empty word has to be quoted as well, or it would vanish from the command and shift the
      // arguments after it.
      bool plain = w.find_first_of(" '\"!<>|&;()$*?") == std::string::npos && !w.empty();
      text += (plain ? w : "'" + w + "'") + " ";
    }
    text += "\n";
  }
  return text;
}

// The folder must exist already. The commands name the copy of the program kept here, not the one
// in the work folder. A shrunk case is stored with the seed of the program it came from, and
// replaying that seed makes the full program again.
void keep_example(const settings &s, const std::string &folder, const fuzz_case &c,
                  const three_runs &runs, const std::string &signature, uint64_t pseed) {
  const std::string file = folder + "/program.elf";
  write_bytes(file, image_of(c));
  write_file(folder + "/commands", commands_text(s.sims, c, file));
  write_file(folder + "/report", "finding: " + signature + "\nprogram seed: " + hex_seed(pseed) +
                                     " (guest-fuzz --replay " + hex_seed(pseed) + ")\norigin: " +
                                     c.origin + "\n\n" + describe(runs));
}

// Records a finding; returns true when it was kept as an example.
bool record(const settings &s, const fuzz_case &c, const three_runs &runs,
            const std::string &signature, uint64_t pseed) {
  const std::string top = s.findings + "/" + slug(signature);
  make_folders(top);
  // Creating folder k is what claims place k: mkdir succeeds for just one process, so workers need
  // no lock. Folders left by earlier runs count as taken too, so once all the places are filled,
  // further examples of the signature are only counted.
  for (unsigned k = 0; k < s.examples; k++) {
    const std::string folder = top + "/" + std::to_string(k);
    if (mkdir(folder.c_str(), 0755) != 0)
      continue;  // taken by an earlier example or another worker
    // Written before shrinking starts, so the full example is already there during the many runs
    // that shrinking may take.
    keep_example(s, folder, c, runs, signature, pseed);
    fuzz_case small = shrink(s.sims, c, signature, s.shrink_runs);
    // shrink hands back only the case, so it is run once more for its output. The report then
    // carries the finding of this last run rather than assuming the original signature.
    three_runs again = run_case(s.sims, small);
    mkdir((folder + "/shrunk").c_str(), 0755);
    keep_example(s, folder + "/shrunk", small, again, finding_of(again), pseed);
    return true;
  }
  return false;
}

// How a run ended, in the words of the summary: the simulator's own stops
// by their signal, a program's exit of its own with any status as one.
std::string end_kind(const run_result &r) {
  if (r.how != run_result::end::exited)
    return end_text(r);
  switch (r.code) {
  case 1: return "refused or exit 1";
  case 2: return "bound (signal 2)";
  case 4: return "signal 4";
  case 5: return "signal 5";
  case 6: return "signal 6";
  case 10: return "signal 10";
  case 11: return "signal 11";
  default: return "exit of the program's own";
  }
}

// Each worker fills one and main adds them up in another. findings counts every program with a
// finding, whether or not an example was kept.
struct tally {
  uint64_t programs = 0, generated = 0, findings = 0, ticks = 0;
  // Programs whose host-code run made host code, emptied a segment of the
  // code area, had a store drop host code.
  uint64_t compiled = 0, reclaimed = 0, store_dropped = 0;
  std::map<std::string, uint64_t> signatures;
  std::map<std::string, uint64_t> ends;  // of the runs with the routines alone
};

// Runs in a forked child, so its tally reaches the parent only through stats_file, which is
// written after the loop. A worker that dies earlier adds nothing to the totals.
void fuzz_worker(const settings &s, unsigned worker, const std::string &stats_file) {
  settings mine = s;
  // A work folder of its own keeps the workers from overwriting each other's files.
  mine.sims.work_dir = s.work + "/" + std::to_string(worker);
  mkdir(mine.sims.work_dir.c_str(), 0755);
  const auto start = std::chrono::steady_clock::now();
  tally t;
  // The workers share out the numbers by stride: of 4 jobs, worker 1 takes 1, 5, 9 and so on. With
  // a limit of 10 programs it stops on reaching 13, and together the workers cover 0 to 9 once
  // each, whatever the number of jobs.
  for (uint64_t n = worker;; n += s.jobs) {
    if (s.programs != 0 && n >= s.programs)
      break;
    // The clock is read only between programs, so a run can outlast its limit by the last program
    // and its shrinking.
    if (s.seconds > 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= s.seconds)
      break;
    if (worker == 0 && t.programs % 2000 == 1999) {
      std::printf("guest-fuzz: worker 0 at program %" PRIu64 ", %.0f s\n", t.programs + 1,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      std::fflush(stdout);
    }
    const uint64_t pseed = program_seed(s.seed, n);
    fuzz_case c = make_case(s, pseed);
    three_runs runs = run_case(mine.sims, c);
    t.programs++;
    // A test for the prefix, so that origins with more text after "generated" count as well.
    t.generated += c.origin.rfind("generated", 0) == 0;
    t.ticks += ticks_of(runs.r[ROUTINES]);
    t.ends[end_kind(runs.r[ROUTINES])]++;
    const host_code_facts host = host_code_of(runs.r[HOST_CODE]);
    // These three count programs, not events: a program that reclaims the area many times adds
    // one.
    t.compiled += host.compiled != 0;
    t.reclaimed += host.reclaims != 0;
    t.store_dropped += host.store_drops != 0;
    std::string signature = finding_of(runs);
    if (s.verbose)
      std::printf("guest-fuzz: program %" PRIu64 " (seed %s, %s): %s\n", n,
                  hex_seed(pseed).c_str(), c.origin.c_str(), summary(runs.r[ROUTINES]).c_str());
    if (signature.empty())
      continue;
    t.findings++;
    t.signatures[signature]++;
    std::printf("guest-fuzz: finding in program %" PRIu64 " (seed %s): %s\n", n,
                hex_seed(pseed).c_str(), signature.c_str());
    std::fflush(stdout);
    // Takes mine, not s, so that the shrinking runs stay in this worker's folder.
    record(mine, c, runs, signature, pseed);
  }
  // main reads this back, so the order of the seven numbers must match there. In the lines after
  // them the count stands before the text because the text may hold blanks, as in "E 12 refused or
  // exit 1".
  std::ofstream out(stats_file);
  out << t.programs << " " << t.generated << " " << t.findings << " " << t.ticks << " "
      << t.compiled << " " << t.reclaimed << " " << t.store_dropped << "\n";
  for (const auto &[end, count] : t.ends)
    out << "E " << count << " " << end << "\n";
  for (const auto &[signature, count] : t.signatures)
    out << "F " << count << " " << signature << "\n";
}

// Removes only these names and does not descend; rmdir fails quietly if anything else is left. A
// new kind of file in a work folder must be added to the list.
void remove_tree(const std::string &dir) {
  for (const char *name : {"program.elf", "run.out", "run.err", "gmon.out", "stats"})
    unlink((dir + "/" + name).c_str());
  rmdir(dir.c_str());
}

// Makes and runs one program again, keeping it under the findings folder.
int replay(const settings &s) {
  // The given seed is the program's own and goes straight to make_case, not through program_seed.
  // The runs use the top work folder, which main removes afterwards. The program is kept even when
  // it shows no finding, and replaying it again writes over the same folder.
  settings mine = s;
  mine.sims.work_dir = s.work;
  fuzz_case c = make_case(s, s.replay_seed);
  three_runs runs = run_case(mine.sims, c);
  std::string signature = finding_of(runs);
  const std::string folder = s.findings + "/replay-" + hex_seed(s.replay_seed);
  make_folders(folder);
  keep_example(mine, folder, c, runs, signature.empty() ? "none" : signature, s.replay_seed);
  if (!signature.empty()) {
    fuzz_case small = shrink(mine.sims, c, signature, s.shrink_runs);
    three_runs again = run_case(mine.sims, small);
    mkdir((folder + "/shrunk").c_str(), 0755);
    keep_example(mine, folder + "/shrunk", small, again, finding_of(again), s.replay_seed);
  }
  std::printf("guest-fuzz: program %s kept in %s\nguest-fuzz: finding: %s\n",
              hex_seed(s.replay_seed).c_str(), folder.c_str(),
              signature.empty() ? "none" : signature.c_str());
  return signature.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  settings s;
  std::string seeds_list;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Moves i on by reference, so the loop does not take the value for an option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc)
        usage(("missing value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--sim")
      s.sims.host_code = value();
    else if (a == "--routines")
      s.sims.routines = value();
    else if (a == "--seeds-list")
      seeds_list = value();
    else if (a == "--seed")
      s.seed = std::strtoull(value().c_str(), nullptr, 0);
    else if (a == "--jobs")
      s.jobs = unsigned(std::strtoul(value().c_str(), nullptr, 0));
    else if (a == "--seconds")
      s.seconds = std::strtod(value().c_str(), nullptr);
    else if (a == "--programs")
      s.programs = std::strtoull(value().c_str(), nullptr, 0);
    else if (a == "--findings")
      s.findings = value();
    else if (a == "--timeout")
      s.sims.timeout_seconds = unsigned(std::strtoul(value().c_str(), nullptr, 0));
    else if (a == "--shrink-runs")
      s.shrink_runs = unsigned(std::strtoul(value().c_str(), nullptr, 0));
    else if (a == "--verbose")
      s.verbose = true;
    else if (a == "--replay") {
      s.replay = true;
      s.replay_seed = std::strtoull(value().c_str(), nullptr, 16);
    } else
      usage(("unknown option " + a).c_str());
  }
  if (s.sims.host_code.empty() || s.sims.routines.empty())
    usage("--sim and --routines are required");
  // With no jobs, no worker would be forked and nothing would run.
  if (s.jobs == 0)
    s.jobs = 1;
  if (s.findings.empty())
    s.findings = "guest-fuzz-findings";
  if (!seeds_list.empty()) {
    std::ifstream list(seeds_list);
    for (std::string path; std::getline(list, path);) {
      if (path.empty())
        continue;
      bytes b = read_file(path);
      // Skipped before either vector grows, which keeps their indexes in step. Since make_case
      // picks by index, a seed left out also changes what the program seeds make.
      if (b.empty()) {
        std::fprintf(stderr, "guest-fuzz: seed program %s missing, left out\n", path.c_str());
        continue;
      }
      s.seed_paths.push_back(path);
      s.seeds.push_back(std::move(b));
    }
  }
  // A writable array, because mkdtemp puts the real name in place of the X's.
  char work[] = "/tmp/guest-fuzz.XXXXXX";
  if (mkdtemp(work) == nullptr) {
    std::perror("guest-fuzz: mkdtemp");
    return 2;
  }
  s.work = work;
  if (s.replay) {
    int status = replay(s);
    remove_tree(s.work);
    return status;
  }
  // Checked only after the replay branch, since a replay needs no limit.
  if (s.seconds <= 0 && s.programs == 0)
    usage("give --seconds or --programs");

  const auto start = std::chrono::steady_clock::now();
  std::printf("guest-fuzz: seed %" PRIu64 ", %u workers, %zu seed programs, findings in %s\n",
              s.seed, s.jobs, s.seeds.size(), s.findings.c_str());
  // Text still buffered at the fork would be copied into each child and printed again by it.
  std::fflush(stdout);
  std::vector<pid_t> workers;
  for (unsigned w = 0; w < s.jobs; w++) {
    pid_t p = fork();
    if (p == 0) {
      fuzz_worker(s, w, s.work + "/stats." + std::to_string(w));
      // _exit does not flush stdio, so the worker's last lines are pushed out by hand.
      std::fflush(stdout);
      _exit(0);
    }
    workers.push_back(p);
  }
  bool workers_failed = false;
  for (pid_t p : workers) {
    int status = 0;
    waitpid(p, &status, 0);
    workers_failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  tally total;
  // Read only once every worker has been waited for. A missing file leaves the zeros set below.
  for (unsigned w = 0; w < s.jobs; w++) {
    const std::string stats = s.work + "/stats." + std::to_string(w);
    std::ifstream in(stats);
    uint64_t programs = 0, generated = 0, findings = 0, ticks = 0, compiled = 0, reclaimed = 0,
             store_dropped = 0;
    in >> programs >> generated >> findings >> ticks >> compiled >> reclaimed >> store_dropped;
    total.compiled += compiled;
    total.reclaimed += reclaimed;
    total.store_dropped += store_dropped;
    total.programs += programs;
    total.generated += generated;
    total.findings += findings;
    total.ticks += ticks;
    std::string line;
    // Takes the rest of the line of numbers, which >> leaves unread; otherwise the loop would
    // start with an empty line.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream l(line);
      std::string kind, text;
      uint64_t count = 0;
      l >> kind >> count;
      std::getline(l >> std::ws, text);
      (kind == "E" ? total.ends : total.signatures)[text] += count;
    }
    unlink(stats.c_str());
    // The workers' files and folders go first, because the rmdir of the top folder succeeds only
    // when it is empty.
    remove_tree(s.work + "/" + std::to_string(w));
  }
  remove_tree(s.work);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Three runs per program, one for each mode; the runs spent on shrinking are not counted.
  std::printf("guest-fuzz: %" PRIu64 " programs (%" PRIu64 " generated, %" PRIu64
              " damaged seeds), %" PRIu64 " runs, %.0f s, %" PRIu64 " findings\n",
              total.programs, total.generated, total.programs - total.generated,
              3 * total.programs, seconds, total.findings);
  std::printf("guest-fuzz: %" PRIu64 " instructions in the runs with the routines alone, which ended:",
              total.ticks);
  for (const auto &[end, count] : total.ends)
    std::printf(" %s %" PRIu64 ";", end.c_str(), count);
  std::printf("\n");
  std::printf("guest-fuzz: host code made in %" PRIu64 " programs, its area reclaimed in %" PRIu64
              ", dropped by a store in %" PRIu64 "\n",
              total.compiled, total.reclaimed, total.store_dropped);
  for (const auto &[signature, count] : total.signatures)
    std::printf("guest-fuzz:   %" PRIu64 " x %s\n", count, signature.c_str());
  if (workers_failed)
    std::printf("guest-fuzz: a worker failed\n");
  // 1 for a finding or a failed worker, 0 for neither.
  return total.findings != 0 || workers_failed ? 1 : 0;
}
