# Installation layout: <prefix>/bin (programs), <prefix>/data, <prefix>/www.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/ DESTINATION data)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/www/ DESTINATION www)
# The notifications' icon, named by its path in the installation root.
install(FILES ${CMAKE_SOURCE_DIR}/trellivo/notify/TRV.png DESTINATION .)
