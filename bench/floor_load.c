/* The floor of callbookd's load of an EN.dat file: read it in 1 MiB blocks,
   cut the lines with memchr, split the first 18 fields at '|', and for each
   EN record copy the callsign (upper-cased) and the five answer fields
   (first name, middle initial, last name, city, state), each behind a
   length byte, into one arena; index the callsign in an open-addressing
   table of 8-byte slots (hash << 32 | arena offset), sized once from the
   file size. A later record of a callsign replaces the earlier one. No
   field is cleaned.

   It also counts what the answers need at the least: for each callsign
   whose last record has a first name, the bytes of the callsign and the
   five fields, each cut to the width of its answer field.

   floor_load EN.dat
   Prints "records N callsigns M rss KIB cpu_us U" once the table is
   complete (U its user and system time so far), then "answer_bytes B",
   then exits. It runs on one thread. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kBlock = 1 << 20, kFields = 18 };

static char* arena;
static size_t arena_used, arena_size;
static uint64_t* slots;
static size_t slot_mask;
static long records, callsigns;

static uint32_t Hash(const char* s, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ (unsigned char)s[i]) * 16777619u;
  return h;
}

static void Append(const char* s, size_t n) {
  if (n > 255) n = 255;
  if (arena_used + n + 1 > arena_size) {
    arena_size *= 2;
    arena = realloc(arena, arena_size);
    if (arena == NULL) exit(1);
  }
  arena[arena_used++] = (char)n;
  memcpy(arena + arena_used, s, n);
  arena_used += n;
}

static void Record(const char* line, const char* end) {
  const char* field[kFields];
  size_t size[kFields];
  int count = 0;
  while (count < kFields) {
    const char* bar = memchr(line, '|', (size_t)(end - line));
    field[count] = line;
    size[count++] = (size_t)((bar ? bar : end) - line);
    if (bar == NULL) break;
    line = bar + 1;
  }
  if (count < kFields || size[0] != 2 || memcmp(field[0], "EN", 2) != 0 ||
      size[4] == 0 || size[4] > 15) {
    return;
  }
  char call[16];
  for (size_t i = 0; i < size[4]; ++i) {
    char c = field[4][i];
    call[i] = c >= 'a' && c <= 'z' ? (char)(c - 32) : c;
  }
  ++records;
  uint32_t hash = Hash(call, size[4]);
  uint64_t offset = arena_used;
  Append(call, size[4]);
  static const int kAnswer[] = {8, 9, 10, 16, 17};
  for (int i = 0; i < 5; ++i) Append(field[kAnswer[i]], size[kAnswer[i]]);
  for (size_t s = hash & slot_mask;; s = (s + 1) & slot_mask) {
    uint64_t slot = slots[s];
    if (slot == 0) {
      ++callsigns;
    } else if ((uint32_t)(slot >> 32) != hash ||
               (unsigned char)arena[(uint32_t)slot] != size[4] ||
               memcmp(arena + (uint32_t)slot + 1, call, size[4]) != 0) {
      continue;
    }
    slots[s] = (uint64_t)hash << 32 | offset;
    return;
  }
}

/* The widths of the callsign and the five fields in an answer. */
static const size_t kWidth[6] = {15, 11, 1, 53, 39, 19};

static long AnswerBytes(void) {
  long bytes = 0;
  for (size_t s = 0; s <= slot_mask; ++s) {
    if (slots[s] == 0) continue;
    const unsigned char* field =
        (const unsigned char*)arena + (uint32_t)slots[s];
    if (field[1 + field[0]] == 0) continue; /* no first name: answered blank */
    for (int i = 0; i < 6; ++i) {
      bytes += (long)(field[0] < kWidth[i] ? field[0] : kWidth[i]);
      field += 1 + field[0];
    }
  }
  return bytes;
}

static long CpuMicroseconds(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L +
         usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

static long ResidentKib(void) {
  FILE* status = fopen("/proc/self/status", "r");
  char line[256];
  long kib = -1;
  while (status && fgets(line, sizeof line, status)) {
    if (strncmp(line, "VmRSS:", 6) == 0) kib = atol(line + 6);
  }
  if (status) fclose(status);
  return kib;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: floor_load EN.dat\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    perror(argv[1]);
    return 1;
  }
  /* EN.dat lines are about 130 bytes: twice as many slots as lines, at
     least, keeps the table under half full. */
  size_t lines = (size_t)st.st_size / 100 + 1024;
  size_t capacity = 1;
  while (capacity < 2 * lines) capacity <<= 1;
  slots = calloc(capacity, sizeof *slots);
  slot_mask = capacity - 1;
  arena_size = (size_t)st.st_size / 3 + 4096;
  arena = malloc(arena_size);
  /* Offset 0 would read as an empty slot. */
  arena_used = 1;
  char* block = malloc(2 * kBlock);
  if (slots == NULL || arena == NULL || block == NULL) return 1;
  size_t kept = 0;
  for (;;) {
    ssize_t got = read(fd, block + kept, kBlock);
    if (got < 0) return 1;
    if (got == 0) break;
    const char* line = block;
    const char* end = block + kept + got;
    const char* eol;
    while ((eol = memchr(line, '\n', (size_t)(end - line))) != NULL) {
      Record(line, eol > line && eol[-1] == '\r' ? eol - 1 : eol);
      line = eol + 1;
    }
    kept = (size_t)(end - line);
    if (kept > kBlock) kept = 0; /* no EN record is that long */
    memmove(block, line, kept);
  }
  if (kept > 0) Record(block, block + kept);
  free(block);
  printf("records %ld callsigns %ld rss %ld cpu_us %ld\n", records, callsigns,
         ResidentKib(), CpuMicroseconds());
  fflush(stdout);
  printf("answer_bytes %ld\n", AnswerBytes());
  return 0;
}
