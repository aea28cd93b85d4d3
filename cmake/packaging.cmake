# Packages a user installs, made by cpack from what the front ends' install() rules put in
# place: on Linux a Debian package (cpack -G DEB) that installs under /usr, its dependencies
# worked out from the binary by dpkg-shlibdeps (Debian's dpkg-dev); on Windows a zip of the
# executable and a note on where it keeps its files (cpack -G ZIP). Binaries are stripped.
set(VRK_PACKAGE_MAINTAINER "VRK Auto Backup developers <vrk-auto-backup@example.org>"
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
endif()

include(CPack)
