# Derives the export table of Vlyn.dll from vlyn.h (run with cmake -P).
#
# Every function that vlyn.h declares is exported under the name a 32-bit MSVC
# host compiled against vlyn.h links to. Both sides of each mapping come from
# compiling one reference file that takes the address of every declared
# function: once for the Microsoft ABI (clang, target i686-pc-windows-msvc),
# which gives the decorated export names, and once with mingw-w64, which gives
# the symbols the library's objects define. Only functions that the static
# libraries actually define are exported.
#
# Inputs (-D): HEADER, SHIM_DIR, CLANGXX, LLVM_NM, MINGW_CXX, MINGW_NM,
#   ARCHIVES (paths separated by "|"), WORK_DIR, OUT_DEF, OUT_PLAIN_DEF, OUT_NAMES,
#   OUT_REFS, OUT_MISMATCH, DLL_NAME.
# Outputs:
#   OUT_DEF       module-definition file: "<msvc name>=<mingw symbol>" lines
#   OUT_PLAIN_DEF the same with the MSVC names alone, for the MSVC-style
#                 import library
#   OUT_NAMES     C++ include: { "VlynName", "<msvc name>" } rows of the exports
#   OUT_REFS      C++ include: the address of every exported function, one per row
#   OUT_MISMATCH  Vlyn functions the libraries define under a name that vlyn.h
#                 does not declare (a changed parameter type, C linkage): one
#                 symbol per line, empty when there are none

cmake_minimum_required(VERSION 3.25)

foreach(var HEADER SHIM_DIR CLANGXX LLVM_NM MINGW_CXX MINGW_NM WORK_DIR OUT_DEF OUT_PLAIN_DEF OUT_NAMES OUT_REFS
            OUT_MISMATCH DLL_NAME)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "gen_exports: ${var} not set")
  endif()
endforeach()

file(READ "${HEADER}" header_text)
string(REGEX MATCHALL "VLYN_CALL[ \t\r\n]+Vlyn[A-Za-z0-9_]*[ \t\r\n]*\\(" decls "${header_text}")
set(names)
foreach(decl IN LISTS decls)
  string(REGEX REPLACE "^VLYN_CALL[ \t\r\n]+(Vlyn[A-Za-z0-9_]*).*$" "\\1" name "${decl}")
  list(APPEND names ${name})
endforeach()
list(LENGTH names name_count)
if(name_count EQUAL 0)
  message(FATAL_ERROR "gen_exports: no exports found in ${HEADER}")
endif()

# The reference file: the address of every declared function.
file(MAKE_DIRECTORY "${WORK_DIR}")
get_filename_component(header_dir "${HEADER}" DIRECTORY)
set(ref "${WORK_DIR}/export_refs.cpp")
set(ref_text "#include \"vlyn.h\"\nextern void* const vlynExportRefs[];\nvoid* const vlynExportRefs[] = {\n")
foreach(name IN LISTS names)
  string(APPEND ref_text "    reinterpret_cast<void*>(&${name}),\n")
endforeach()
string(APPEND ref_text "};\n")
file(WRITE "${ref}" "${ref_text}")

function(run_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " cmd)
    message(FATAL_ERROR "gen_exports: `${cmd}` failed (${rc}):\n${err}${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Undefined symbols of an object file, one per list element.
function(undefined_symbols nm object out_var)
  run_checked(${nm} -u "${object}")
  string(REPLACE "\n" ";" lines "${run_output}")
  set(result)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line MATCHES "^U[ \t]+(.+)$")
      list(APPEND result "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

run_checked(${CLANGXX} --target=i686-pc-windows-msvc -std=c++20 -fno-exceptions -w -isystem
            "${SHIM_DIR}" -I "${header_dir}" -c "${ref}" -o "${WORK_DIR}/export_refs_msvc.obj")
undefined_symbols(${LLVM_NM} "${WORK_DIR}/export_refs_msvc.obj" msvc_symbols)
run_checked(${MINGW_CXX} -std=c++20 -w -I "${header_dir}" -c "${ref}" -o
            "${WORK_DIR}/export_refs_mingw.o")
undefined_symbols(${MINGW_NM} "${WORK_DIR}/export_refs_mingw.o" mingw_symbols)

# Global text symbols the static libraries define.
set(defined)
string(REPLACE "|" ";" archives "${ARCHIVES}")
foreach(archive IN LISTS archives)
  if(NOT EXISTS "${archive}")
    continue()
  endif()
  run_checked(${MINGW_NM} -g --defined-only "${archive}")
  string(REPLACE "\n" ";" lines "${run_output}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]+[ \t]+T[ \t]+(.+)$")
      list(APPEND defined "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()

set(def_text "LIBRARY ${DLL_NAME}\nEXPORTS\n")
set(plain_def_text "${def_text}")
set(names_text "// Generated from vlyn.h: the functions Vlyn.dll exports, with their MSVC names.\n")
set(refs_text "// Generated from vlyn.h: the address of every function Vlyn.dll exports.\n")
set(header_mingw)
foreach(name IN LISTS names)
  string(LENGTH "${name}" len)
  set(msvc "")
  foreach(sym IN LISTS msvc_symbols)
    string(FIND "${sym}" "?${name}@@" pos)
    if(pos EQUAL 0)
      set(msvc "${sym}")
    endif()
  endforeach()
  set(mingw "")
  foreach(sym IN LISTS mingw_symbols)
    string(FIND "${sym}" "__Z${len}${name}" pos)
    if(pos EQUAL 0)
      set(mingw "${sym}")
    endif()
  endforeach()
  if(msvc STREQUAL "" OR mingw STREQUAL "")
    message(FATAL_ERROR "gen_exports: no decorated names for ${name} (msvc '${msvc}', mingw '${mingw}')")
  endif()
  list(APPEND header_mingw "${mingw}")
  if("${mingw}" IN_LIST defined)
    # The module-definition file names symbols without the leading underscore
    # that i686 adds to every C-level name.
    string(SUBSTRING "${mingw}" 1 -1 internal)
    string(APPEND def_text "    ${msvc}=${internal}\n")
    string(APPEND plain_def_text "    ${msvc}\n")
    string(APPEND names_text "{\"${name}\", \"${msvc}\"},\n")
    string(APPEND refs_text "reinterpret_cast<void*>(&${name}),\n")
  endif()
endforeach()

# Vlyn functions defined under a name that vlyn.h does not declare.
set(mismatch_text "")
foreach(sym IN LISTS defined)
  if(sym MATCHES "^__Z[0-9]+Vlyn" OR sym MATCHES "^_Vlyn")
    if(NOT "${sym}" IN_LIST header_mingw)
      string(APPEND mismatch_text "${sym}\n")
      message(WARNING "gen_exports: ${sym} is defined but vlyn.h declares no such function")
    endif()
  endif()
endforeach()

file(WRITE "${OUT_DEF}" "${def_text}")
file(WRITE "${OUT_PLAIN_DEF}" "${plain_def_text}")
file(WRITE "${OUT_NAMES}" "${names_text}")
file(WRITE "${OUT_REFS}" "${refs_text}")
file(WRITE "${OUT_MISMATCH}" "${mismatch_text}")
