# The self-contained install (`cmake --install <build> --prefix <folder>`)
# made under umask 0000, as a careless shell or a script may have it: every
# file is there, and nothing in the folder is writable by the group or by
# others. A folder others may write to would let any local user put code in
# the program's place (the program refuses to start from one).
#
#   cmake -DBUILD_DIR=<build folder> -DPREFIX=<folder, made afresh> -P SelfContainedInstall.cmake
foreach(needed BUILD_DIR PREFIX)
  if(NOT ${needed})
    message(FATAL_ERROR "${needed} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND sh -c "umask 0000 && exec \"$0\" --install \"$1\" --prefix \"$2\""
          "${CMAKE_COMMAND}" "${BUILD_DIR}" "${PREFIX}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()

foreach(file zubrik libSkinH.so Skin/Skin.she zubrik.png zubrik.desktop)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}\n${output}")
  endif()
endforeach()

# A link's own mode means nothing; the prefix itself is checked too.
execute_process(
  COMMAND find "${PREFIX}" ! -type l -perm /022 -printf "%M %p\n"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE loose
  ERROR_VARIABLE loose)
if(NOT status EQUAL 0 OR NOT loose STREQUAL "")
  message(FATAL_ERROR "writable by the group or by others after an install under umask 0000:\n${loose}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "Installed under umask 0000: nothing writable by the group or by others")
