# How the build and the tests run a program built for the target machine.
# QUILEX_TARGET_RUN is empty in a native build. In a cross build it is a
# script of the build tree that runs the program under the toolchain's
# emulator (CMAKE_CROSSCOMPILING_EMULATOR) with the environment
# QUILEX_TARGET_ENV (a list of NAME=VALUE) given to the emulated program
# only. A program that re-executes itself (GoogleTest's death tests) comes
# back through the emulator: its argv[0] is a link to the script. The script
# also becomes the targets' emulator, so that tests whose command is an
# executable target run through it.
set(QUILEX_TARGET_ENV "" CACHE STRING "NAME=VALUE list given to emulated programs (cross builds)")
set(QUILEX_TARGET_RUN "")
if(CMAKE_CROSSCOMPILING)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  set(_emulator_args)
  foreach(assignment ${QUILEX_TARGET_ENV})
    string(APPEND _emulator_args " -E '${assignment}'")
  endforeach()
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 _emulator)
  list(SUBLIST CMAKE_CROSSCOMPILING_EMULATOR 1 -1 _emulator_rest)
  foreach(arg ${_emulator_rest})
    string(APPEND _emulator " '${arg}'")
  endforeach()
  set(QUILEX_TARGET_RUN ${CMAKE_BINARY_DIR}/target-run)
  file(WRITE ${QUILEX_TARGET_RUN}
"#!/bin/sh
# target-run PROGRAM [ARGUMENTS...]: runs PROGRAM, built for the target
# machine, under the emulator (written by cmake/QuilexTargetRun.cmake). The
# program's argv[0] is target-rerun beside this script, a link to it: a
# program that executes its argv[0] again comes back as target-rerun
# ARGUMENTS..., which runs the same program (QUILEX_TARGET_PROGRAM).
if [ \"\$(basename \"\$0\")\" = target-rerun ]; then
  program=\$QUILEX_TARGET_PROGRAM
else
  program=\$1
  shift
fi
QUILEX_TARGET_PROGRAM=\$program exec ${_emulator} -0 \"\$(dirname \"\$0\")/target-rerun\"${_emulator_args} \"\$program\" \"\$@\"
")
  file(CHMOD ${QUILEX_TARGET_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
  file(CREATE_LINK target-run ${CMAKE_BINARY_DIR}/target-rerun SYMBOLIC)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILEX_TARGET_RUN})
endif()
