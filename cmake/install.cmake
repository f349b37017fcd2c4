# Installation layout: <prefix>/bin (programs), <prefix>/data, <prefix>/www.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/ DESTINATION data)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/www/ DESTINATION www)
