# A program's manual page and its --help come from one roff source,
# packaging/man/NAME.1.in: the page is that source with the version and date
# filled in, and the help text is the block between the .nf and .fi of its
# ÜBERSICHT section, its few roff escapes undone. Both are made when CMake
# configures, so a change of the source reaches both at the next build.
set(KELMORA_MAN_DATE "Dezember 2026")

# Makes ${PROJECT_BINARY_DIR}/man/NAME.1 and the header
# ${PROJECT_BINARY_DIR}/generated/NAME_usage.h, whose `NAME_usage` holds the
# help text.
function(kelmora_manual_page name)
  set(source ${PROJECT_SOURCE_DIR}/packaging/man/${name}.1.in)
  set(page ${PROJECT_BINARY_DIR}/man/${name}.1)
  configure_file(${source} ${page} @ONLY)

  file(READ ${page} text)
  set(opening "\n.SH ÜBERSICHT\n.nf\n")
  string(FIND "${text}" "${opening}" begin)
  if(begin LESS 0)
    message(FATAL_ERROR "${source}: ÜBERSICHT does not start with a .nf/.fi block")
  endif()
  string(LENGTH "${opening}" skip)
  math(EXPR begin "${begin} + ${skip}")
  string(SUBSTRING "${text}" ${begin} -1 usage)
  string(FIND "${usage}" "\n.fi\n" end)
  if(end LESS 0)
    message(FATAL_ERROR "${source}: the .nf block of ÜBERSICHT has no .fi")
  endif()
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${usage}" 0 ${end} usage)
  string(REGEX REPLACE "\\\\f[BIRP]" "" usage "${usage}")
  string(REPLACE "\\-" "-" usage "${usage}")
  string(REPLACE "\\&" "" usage "${usage}")
  if(usage MATCHES "\\\\" OR "\n${usage}" MATCHES "\n[.']")
    message(FATAL_ERROR "${source}: the help block has roff that --help cannot show")
  endif()

  string(REPLACE "-" "_" symbol "${name}_usage")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/${name}_usage.h
       CONTENT "// Made by cmake/usage_text.cmake from packaging/man/@name@.1.in.
#pragma once
namespace kelmora {
inline constexpr const char @symbol@[] = R\"usage(@usage@)usage\";
}
" @ONLY)
endfunction()
