// The mailbox's file names: which names are allowed, and which file of the
// current directory a name stands for (the file of exactly that name, else
// one whose name differs only in letter case). Internal to the file layer.
#ifndef ECHOBACK_PLATFORM_FILE_NAMES_H_
#define ECHOBACK_PLATFORM_FILE_NAMES_H_

#include <string>

namespace echoback {

// Raises 64 for an empty name, a byte the mailbox's file system forbids or a
// directory part, 68 for a drive letter.
void CheckName(const std::string& name);

// What a name stands for: `path` is the name as given when something of that
// name exists; otherwise the first (in byte order) ordinary file whose name
// differs only in case; the name as given when there is none. `missing` is
// true only when the directory was listed and holds neither; `error` is the
// error that kept it from being listed, else 0.
struct ResolvedName {
  std::string path;
  bool missing = false;
  int error = 0;
};
ResolvedName Resolve(const std::string& name);

// True once the directory has been listed: Resolve then answers from the
// listing (checked against the directory's modification time) alone.
bool DirectoryListed();

// Resolve for a name that a lookup has just found missing: the listing only.
ResolvedName ResolveMissing(const std::string& name);

// Tells the name lookup that the run created `name`: the directory changed
// by the run's own hand is not listed again for it.
void NoteCreated(const std::string& name);

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_FILE_NAMES_H_
