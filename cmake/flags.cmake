# Warnings stay warnings in an ordinary build: a user's or a packager's build, or a newer
# compiler with new warnings, must not fail on them. The test command turns them into errors.
option(TRELLIVO_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra)
if(TRELLIVO_WERROR)
  add_compile_options(-Werror)
endif()

if(TRELLIVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TRELLIVO_TSAN)
  add_compile_options(-fsanitize=thread -g)
  add_link_options(-fsanitize=thread)
endif()

if(WIN32)
  # Executables that import only system DLLs: nothing to ship beside them.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
endif()
