# Checks the dynamic symbol table of the shared library: exactly the 18
# entry points are exported, and the library carries the expected soname.
set(expected
  VornLzwDecode VornLzwDecodeDone VornLzwDecodeFlush VornLzwDecodeInit
  VornLzwDecodeInitInputData VornLzwDecodeInitNoMalloc VornLzwDecodeInitOutputData
  VornLzwDecodeSetBitsPerSample VornLzwDecodeSetSamplesPerPixel
  VornLzwEncode VornLzwEncodeDone VornLzwEncodeFlush VornLzwEncodeInit
  VornLzwEncodeInitInputData VornLzwEncodeInitNoMalloc VornLzwEncodeInitOutputData
  VornLzwEncodeSetBitsPerSample VornLzwEncodeSetSamplesPerPixel)
list(SORT expected)

execute_process(COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found)
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
    set(kind ${CMAKE_MATCH_1})
    set(sym ${CMAKE_MATCH_2})
    # Lower-case kinds are local; only global definitions are exported.
    if(kind MATCHES "[A-Z]")
      list(APPEND found ${sym})
    endif()
  endif()
endforeach()
list(SORT found)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ\n expected: ${expected}\n found:    ${found}")
endif()

execute_process(COMMAND readelf -d ${LIBRARY} OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT dyn MATCHES "Library soname: \\[${SONAME}\\]")
  message(FATAL_ERROR "soname ${SONAME} not found in ${LIBRARY}")
endif()
message(STATUS "18 entry points exported, soname ${SONAME}")
