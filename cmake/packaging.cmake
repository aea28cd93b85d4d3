# Packages a user installs, made by cpack from what the front ends' install() rules put in
# place: on Linux a Debian package (cpack -G DEB) that installs under /usr, its dependencies
# worked out from the binary by dpkg-shlibdeps (Debian's dpkg-dev); on Windows a zip of the
# executable and a note on where it keeps its files (cpack -G ZIP), and a per-user setup program
# of the same two (target vrk_installer, NSIS). Binaries are stripped.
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
  # The zip's name; the setup program's adds "-setup".
  set(VRK_WINDOWS_PACKAGE_NAME
      "VRK_Auto_Backup-${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}-win64")
  set(CPACK_PACKAGE_FILE_NAME "${VRK_WINDOWS_PACKAGE_NAME}")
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

# The setup program beside the zip, made by makensis from packaging/windows/installer.nsi: the
# stripped executable, the note and the version; the copyright line is read from the
# generated version header that resources.rc uses. Built only when asked for, as the zip is.
if(WIN32 AND VRK_BUILD_WINDOW)
  find_program(VRK_MAKENSIS makensis)
  if(VRK_MAKENSIS)
    set(version3 "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
    set(version4 "${version3}.${PROJECT_VERSION_TWEAK}")
    if(NOT PROJECT_VERSION_TWEAK)
      set(version4 "${version3}.0")
    endif()
    set(script "${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi")
    set(staged "${CMAKE_BINARY_DIR}/installer/VRK_Auto_Backup.exe")
    set(VRK_SETUP_FILE "${CMAKE_BINARY_DIR}/packages/${VRK_WINDOWS_PACKAGE_NAME}-setup.exe")
    add_custom_command(
      OUTPUT "${VRK_SETUP_FILE}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/installer"
              "${CMAKE_BINARY_DIR}/packages"
      COMMAND ${CMAKE_STRIP} -o "${staged}" "$<TARGET_FILE:VRK_Auto_Backup>"
      COMMAND "${VRK_MAKENSIS}" -V2 -WX "-DVRK_VERSION=${version3}" "-DVRK_VERSION4=${version4}"
              "-DVRK_VERSION_HEADER=${PROJECT_BINARY_DIR}/app/win32/generated/version_resource.h"
              "-DVRK_EXE=${staged}" "-DVRK_README=${PROJECT_BINARY_DIR}/app/win32/Read Me.txt"
              "-DVRK_ICON=${PROJECT_SOURCE_DIR}/app/resources/vrk-auto-backup.ico"
              "-DVRK_OUTFILE=${VRK_SETUP_FILE}" "${script}"
      DEPENDS VRK_Auto_Backup "${script}" "${PROJECT_SOURCE_DIR}/app/resources/vrk-auto-backup.ico"
              "${PROJECT_BINARY_DIR}/app/win32/Read Me.txt"
              "${PROJECT_BINARY_DIR}/app/win32/generated/version_resource.h"
      VERBATIM)
    add_custom_target(vrk_installer DEPENDS "${VRK_SETUP_FILE}")
  endif()
endif()
