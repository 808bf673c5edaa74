/*
 * Keeps one temporary directory per process as the current directory, so that targets can use
 * plain relative file names. Its path sits in a function-local static that stays empty until the
 * directory exists. Entering has to come before emptying or writing, since both work on whatever
 * directory is current.
 */
#include "scratch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace echoback::fuzz {

namespace {

std::filesystem::path& Scratch() {
  static std::filesystem::path path;
  return path;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "scratch directory: %s\n", what.c_str());
  std::abort();
}

}  // namespace

void EnterScratchDirectory() {
  if (!Scratch().empty()) return;
  const char* base = std::getenv("TMPDIR");
  std::string root = base != nullptr                             ? base
                     : std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                                 : "/tmp";
  std::string pattern = root + "/echoback-fuzz-XXXXXX";
  // mkdtemp replaces the six X characters in place, so `pattern` holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) Fail("cannot create " + pattern);
  Scratch() = pattern;
  std::error_code error;
  std::filesystem::current_path(Scratch(), error);
  if (error) Fail("cannot enter " + pattern);
  // The directory goes when the fuzzer ends, however many inputs it ran.
  std::atexit([] {
    // The static path was constructed before this handler was registered, so it is destroyed only
    // after the handler has run.
    std::error_code ignored;
    std::filesystem::remove_all(Scratch(), ignored);
  });
}

void EmptyScratchDirectory() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
    std::filesystem::remove_all(entry.path(), error);
  }
}

void WriteScratchFile(const std::string& name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write " + name);
}

}  // namespace echoback::fuzz
