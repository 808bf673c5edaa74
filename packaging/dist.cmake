# cmake -DGIT=git -DSOURCE=TREE -DVERSION=V -DOUTPUT=FILE -P dist.cmake
#
# Makes the source release FILE from the commit checked out in the git
# checkout TREE: a gzip-compressed tar of every committed file, debian/
# among them, under the one top folder echoback-V/. Uncommitted changes are
# not in it. Fails, leaving no FILE, when TREE is no checkout or when the
# committed project version or debian/changelog's upstream version is not V,
# since the Debian source package takes its name from the changelog.

function(run_git output)
  execute_process(COMMAND ${GIT} -C ${SOURCE} ${ARGN}
    OUTPUT_VARIABLE out ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dist: git ${ARGN} failed: ${error}")
  endif()
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

if(NOT GIT)
  message(FATAL_ERROR "dist: git is not installed; a release is made from a git checkout")
endif()
execute_process(COMMAND ${GIT} -C ${SOURCE} rev-parse --show-toplevel
  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
file(REAL_PATH "${SOURCE}" source_path)
if(NOT top STREQUAL source_path)
  message(FATAL_ERROR "dist: ${SOURCE} is not a git checkout; a release is made from one")
endif()

run_git(lists show HEAD:CMakeLists.txt)
string(REGEX MATCH "project\\(echoback VERSION ([^ )]+)" _ "${lists}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "dist: the committed CMakeLists.txt is at version "
    "'${CMAKE_MATCH_1}', the build at ${VERSION}: commit the version first")
endif()
run_git(changelog show HEAD:debian/changelog)
# The first entry's version: [EPOCH:]UPSTREAM-REVISION.
string(REGEX MATCH "^echoback \\(([0-9]+:)?([^)]+)-[^-)]+\\)" _ "${changelog}")
if(NOT CMAKE_MATCH_2 STREQUAL VERSION)
  message(FATAL_ERROR "dist: the committed debian/changelog is at upstream "
    "version '${CMAKE_MATCH_2}', the project at ${VERSION}: add its entry "
    "(dch --newversion ${VERSION}-1) and commit it first")
endif()

run_git(changes status --porcelain --untracked-files=no)
if(NOT changes STREQUAL "")
  message(WARNING "dist: uncommitted changes are not in the release:\n${changes}")
endif()

# Files 0644 and folders 0755, whatever the umask of the checkout; git
# dates every entry at the commit's time, so that the same commit always
# gives the same tarball.
run_git(_ -c tar.umask=0022 archive --format=tar.gz --prefix=echoback-${VERSION}/
        --output=${OUTPUT}.tmp HEAD)
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
message(STATUS "dist: ${OUTPUT}")
