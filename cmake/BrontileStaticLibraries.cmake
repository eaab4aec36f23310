# Abseil and RE2 are linked from their static archives (Debian's, built position-independent), not
# as shared libraries: the executable calls a few dozen of their functions, and as shared libraries
# they were eleven more files that every process start maps, relocates and looks symbols up along.
# Every program of the tree links them this way, so none holds two copies.
find_package(absl REQUIRED)
get_directory_property(_brontile_imported IMPORTED_TARGETS)
foreach(_target IN LISTS _brontile_imported)
  if(NOT _target MATCHES "^absl::")
    continue()
  endif()
  get_target_property(_type ${_target} TYPE)
  if(NOT _type STREQUAL "SHARED_LIBRARY")
    continue()
  endif()
  get_target_property(_configs ${_target} IMPORTED_CONFIGURATIONS)
  foreach(_config IN LISTS _configs)
    get_target_property(_location ${_target} IMPORTED_LOCATION_${_config})
    string(REGEX REPLACE "\\.so(\\.[0-9]+)*$" ".a" _archive "${_location}")
    if(NOT EXISTS "${_archive}")
      message(FATAL_ERROR "${_target}: no static archive beside ${_location} (libabsl-dev)")
    endif()
    set_target_properties(${_target} PROPERTIES IMPORTED_LOCATION_${_config} "${_archive}"
                                                IMPORTED_SONAME_${_config} "")
  endforeach()
endforeach()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(BRONTILE_RE2 REQUIRED re2)
find_library(BRONTILE_RE2_ARCHIVE NAMES libre2.a HINTS ${BRONTILE_RE2_LIBRARY_DIRS} REQUIRED)
add_library(brontile_re2 INTERFACE)
target_include_directories(brontile_re2 SYSTEM INTERFACE ${BRONTILE_RE2_INCLUDE_DIRS})
target_link_libraries(brontile_re2 INTERFACE "${BRONTILE_RE2_ARCHIVE}" Threads::Threads)

# libpng, libjpeg and Gumbo likewise (Debian's archives, position-independent): the image coders and
# the HTML parser are a few hundred functions the executable calls, and as shared libraries three
# more files for every process start to map and relocate. FreeType, opened with the first text
# shaped, maps libpng's shared library for itself; the executable exports none of these symbols, so
# each copy keeps to its own callers.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
foreach(_target PNG::PNG JPEG::JPEG)
  foreach(_property IMPORTED_LOCATION IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_DEBUG)
    get_target_property(_location ${_target} ${_property})
    if(NOT _location)
      continue()
    endif()
    string(REGEX REPLACE "\\.so(\\.[0-9]+)*$" ".a" _archive "${_location}")
    if(NOT EXISTS "${_archive}")
      message(FATAL_ERROR "${_target}: no static archive beside ${_location}")
    endif()
    set_target_properties(${_target} PROPERTIES ${_property} "${_archive}")
  endforeach()
endforeach()
pkg_check_modules(GUMBO REQUIRED gumbo)
find_library(BRONTILE_GUMBO_ARCHIVE NAMES libgumbo.a HINTS ${GUMBO_LIBRARY_DIRS} REQUIRED)
# The reader keeps internal assertions that rare markup breaks, and the C library's handler ends the
# process. The copy linked here calls brontile_gumbo_assert_failed (engine/renderer/html_reader_guard.cc)
# instead, which gives up that one reading.
set(BRONTILE_GUMBO_GUARDED_ARCHIVE "${CMAKE_BINARY_DIR}/static/libgumbo_guarded.a")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/static")
execute_process(
  COMMAND "${CMAKE_OBJCOPY}" --redefine-sym __assert_fail=brontile_gumbo_assert_failed
          "${BRONTILE_GUMBO_ARCHIVE}" "${BRONTILE_GUMBO_GUARDED_ARCHIVE}"
  RESULT_VARIABLE _gumbo_copy_result)
if(NOT _gumbo_copy_result EQUAL 0)
  message(FATAL_ERROR "could not make the guarded copy of ${BRONTILE_GUMBO_ARCHIVE} with ${CMAKE_OBJCOPY}")
endif()
add_library(brontile_gumbo INTERFACE)
target_include_directories(brontile_gumbo SYSTEM INTERFACE ${GUMBO_INCLUDE_DIRS})
target_link_libraries(brontile_gumbo INTERFACE "${BRONTILE_GUMBO_GUARDED_ARCHIVE}")
