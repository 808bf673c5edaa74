// The current directory as the run lock holds it open. The file layer lists,
// looks at and syncs the directory through that descriptor instead of
// opening it anew each time. Internal to src/platform/.
#ifndef ECHOBACK_PLATFORM_HELD_DIRECTORY_H_
#define ECHOBACK_PLATFORM_HELD_DIRECTORY_H_

namespace echoback {

// The descriptor of the current directory that the run lock holds, or -1
// while there is none (the directory is then opened by its name ".").
int HeldDirectory();

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_HELD_DIRECTORY_H_
