cmake_minimum_required(VERSION 3.25)

# The views reach the room's records only through operations/: no file of a
# view's folder includes a header of data/, and no target of a view's folder
# links kp_data itself. Run as a test: cmake -P with
#   VIEW_DIRS     the views' source folders, separated by "|"
#   DIRECT_LINKS  "target=lib,lib" per view target, separated by "|"

string(REPLACE "|" ";" view_dirs "${VIEW_DIRS}")
string(REPLACE "|" ";" direct_links "${DIRECT_LINKS}")

set(faults "")

foreach(dir ${view_dirs})
  file(GLOB_RECURSE sources "${dir}/*.cpp" "${dir}/*.h")
  foreach(source ${sources})
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]data/")
    foreach(line ${includes})
      string(REGEX MATCH "data/[^\">]+" header "${line}")
      list(APPEND faults "${source} includes ${header}")
    endforeach()
  endforeach()
endforeach()

foreach(entry ${direct_links})
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 target)
  list(LENGTH parts count)
  set(libraries "")
  if(count GREATER 1)
    list(GET parts 1 joined)
    string(REPLACE "," ";" libraries "${joined}")
  endif()
  if("kp_data" IN_LIST libraries)
    list(APPEND faults "${target} links kp_data itself")
  endif()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "The views must reach the data only through operations/:\n  ${text}")
endif()
message(STATUS "views reach the data only through operations/")
