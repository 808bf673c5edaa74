// A process that starts and ends, linked as the Debian package links
// echoback: dynamically, with the C++ library (and so its C library, libm
// and libgcc_s), position-independent and bound at once. The part of a run of
// the package's echoback that no program linked so can go below.
#include <new>

int main() {
  // A call into the C++ library, so that the link keeps it.
  std::set_new_handler(nullptr);
  return 0;
}
