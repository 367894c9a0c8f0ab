# Checks one 32-bit Windows binary built by the MinGW cross build, from the
# tables `objdump -p` prints:
#   cmake -DOBJDUMP=i686-w64-mingw32-objdump -DFILE=<name>.dll
#         [-DEXPECTED=exports.txt] [-DCONTRACT=plain|underscored|no-description|any]
#         [-DREQUIRED_IMPORTS=DLL:function;...] -P check_pe.cmake
#
# - the file is a PE32 image for i386 (a DLL when its name ends in .dll);
# - it imports only from Windows system DLLs (ALLOWED_DLLS): the C and C++
#   runtimes and the threading library are linked in, nothing of MinGW's has
#   to be shipped beside it;
# - every REQUIRED_IMPORTS entry (DLL:function; a function ending in * is a
#   prefix) is imported, so the Windows code path of the platform layer is the
#   one built in;
# - the export table names exactly the symbols of EXPECTED. That list is the
#   Linux one (nm -D): the PE table holds C functions under their plain names
#   (__cdecl adds no @N, and the COFF symbol's leading underscore is not part
#   of the exported name), data under its name, and C++ functions under the
#   same Itanium-mangled names as Linux (MinGW uses that mangling; none of the
#   exported signatures has a type whose size differs, such as long);
# - CONTRACT names the contract's export style, checked on its own so that a
#   wrong list cannot hide a wrong export: the six plain names, the six with
#   one leading underscore, the plain names without GetDescription, or any of
#   these (contract_exports.cmake).
# karvona-check-dll is the command for an author's DLL around this script.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/contract_exports.cmake")

if(NOT ALLOWED_DLLS)
  set(ALLOWED_DLLS KERNEL32.dll USER32.dll ADVAPI32.dll msvcrt.dll)
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${FILE}" OUTPUT_VARIABLE listing ERROR_VARIABLE err
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${FILE} failed: ${err}")
endif()

set(problems "")
macro(problem text)
  string(APPEND problems "\n  ${text}")
endmacro()

get_filename_component(file_name "${FILE}" NAME)
string(TOLOWER "${file_name}" file_name_lower)
if(NOT listing MATCHES "file format pei-i386")
  problem("not a 32-bit x86 PE image")
endif()
if(NOT listing MATCHES "Magic[\t ]+010b[\t ]+\\(PE32\\)")
  problem("not PE32 (the simulator is a 32-bit program)")
endif()
set(is_dll FALSE)
if(file_name_lower MATCHES "\\.dll$")
  set(is_dll TRUE)
  if(NOT listing MATCHES "Characteristics 0x[0-9a-f]+\n([\t][^\n]*\n)*[\t]DLL\n")
    problem("the DLL flag is not set")
  endif()
endif()

# Walk the listing once: the import blocks ("DLL Name: X" followed by its
# functions) and the export name table ("[Ordinal/Name Pointer] Table").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(section "")
set(imported_dlls "")
set(imports "")
set(exports "")
set(export_dll_name "")
set(current_dll "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[\t ]*DLL Name: (.+)$")
    set(current_dll "${CMAKE_MATCH_1}")
    list(APPEND imported_dlls "${current_dll}")
    set(section imports)
  elseif(line MATCHES "^The Export Tables")
    set(section export_header)
  elseif(section STREQUAL "export_header" AND line MATCHES "^Name[\t ]+[0-9a-f]+ (.+)$")
    set(export_dll_name "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(section export_names)
  elseif(section STREQUAL "export_names" AND line MATCHES "^[\t ]+\\[ *[0-9]+\\] (.+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  elseif(section STREQUAL "imports" AND line MATCHES "^[\t ]+[0-9a-f]+[\t ]+[0-9]+ +([^ ]+)")
    string(TOUPPER "${current_dll}" dll_upper)
    list(APPEND imports "${dll_upper}:${CMAKE_MATCH_1}")
  elseif(line STREQUAL "" AND section STREQUAL "export_names")
    set(section "")
  endif()
endforeach()

# Imports: system DLLs only.
if(NOT imported_dlls)
  problem("no import table found")
endif()
string(TOUPPER "${ALLOWED_DLLS}" allowed_upper)
string(REPLACE ";" ", " allowed_text "${ALLOWED_DLLS}")
foreach(dll IN LISTS imported_dlls)
  string(TOUPPER "${dll}" dll_upper)
  if(NOT dll_upper IN_LIST allowed_upper)
    set(hint "")
    if(dll MATCHES "^lib(stdc\\+\\+|gcc|winpthread)")
      # MinGW's own runtime DLLs: the ones a DLL built without the static flags needs.
      set(hint "; link the C and C++ runtimes in (-static -static-libgcc -static-libstdc++, as karvona_add_controller and the SDK's MinGW toolchain do)")
    endif()
    problem("imports from ${dll}, which is not a Windows system DLL (allowed: ${allowed_text})${hint}")
  endif()
endforeach()
foreach(required IN LISTS REQUIRED_IMPORTS)
  string(TOUPPER "${required}" required_upper)
  string(REGEX REPLACE ":.*" "" required_dll "${required_upper}")
  string(REGEX REPLACE "^[^:]*:" "" required_fn "${required}")
  set(found FALSE)
  foreach(entry IN LISTS imports)
    string(REGEX REPLACE ":.*" "" entry_dll "${entry}")
    string(REGEX REPLACE "^[^:]*:" "" entry_fn "${entry}")
    if(NOT entry_dll STREQUAL required_dll)
      continue()
    endif()
    if(required_fn MATCHES "^(.*)\\*$")
      string(FIND "${entry_fn}" "${CMAKE_MATCH_1}" at)
      if(at EQUAL 0)
        set(found TRUE)
      endif()
    elseif(entry_fn STREQUAL required_fn)
      set(found TRUE)
    endif()
  endforeach()
  if(NOT found)
    problem("does not import ${required}")
  endif()
endforeach()

# Exports.
if(is_dll)
  if(NOT export_dll_name STREQUAL file_name)
    problem("export table names the module '${export_dll_name}', not '${file_name}'")
  endif()
  foreach(name IN LISTS exports)
    if(name MATCHES "@[0-9]+$")
      problem("export '${name}' carries a stdcall decoration; the contract's functions are __cdecl")
    endif()
  endforeach()

  karvona_check_contract(exports "${CONTRACT}")
  if(EXPECTED)
    karvona_compare_exports(exports "${EXPECTED}")
  endif()
endif()

if(problems)
  message(FATAL_ERROR "${FILE}:${problems}")
endif()
list(LENGTH exports n_exports)
list(LENGTH imported_dlls n_dlls)
string(REPLACE ";" ", " dll_text "${imported_dlls}")
message(STATUS "${file_name}: PE32 i386, ${n_exports} exports as listed, imports from ${dll_text}")
