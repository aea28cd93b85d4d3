# Packages a user installs, made by cpack from what the front ends' install() rules put in
# place: on Linux a Debian package (cpack -G DEB) that installs under /usr, its dependencies
# worked out from the binary by dpkg-shlibdeps (Debian's dpkg-dev); on Windows a zip of the
# executable and a note on where it keeps its files (cpack -G ZIP). Binaries are stripped.
# The project has no address of its own: the maintainer is whoever builds from a git checkout
# with a name and an address configured there, else a stand-in to be set with
# -DVRK_PACKAGE_MAINTAINER="Name <address>".
set(vrk_default_maintainer "VRK Auto Backup developers <vrk-auto-backup@example.org>")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
  foreach(key name email)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" config "user.${key}"
                    OUTPUT_VARIABLE vrk_git_${key} OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endforeach()
  if(vrk_git_name AND vrk_git_email)
    set(vrk_default_maintainer "${vrk_git_name} <${vrk_git_email}>")
  endif()
endif()
set(VRK_PACKAGE_MAINTAINER "${vrk_default_maintainer}"
    CACHE STRING "Who the Debian package names as its maintainer")

set(CPACK_PACKAGE_NAME vrk-auto-backup)
set(CPACK_PACKAGE_VENDOR "VRK Auto Backup")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keeps a nightly copy of the VRK database")
set(CPACK_PACKAGE_CONTACT "${VRK_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME
      "VRK_Auto_Backup-${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}-win64")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The lines under the summary in "apt show", as they are wrapped there; CPack puts the
  # summary above them, begins each with a space and marks the empty line as "." (a new
  # paragraph), as Debian's control files want them.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
A small desktop program that keeps a spare copy of one database file,
database.vrk. Every night at 12:01 AM it copies the database into a new
dated folder under a chosen backup folder, reads the copy back and proves
it against its SHA-256 digest, and deletes the copies that are 14 or more
days old, always keeping the newest good one. A Run Now button makes the
same backup at once, and a restore window puts a chosen copy back in place.

The program shows its state in the notification area and writes every
failure to an error log. It must be left running for the nightly backups
to happen.]])
  # The documentation, manual page, icons and AppStream data of the package.
  if(VRK_BUILD_WINDOW)
    add_subdirectory(packaging/linux)
  endif()
endif()

include(CPack)
