# The layers hold: a file placed as if in a layer's folder compiles against the headers of
# the layers below it and not against those above it or beside it, with the include path
# that the layer's library has; and no include of src/ climbs out of its folder with "../"
# or names an absolute path, which would pass by the layers.
# Usage: cmake -DCXX=<compiler> -DLAYERS=<build>/layers -DSRC=<source>/src -DWORK=<folder>
#        -P layers.cmake
foreach(var CXX LAYERS SRC WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "layers.cmake: -D${var}= is missing")
  endif()
endforeach()

set(failures 0)

# Each case: the layer the file lies in, the header it includes, and whether that compiles.
set(cases
  "vcd|vcd/records.h|compiles"
  "vcd|common/bytes.h|compiles"
  "vcd|driver/run.h|fails"
  "vcd|image/disc.h|fails"
  "image|vcd/pbc_disc.h|compiles"
  "journal|image/disc.h|fails"
  "player|vcd/pbc_disc.h|compiles"
  "player|nav/nav.h|fails"
  "player|inspect/report.h|fails"
  "inspect|player/player.h|compiles"
  "nav|player/player.h|fails"
  "driver|nav/nav.h|compiles"
)
# The navigator's layers, where the build has them.
if(EXISTS ${LAYERS}/web)
  list(APPEND cases
    "media|player/player.h|compiles"
    "media|inspect/report.h|fails"
    "media|web/web.h|fails"
    "web|media/media.h|compiles"
    "web|inspect/report.h|compiles"
    "web|nav/nav.h|fails"
    "web|driver/run.h|fails"
    "driver|web/web.h|compiles")
endif()
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 layer)
  list(GET fields 1 header)
  list(GET fields 2 expected)
  string(MAKE_C_IDENTIFIER "${layer}_${header}" stem)
  set(probe ${WORK}/${layer}/${stem}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\nint probe_${stem}() { return 0; }\n")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -I${LAYERS}/${layer} ${probe}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "compiles" AND NOT status EQUAL 0)
    message(SEND_ERROR "${layer}: #include \"${header}\" does not compile:\n${out}")
    math(EXPR failures "${failures} + 1")
  elseif(expected STREQUAL "fails")
    # It must fail for the header that the layer cannot see, not for anything else.
    string(FIND "${out}" "${header}" named)
    if(status EQUAL 0 OR named EQUAL -1)
      message(SEND_ERROR "${layer}: #include \"${header}\" is not refused for want of the "
                         "header:\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
  message(STATUS "${layer}: #include \"${header}\" ${expected}")
endforeach()

file(GLOB_RECURSE sources ${SRC}/*.h ${SRC}/*.cpp)
foreach(source IN LISTS sources)
  file(STRINGS ${source} escapes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](/|[^\">]*\\.\\.)")
  foreach(line IN LISTS escapes)
    message(SEND_ERROR "${source}: ${line}: an include that passes by the layers")
    math(EXPR failures "${failures} + 1")
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layer checks failed")
endif()
