# libnode 18: V8 and Node.js, from Debian. scripts/setup either installs libnode-dev or, where the
# machine's Node.js blocks that, unpacks the packages into .deps/node18. Never build against another
# Node.js's headers: /usr/include/node may hold headers of a Node.js with no libnode behind them.
include_guard(GLOBAL)
set(BRONTILE_NODE_PREFIX "${CMAKE_SOURCE_DIR}/.deps/node18" CACHE PATH "Where scripts/setup unpacked libnode 18")

function(_brontile_node_is_18 dir out)
  set(${out} FALSE PARENT_SCOPE)
  if(EXISTS "${dir}/node_version.h")
    file(STRINGS "${dir}/node_version.h" major REGEX "#define NODE_MAJOR_VERSION 18")
    if(major)
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

_brontile_node_is_18("${BRONTILE_NODE_PREFIX}/usr/include/node" _unpacked)
if(_unpacked)
  set(_node_include "${BRONTILE_NODE_PREFIX}/usr/include/node")
  set(_node_libdir "${BRONTILE_NODE_PREFIX}/usr/lib/x86_64-linux-gnu")
else()
  _brontile_node_is_18("/usr/include/node" _system)
  if(NOT _system)
    message(FATAL_ERROR "libnode 18 not found: run scripts/setup")
  endif()
  set(_node_include "/usr/include/node")
  set(_node_libdir "/usr/lib/x86_64-linux-gnu")
endif()

find_library(BRONTILE_LIBNODE NAMES libnode.so.108 node PATHS "${_node_libdir}" NO_DEFAULT_PATH REQUIRED)
find_library(BRONTILE_LIBUV uv REQUIRED)
add_library(brontile_node INTERFACE)
target_include_directories(brontile_node SYSTEM INTERFACE "${_node_include}")
# The script engine's inspector interface (v8-inspector.h) ships beside the engine's own copy of
# its headers; searched after the main ones.
get_filename_component(_node_include_root "${_node_include}" DIRECTORY)
if(EXISTS "${_node_include_root}/nodejs/deps/v8/include/v8-inspector.h")
  target_include_directories(brontile_node SYSTEM INTERFACE "${_node_include_root}/nodejs/deps/v8/include")
endif()
# The runtime's internal headers, for the one file that starts an environment from a prepared heap
# (runtime/renderer/prepared_heap.cc), with the configuration libnode was built with (Debian's
# libnode takes its fetch implementation from a shared file, so its version list has no entry for it).
set(BRONTILE_NODE_INTERNAL_INCLUDE "${_node_include_root}/nodejs/src" CACHE INTERNAL "")
set(BRONTILE_NODE_INTERNAL_DEFINITIONS NODE_WANT_INTERNALS=1 HAVE_INSPECTOR=1 HAVE_OPENSSL=1 NODE_HAVE_I18N_SUPPORT=1
    NODE_SHARED_BUILTIN_UNDICI_UNDICI_PATH=1 CACHE INTERNAL "")
target_link_libraries(brontile_node INTERFACE "${BRONTILE_LIBNODE}" "${BRONTILE_LIBUV}" Threads::Threads)
target_link_options(brontile_node INTERFACE "-Wl,-rpath,${_node_libdir}")
add_library(brontile::node ALIAS brontile_node)
