// Scratch directories for unit tests, end-to-end tests, fuzz targets and
// benchmarks: a fresh directory, removed with everything in it when the
// object goes. The program's files live in the current directory, as on a
// host, so most users also enter it (ScopedTempDir).
#ifndef ECHOBACK_TESTS_SUPPORT_TEMP_DIR_H_
#define ECHOBACK_TESTS_SUPPORT_TEMP_DIR_H_

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace echoback::testing {

// Where a scratch directory is made.
enum class Place {
  kTemporary,  // under TMPDIR, else /tmp
  kMemory,     // on /dev/shm when there is one (fuzz targets, benchmarks)
};

// A fresh directory (mode 0700), removed on destruction. Construction aborts
// with a message when the directory cannot be made: nothing that uses one
// can go on without it.
class TempDir {
 public:
  explicit TempDir(Place place = Place::kTemporary);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Removes everything in the directory, which stays.
  void Empty() const;

 private:
  std::filesystem::path path_;
};

// A TempDir that is the current directory from construction to
// destruction; the previous current directory comes back afterwards.
class ScopedTempDir {
 public:
  explicit ScopedTempDir(Place place = Place::kTemporary);
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  void Empty() const { dir_.Empty(); }

 private:
  std::filesystem::path previous_;
  TempDir dir_;
};

namespace temp_dir_internal {

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "scratch directory: %s\n", what.c_str());
  std::abort();
}

inline std::filesystem::path Base(Place place) {
  std::error_code ignored;
  if (place == Place::kMemory && std::filesystem::is_directory("/dev/shm")) {
    return "/dev/shm";
  }
  std::filesystem::path base = std::filesystem::temp_directory_path(ignored);
  return base.empty() ? std::filesystem::path("/tmp") : base;
}

}  // namespace temp_dir_internal

inline TempDir::TempDir(Place place) {
  std::string pattern =
      (temp_dir_internal::Base(place) / "echoback-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    temp_dir_internal::Fail("cannot create " + pattern);
  path_ = pattern;
}

inline TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

inline void TempDir::Empty() const {
  std::error_code ignored;
  for (const auto& entry :
       std::filesystem::directory_iterator(path_, ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

inline ScopedTempDir::ScopedTempDir(Place place)
    : previous_(std::filesystem::current_path()), dir_(place) {
  std::error_code error;
  std::filesystem::current_path(dir_.path(), error);
  if (error) temp_dir_internal::Fail("cannot enter " + dir_.path().string());
}

inline ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

// Writes `bytes` as the whole of `file`; aborts with a message when it
// cannot.
inline void WriteBytes(const std::filesystem::path& file,
                       std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) temp_dir_internal::Fail("cannot write " + file.string());
}

// The bytes of `file`; empty when it cannot be read.
inline std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// True when `file` exists, a dangling symbolic link included.
inline bool Exists(const std::filesystem::path& file) {
  std::error_code ignored;
  return std::filesystem::exists(
      std::filesystem::symlink_status(file, ignored));
}

}  // namespace echoback::testing

#endif  // ECHOBACK_TESTS_SUPPORT_TEMP_DIR_H_
