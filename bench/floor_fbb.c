/* The floors of one request under the mailbox host fbb: the durable work a
   verification server has to do there, each piece once, in the fewest
   system calls, and nothing else. The host runs them as it runs
   echoback-fbb (`./NAME DATA/l_servNN.in` in its server folder). One source,
   three programs:

   floor_fbb
   - the configuration that FBBCONF names read whole, its `import` and
     `data` lines taken; the request read whole;
   - the import file's lock (its name with the extension `lck`) created
     with O_CREAT|O_EXCL, as the host's writers take it;
   - the answer, 375 bytes as echoback-fbb's reply and run report to the
     benchmark's request are, appended to the import file (created when
     missing) in one write, and the file synced;
   - the lock removed, the request removed.

   floor_fbb_held (FLOOR_HELD): the same, and before the lock the request
   written to a new file in DATA/echoback/held and synced, the copy that
   keeps it while it is answered; removed at the end.

   floor_fbb_kept (FLOOR_KEPT): the same as floor_fbb_held, and what else
   must be on disk, in order, for a request to be answered once and kept
   always: the copy written and synced unnamed (O_TMPFILE) and then linked,
   whole or not at all, and the held folder synced; the lock holding
   a note of the append (the lengths, the copy's name), synced before the
   append, for a run that takes over a killed run's lock; the import
   file's folder synced, as when the append created the file (the host
   removes it after every read); the copy's name appended to a record in
   DATA/echoback and synced before the lock goes.

   They print nothing and exit 0; 1 when a call fails. */
#define _GNU_SOURCE /* O_TMPFILE */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifdef FLOOR_KEPT
#define FLOOR_HELD
#endif

static const char kAnswer[] =
    "SP Q1SEND @ Q1HUB < Q9BRD\r\nMessage verification\r\n"
    "Hello  your message arrived at Q9BRD as follows\r\n"
    "From    : Q1SEND @ Q1HUB\r\nTo      : ECHO @ Q9BRD\r\n"
    "Subject : test of the path\r\nQ1HUB!Q2NODE!Q3NODE!Q9BRD\r\n"
    "By Echoback   V2.13A - message verification for mailbox hosts\r\n"
    "/EX\r\nSP Q9BRD < Q9BRD\r\nEchoback report >12-31-2026 23:38:05\r\n\r\n"
    "From   Q1SEND @ Q1HUB >  ECHO @ Q9BRD\r\n\r\n/EX\r\n";

static char config[16384];
static char request[65536];

static void Fail(void) { _exit(1); }

/* Reads a small file whole into `bytes`, NUL-terminated; its length. */
static size_t Slurp(const char* path, char* bytes, size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail();
  size_t used = 0;
  ssize_t got;
  while ((got = read(fd, bytes + used, size - 1 - used)) > 0) used += got;
  if (got < 0) Fail();
  close(fd);
  bytes[used] = '\0';
  return used;
}

/* Copies the value of the configuration's line "KEY = VALUE" to `value`. */
static void Setting(const char* text, const char* key, char* value,
                    size_t size) {
  size_t length = strlen(key);
  for (const char* line = text; *line != '\0';) {
    size_t end = strcspn(line, "\n");
    if (strncmp(line, key, length) == 0 && line[length] != '\0' &&
        strchr(" =", line[length]) != NULL) {
      const char* start = line + length + strspn(line + length, " =");
      size_t used = strcspn(start, " \t\r\n");
      if (used >= size) Fail();
      memcpy(value, start, used);
      value[used] = '\0';
      return;
    }
    line += end + (line[end] == '\n');
  }
  Fail();
}

/* Writes `size` bytes to the open file `fd` and syncs it. */
static void WriteAndSync(int fd, const char* bytes, size_t size) {
  if (fd < 0 || write(fd, bytes, size) != (ssize_t)size || fsync(fd) != 0) {
    Fail();
  }
}

#ifdef FLOOR_KEPT
static void SyncFolder(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0 || close(fd) != 0) Fail();
}
#endif

int main(int argc, char** argv) {
  const char* conf = getenv("FBBCONF");
  if (argc != 2 || conf == NULL) Fail();
  Slurp(conf, config, sizeof config);
  char import[2048], data[2048];
  Setting(config, "import", import, sizeof import);
  Setting(config, "data", data, sizeof data);
  size_t size = Slurp(argv[1], request, sizeof request);
  (void)size; /* floor_fbb only reads it */

#ifdef FLOOR_HELD
  char held_folder[2100], held[2200];
  snprintf(held_folder, sizeof held_folder, "%s/echoback/held", data);
  snprintf(held, sizeof held, "%s/floor.%ld.in", held_folder, (long)getpid());
#ifdef FLOOR_KEPT
  int copy = open(held_folder, O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
  WriteAndSync(copy, request, size);
  char unnamed[64];
  snprintf(unnamed, sizeof unnamed, "/proc/self/fd/%d", copy);
  if (linkat(AT_FDCWD, unnamed, AT_FDCWD, held, AT_SYMLINK_FOLLOW) != 0) {
    Fail();
  }
  if (close(copy) != 0) Fail();
  SyncFolder(held_folder);
#else
  int copy = open(held, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  WriteAndSync(copy, request, size);
  if (close(copy) != 0) Fail();
#endif
#endif

  char lock[4096];
  snprintf(lock, sizeof lock, "%s", import);
  char* dot = strrchr(lock, '.');
  if (dot == NULL || strchr(dot, '/') != NULL) dot = lock + strlen(lock);
  snprintf(dot, sizeof lock - (size_t)(dot - lock), ".lck");
  int locked = open(lock, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (locked < 0) Fail();
#ifdef FLOOR_KEPT
  /* As long as echoback-fbb's note: its run, the lengths, the copy. */
  char note[256];
  int length =
      snprintf(note, sizeof note, "echoback-fbb %ld 1000000 %036d 0 375 %s\n",
               (long)getpid(), 0, strrchr(held, '/') + 1);
  WriteAndSync(locked, note, (size_t)length);
#endif
  if (close(locked) != 0) Fail();

  int target = open(import, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  WriteAndSync(target, kAnswer, sizeof kAnswer - 1);
  if (close(target) != 0) Fail();
#ifdef FLOOR_KEPT
  char import_folder[2048];
  snprintf(import_folder, sizeof import_folder, "%s", import);
  *strrchr(import_folder, '/') = '\0';
  SyncFolder(import_folder);
  /* A record of its own: the adapters' record is theirs. */
  char record[2100], line[2300];
  snprintf(record, sizeof record, "%s/echoback/floor-answered", data);
  int answered = open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  length = snprintf(line, sizeof line, "%s\n", strrchr(held, '/') + 1);
  WriteAndSync(answered, line, (size_t)length);
  if (close(answered) != 0) Fail();
#endif

  if (unlink(lock) != 0) Fail();
#ifdef FLOOR_HELD
  if (unlink(held) != 0) Fail();
#endif
  if (unlink(argv[1]) != 0) Fail();
  return 0;
}
