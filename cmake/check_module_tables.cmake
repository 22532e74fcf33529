# Fails unless MODULE is a PE32 i386 DLL that exports GetFilterTable and
# nothing else, and imports only DLLs every Windows installation has.
#   cmake -DOBJDUMP=... -DMODULE=... -P check_module_tables.cmake
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump could not read ${MODULE}")
endif()

if(NOT dump MATCHES "file format pei-i386")
  message(FATAL_ERROR "${MODULE} is not a PE32 Intel 80386 file")
endif()
if(NOT dump MATCHES "Characteristics [^\n]*\n([^\n]*\n)*[\t ]*DLL\n")
  message(FATAL_ERROR "${MODULE} is not marked as a DLL")
endif()

# Export names are listed as "[ordinal] name" lines below this heading.
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${MODULE} has no export name table")
endif()
string(SUBSTRING "${dump}" ${at} -1 names)
string(REGEX MATCH "^[^\n]*\n(\t\\[ *[0-9]+\\] [^\n]+\n)*" names "${names}")
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]+" exports "${names}")
list(TRANSFORM exports REPLACE "\n\t\\[ *[0-9]+\\] " "")
if(NOT exports STREQUAL "GetFilterTable")
  message(FATAL_ERROR "exports are [${exports}], expected exactly [GetFilterTable]")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" lower)
  if(NOT lower MATCHES "^(kernel32|msvcrt)\\.dll$")
    message(FATAL_ERROR "${MODULE} imports ${dll}; only KERNEL32.dll and msvcrt.dll are allowed")
  endif()
endforeach()
message(STATUS "exports: ${exports}; imports: ${imports}")
