# The protections Debian builds its packages with (dpkg-buildflags with hardening=+all), for the
# Linux builds: stack canaries, stack-clash probes, control-flow protection, checked string and
# memory calls, format-string checks, a read-only relocation table bound at start, and a
# position-independent executable. The mingw-w64 build is left as it is: relro and BIND_NOW
# are ELF's and mean nothing to a Windows executable, and its canaries and checked calls would
# need mingw-w64's libssp linked in, which is not tried here.
if(WIN32 OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# Stack-clash probes and control-flow protection exist only for some processors (the latter for
# x86), as Debian adds them only there.
include(CheckCXXCompilerFlag)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "VRK_HAS${flag}" supported)
  check_cxx_compiler_flag(${flag} ${supported})
  if(${supported})
    add_compile_options(${flag})
  endif()
endforeach()
# The checked calls work only with the optimiser on: a Debug build (the ThreadSanitizer one among
# them) would get a warning per file instead. A compiler that defines the macro itself is
# overridden, not warned about.
add_compile_options(
  "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(-Wl,-z,relro -Wl,-z,now)
