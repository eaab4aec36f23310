# cmake -DLIST=<startup_order.txt> -DOUTPUT=<file.ld> -P startup_order_script.cmake
# Writes the linker script that places the functions LIST names (one symbol a line, '#' comments),
# in its order, ahead of the rest of the executable's code. A function compiled with a section of
# its own is in ".text.<symbol>"; a name the link does not hold (a function since renamed or
# removed) matches nothing and costs nothing.
file(STRINGS "${LIST}" names REGEX "^[^#]")
set(script "SECTIONS\n{\n  .text.startup_order :\n  {\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  if(name MATCHES "^[A-Za-z0-9_.$]+$")
    string(APPEND script "    *(.text.${name})\n")
  endif()
endforeach()
string(APPEND script "  }\n}\nINSERT BEFORE .text;\n")
file(WRITE "${OUTPUT}.new" "${script}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
