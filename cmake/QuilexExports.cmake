# What a shared library exports: the functions of its own sources, not those
# of a linked object it carries (Halide's standalone runtime). Such an object
# defines its functions weakly, and the library's own sources define some of
# the same names; those stay exported, the others are hidden by a version
# script written before every link from the symbols of both.
#
# quilex_export_own_symbols(<target> <foreign object>... [KEEP <name>...])
#
# KEEP names functions of the foreign objects that stay exported all the
# same. Run as a script (cmake -P this file) with NM, OWN (a file listing
# the target's own objects), FOREIGN (the foreign objects), KEEP and OUT, it
# writes the version script.

function(_quilex_defined_symbols out)
  execute_process(COMMAND ${NM} -g --defined-only ${ARGN}
    OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${ARGN}")
  endif()
  string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n]+" lines "${text}")
  set(names)
  foreach(line ${lines})
    string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

function(_quilex_write_version_script out)
  set(text "{\n  global: *;\n")
  if(ARGN)
    string(APPEND text "  local:\n")
    foreach(name ${ARGN})
      string(APPEND text "    \"${name}\";\n")
    endforeach()
  endif()
  string(APPEND text "};\n")
  file(WRITE ${out} "${text}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "|" ";" FOREIGN "${FOREIGN}")
  string(REPLACE "|" ";" KEEP "${KEEP}")
  file(STRINGS ${OWN} own_objects)
  list(REMOVE_ITEM own_objects ${FOREIGN})
  _quilex_defined_symbols(foreign ${FOREIGN})
  _quilex_defined_symbols(own ${own_objects})
  list(REMOVE_ITEM foreign ${own} ${KEEP})
  _quilex_write_version_script(${OUT} ${foreign})
  return()
endif()

function(quilex_export_own_symbols target)
  cmake_parse_arguments(A "" "" "KEEP" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/exports)
  set(script ${dir}/${target}.map)
  set(own ${dir}/${target}.objects)
  if(NOT EXISTS ${script})
    _quilex_write_version_script(${script})
  endif()
  file(GENERATE OUTPUT ${own} CONTENT "$<JOIN:$<TARGET_OBJECTS:${target}>,\n>\n")
  # Lists go to the script joined by "|".
  string(REPLACE ";" "|" foreign "${A_UNPARSED_ARGUMENTS}")
  string(REPLACE ";" "|" keep "${A_KEEP}")
  add_custom_command(TARGET ${target} PRE_LINK
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DOWN=${own} "-DFOREIGN=${foreign}" "-DKEEP=${keep}" -DOUT=${script}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    VERBATIM)
  target_link_options(${target} PRIVATE LINKER:--version-script=${script})
  # For a check of the result: the list of the target's own objects and the
  # names kept.
  set_target_properties(${target} PROPERTIES QUILEX_OWN_OBJECTS ${own} QUILEX_KEPT_SYMBOLS "${A_KEEP}")
endfunction()
