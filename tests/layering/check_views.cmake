cmake_minimum_required(VERSION 3.25)

# The views reach the room's records only through operations/: no file of a
# view's folder includes a header of data/ (the conversion library's
# headers aside, which kpdb's file commands use), and no target of a view's
# folder links kp_data itself. The server programs link no conversion
# library. Run as a test: cmake -P with
#   VIEW_DIRS     the views' source folders, separated by "|"
#   DIRECT_LINKS  "target=lib,lib" per view target, separated by "|"
#   SERVER_LINKS  "program=lib,lib" (every library, also through others)
#   ALLOWED       headers of data/ a view may include, separated by "|"

string(REPLACE "|" ";" view_dirs "${VIEW_DIRS}")
string(REPLACE "|" ";" direct_links "${DIRECT_LINKS}")
string(REPLACE "|" ";" server_links "${SERVER_LINKS}")
string(REPLACE "|" ";" allowed "${ALLOWED}")

set(faults "")

foreach(dir ${view_dirs})
  file(GLOB_RECURSE sources "${dir}/*.cpp" "${dir}/*.h")
  foreach(source ${sources})
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]data/")
    foreach(line ${includes})
      string(REGEX MATCH "data/[^\">]+" header "${line}")
      if(NOT header IN_LIST allowed)
        list(APPEND faults "${source} includes ${header}")
      endif()
    endforeach()
  endforeach()
endforeach()

function(libraries_of entry out_target out_libraries)
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 target)
  list(LENGTH parts count)
  set(libraries "")
  if(count GREATER 1)
    list(GET parts 1 joined)
    string(REPLACE "," ";" libraries "${joined}")
  endif()
  set(${out_target} "${target}" PARENT_SCOPE)
  set(${out_libraries} "${libraries}" PARENT_SCOPE)
endfunction()

# A fault for every target among the entries that links the library.
function(refuse_links entries library reason)
  set(found "")
  foreach(entry ${entries})
    libraries_of("${entry}" target libraries)
    if(library IN_LIST libraries)
      list(APPEND found "${target} ${reason}")
    endif()
  endforeach()
  set(faults ${faults} ${found} PARENT_SCOPE)
endfunction()

refuse_links("${direct_links}" kp_data "links kp_data itself")
refuse_links("${server_links}" kp_jet "links the conversion library kp_jet")

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "The views must reach the data only through operations/:\n  ${text}")
endif()
message(STATUS "views reach the data only through operations/")
