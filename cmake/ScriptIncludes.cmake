# For the build's script-mode embedders: brontile_expand_script_includes(INPUT OUT) reads the script
# INPUT into OUT with each line "// @include _<part>.js" replaced by the text of that part, a file
# beside INPUT (a missing part stops the build).
function(brontile_expand_script_includes input out)
  file(READ "${input}" _source)
  get_filename_component(_dir "${input}" DIRECTORY)
  string(REGEX MATCHALL "// @include _[a-z_]+\\.js" _includes "${_source}")
  foreach(_include IN LISTS _includes)
    string(REPLACE "// @include " "" _part "${_include}")
    if(NOT EXISTS "${_dir}/${_part}")
      message(FATAL_ERROR "${input} includes ${_part}, which does not exist")
    endif()
    file(READ "${_dir}/${_part}" _part_source)
    string(REPLACE "${_include}" "${_part_source}" _source "${_source}")
  endforeach()
  set(${out} "${_source}" PARENT_SCOPE)
endfunction()
