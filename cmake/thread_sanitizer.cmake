# Included last, once every target exists. Each executable of the ThreadSanitizer build gets the
# sanitizer's default options (testing/tsan_options.cpp: halt at the first report with exit
# code 66, the suppressions of tests/tsan.supp), wherever it is started from: ctest, a test
# script, a program copied to a folder of its own, a user at a shell. The Qt programs also get
# what makes Qt's event queue visible to the sanitizer (testing/tsan_qt_queue.cpp).
set(VRK_TSAN_SUPPRESSIONS ${CMAKE_CURRENT_SOURCE_DIR}/tests/tsan.supp)

function(vrk_executables_under directory result)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  set(found)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    vrk_executables_under(${subdirectory} more)
    list(APPEND found ${more})
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

add_library(vrk_tsan_options OBJECT testing/tsan_options.cpp)
target_compile_definitions(vrk_tsan_options PRIVATE
                           VRK_TSAN_SUPPRESSIONS="${VRK_TSAN_SUPPRESSIONS}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VRK_TSAN_SUPPRESSIONS})
vrk_executables_under(${CMAKE_CURRENT_SOURCE_DIR} executables)
foreach(executable IN LISTS executables)
  target_sources(${executable} PRIVATE $<TARGET_OBJECTS:vrk_tsan_options>)
endforeach()

if(TARGET vrk_qt_window)
  find_package(Qt6 REQUIRED COMPONENTS Core)
  add_library(vrk_tsan_qt_queue OBJECT testing/tsan_qt_queue.cpp)
  target_link_libraries(vrk_tsan_qt_queue PRIVATE Qt6::Core)
  # In every executable built on the window, ahead of Qt's own definitions.
  target_sources(vrk_qt_window INTERFACE $<TARGET_OBJECTS:vrk_tsan_qt_queue>)
endif()
