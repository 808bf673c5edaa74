/* The floor of one echoback run: the file work the run has to do, each
   piece once, in the fewest system calls, and nothing else. It stands beside
   `echoback / MSG01` in the same folder:

   - MSG01.IN opened and read in 64 KiB blocks, searched for the lines that
     start with "From    :" (memrchr for the last line end of a block, memmem
     for a line end followed by the label); per such line a 777-byte reply
     block for MSG01.OUT and an 86-byte report entry for ECHOBACK.LOG, taken
     from the input, go into 64 KiB buffers that are written out when the
     next block would not fit (a block reaches its file whole, in one write)
     and at the end;
   - PARMS.HQ tried and missing, one listing of the folder for the names that
     may exist in another letter case, ECHOBACK.CFG read;
   - /proc/meminfo and /etc/localtime read once each;
   - ECHOBACK.LOG created with its 62-byte header, MSG01.OUT created for
     appending; two status lines on standard output;
   - both files synced on their open descriptors, the folder synced, the
     input unlinked, the folder synced again.

   It prints nothing else and exits 0; 1 when a file call fails. */
#define _GNU_SOURCE /* memmem, memrchr */
#include <fcntl.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { kBlock = 65536, kReply = 777, kEntry = 86, kHeader = 62 };

static char input[2 * kBlock];
static char scratch[kBlock];

struct Out {
  int fd;
  size_t used;
  char bytes[kBlock];
};
static struct Out reply, report;

static void Fail(void) { _exit(1); }

static void Flush(struct Out* out) {
  if (out->used > 0 &&
      write(out->fd, out->bytes, out->used) != (ssize_t)out->used) {
    Fail();
  }
  out->used = 0;
}

static void Put(struct Out* out, const char* bytes, size_t size) {
  if (out->used + size > sizeof out->bytes) Flush(out);
  memcpy(out->bytes + out->used, bytes, size);
  out->used += size;
}

/* Reads a small file whole, as the program reads /proc/meminfo and the time
   zone: one open, reads to the end, one close. */
static void Slurp(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail();
  while (read(fd, scratch, sizeof scratch) > 0) {
  }
  close(fd);
}

/* One pass over the folder with getdents64, as a case-insensitive lookup of
   the missing names needs. */
static void ListFolder(void) {
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail();
  while (syscall(SYS_getdents64, fd, scratch, sizeof scratch) > 0) {
  }
  close(fd);
}

/* A 777-byte block taken from the input from `line` on, so that the reply
   holds input bytes as the real one does. */
static void Answer(const char* line, const char* end) {
  char block[kReply];
  size_t have = (size_t)(end - line);
  for (size_t i = 0; i < kReply; i += have) {
    memcpy(block + i, line, have < kReply - i ? have : kReply - i);
  }
  Put(&reply, block, kReply);
  Put(&report, block, kEntry);
}

int main(void) {
  static const char kStatus[81] = "SRV>:floor";
  int in = open("MSG01.IN", O_RDONLY | O_CLOEXEC);
  if (in < 0) Fail();
  if (open("PARMS.HQ", O_RDONLY | O_CLOEXEC) >= 0) Fail();
  ListFolder();
  Slurp("ECHOBACK.CFG");
  Slurp("/proc/meminfo");
  report.fd =
      open("ECHOBACK.LOG", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  reply.fd = open("MSG01.OUT", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (report.fd < 0 || reply.fd < 0) Fail();
  Slurp("/etc/localtime");
  Put(&report, kStatus, kHeader);

  /* Each block's complete lines are searched for sender lines at once; the
     cut line at its end is moved to the front and completed by the next
     read. */
  static const char kSender[] = "\nFrom    :";
  size_t kept = 0;
  long messages = 0;
  for (;;) {
    ssize_t got = read(in, input + kept, kBlock);
    if (got < 0) Fail();
    if (got == 0) break;
    const char* end = input + kept + got;
    const char* last = memrchr(input, '\n', (size_t)(end - input));
    if (last == NULL) {
      /* Of a line longer than a block, its start tells enough. */
      kept = kept + got > kBlock ? 9 : kept + got;
      continue;
    }
    const char* lines_end = last + 1;
    if (memcmp(input, kSender + 1, 9) == 0) {
      Answer(input, lines_end);
      ++messages;
    }
    const char* hit = input;
    while ((hit = memmem(hit, (size_t)(lines_end - hit), kSender, 10)) !=
           NULL) {
      ++hit;
      Answer(hit, lines_end);
      ++messages;
    }
    kept = (size_t)(end - lines_end);
    if (kept > kBlock) kept = 9;
    memmove(input, lines_end, kept);
  }
  close(in);
  Flush(&reply);
  Flush(&report);
  if (write(1, kStatus, 81) != 81 || write(1, kStatus, 58) != 58) Fail();
  if (fsync(report.fd) != 0 || fsync(reply.fd) != 0) Fail();
  if (close(report.fd) != 0 || close(reply.fd) != 0) Fail();
  int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || fsync(folder) != 0) Fail();
  if (unlink("MSG01.IN") != 0 || fsync(folder) != 0) Fail();
  close(folder);
  return messages > 0 ? 0 : 1;
}
