# lumeport-odr-check: links every object of the libraries the programs are
# made of into one program, so that link-time optimization compares each
# type that two of them define, even where no single program pulls in both
# objects. Built with LUMEPORT_LTO only; it is never run.
set(LUMEPORT_ODR_CHECK_LIBS)
foreach(library lumeport_common lumeport_display lumeport_ptp lumeport_device_controller lumeport_camera
                lumeport_settings lumeport_app_core lumeport_extension_core lumeport_platform_pipewire_common
                lumeport_platform_pipewire_app lumeport_platform_pipewire_extension)
  if(TARGET ${library})
    list(APPEND LUMEPORT_ODR_CHECK_LIBS ${library})
  endif()
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/odr_check_main.cpp "int main() { return 0; }\n")
add_executable(lumeport-odr-check ${CMAKE_BINARY_DIR}/odr_check_main.cpp)
set(LUMEPORT_ODR_CHECK_ARCHIVES)
foreach(library IN LISTS LUMEPORT_ODR_CHECK_LIBS)
  list(APPEND LUMEPORT_ODR_CHECK_ARCHIVES "$<TARGET_FILE:${library}>")
endforeach()
# Every object of each archive first, then the libraries as usual for what
# they need in turn.
target_link_libraries(lumeport-odr-check PRIVATE -Wl,--whole-archive ${LUMEPORT_ODR_CHECK_ARCHIVES}
                      -Wl,--no-whole-archive ${LUMEPORT_ODR_CHECK_LIBS})
set_target_properties(lumeport-odr-check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LUMEPORT_TOOLS_BIN_DIR})
