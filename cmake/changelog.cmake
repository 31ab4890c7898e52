# The date of the release, from the latest entry of debian/changelog: the one
# date that the manual page and the packages carry (the Debian package's
# SOURCE_DATE_EPOCH is that entry's time too). Sets NETDETECT_RELEASE_DATE
# (YYYY-MM-DD, in the entry's own time zone).
set(NETDETECT_CHANGELOG ${PROJECT_SOURCE_DIR}/debian/changelog)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${NETDETECT_CHANGELOG})
# The trailer line: " -- Name <address>  Fri, 01 Jan 2027 00:00:00 +0000".
file(STRINGS ${NETDETECT_CHANGELOG} trailer REGEX "^ -- .*>  " LIMIT_COUNT 1)
if(NOT trailer MATCHES ">  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "${NETDETECT_CHANGELOG}: no date in the latest entry's trailer line")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
if(month LESS 0)
  message(FATAL_ERROR "${NETDETECT_CHANGELOG}: no month named ${CMAKE_MATCH_2}")
endif()
math(EXPR month "${month} + 1")
foreach(part day month)
  string(LENGTH ${${part}} length)
  if(length EQUAL 1)
    set(${part} 0${${part}})
  endif()
endforeach()
set(NETDETECT_RELEASE_DATE ${year}-${month}-${day})
