# The client's version, read from where the program states it, so that file properties and the
# installer can never tell another version than the program reports.
file(STRINGS ${PROJECT_SOURCE_DIR}/trellivo/shell/startup.h version_line REGEX "client_version_text = \"v[0-9.]+\"")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+" TRELLIVO_VERSION "${version_line}")
if(NOT TRELLIVO_VERSION)
  message(FATAL_ERROR "no client version in trellivo/shell/startup.h")
endif()
if(WIN32)
  enable_language(RC)
endif()
# The application icon: the tray's own icon, 16 to 256 pixels (scripts/make-icons makes it).
set(TRELLIVO_ICON ${PROJECT_SOURCE_DIR}/www/favicon.ico)

# trellivo_windows_resources(<target> DESCRIPTION <text> [ICON]): a version resource (product,
# version, company, description) and, with ICON, the application icon for Explorer and shortcuts.
function(trellivo_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(R "ICON" "DESCRIPTION" "" ${ARGN})
  set(TRELLIVO_RC_TARGET ${target})
  set(TRELLIVO_RC_DESCRIPTION "${R_DESCRIPTION}")
  string(REPLACE "." "," TRELLIVO_RC_VERSION_COMMAS "${TRELLIVO_VERSION}")
  set(TRELLIVO_RC_ICON "")
  if(R_ICON)
    set(TRELLIVO_RC_ICON "1 ICON \"${TRELLIVO_ICON}\"")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  if(R_ICON)
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${TRELLIVO_ICON})
  endif()
endfunction()
