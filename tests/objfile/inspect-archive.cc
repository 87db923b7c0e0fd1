// qel-inspect --members FILE: opens FILE as an archive and prints, one fact
// a line, whether it is thin, its symbol index ("NAME in MEMBER", as
// llvm-nm-19 --print-armap shows it) and every member with its size.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "inspect-open.h"
#include "objfile/qel.h"

int inspect_archive(int argc, char **argv) {
  if (argc != 3) {
    return inspect_usage("--members", stderr);
  }
  const char *path = argv[2];
  qel *archive = qel_open_read(path, nullptr);
  if (!archive) {
    qel_print_error(path);
    return 1;
  }
  if (!qel_identify_format(archive, FORMAT_ARCHIVE)) {
    qel_print_error(path);
    qel_close_file(archive);
    return 1;
  }
  int status = 0;
  printf("target: %s\n", archive->target->name);
  printf("thin: %s\n", archive->state.thin_archive ? "yes" : "no");
  if (!archive->state.has_index) {
    printf("index: none\n");
  } else {
    qel_archive_data *data = qel_archive_data_of(archive);
    printf("index: %" PRIu64 "\n", data->index_count);
    qel_archive_index_entry *entry;
    for (long i = qel_archive_next_index_entry(archive, -1, &entry); i >= 0;
         i = qel_archive_next_index_entry(archive, i, &entry)) {
      qel *member = archive->target->member_at_index(archive, uint64_t(i));
      if (!member) {
        qel_print_error(entry->name);
        status = 1;
        continue;
      }
      printf("%s in %s\n", entry->name, member->filename);
    }
  }
  for (qel *m = qel_next_archive_member(archive, nullptr); m;
       m = qel_next_archive_member(archive, m)) {
    auto *md = static_cast<const qel_member_data *>(m->member_data);
    printf("member %s size=%" PRIu64 "\n", m->filename, md ? md->parsed_size : 0);
  }
  if (qel_last_error() != QEL_E_NO_MORE_MEMBERS) {
    qel_print_error(path);
    status = 1;
  }
  qel_close_file(archive);
  return status;
}
