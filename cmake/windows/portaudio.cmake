# PortAudio 19.6 for Windows from Debian's source, as a static library with
# the MME, DirectSound and WASAPI host APIs (no ASIO: its SDK is not free; no
# WDM-KS). scripts/build-windows copies this file into the unpacked source as
# its CMakeLists.txt and builds it with the MinGW-w64 toolchain file.
cmake_minimum_required(VERSION 3.25)
project(portaudio VERSION 19.6.0 LANGUAGES C)

add_library(portaudio STATIC
  src/common/pa_allocation.c src/common/pa_converters.c src/common/pa_cpuload.c
  src/common/pa_debugprint.c src/common/pa_dither.c src/common/pa_front.c
  src/common/pa_process.c src/common/pa_ringbuffer.c src/common/pa_stream.c
  src/common/pa_trace.c
  src/os/win/pa_win_coinitialize.c src/os/win/pa_win_hostapis.c src/os/win/pa_win_util.c
  src/os/win/pa_win_waveformat.c
  src/hostapi/wmme/pa_win_wmme.c
  src/hostapi/dsound/pa_win_ds.c src/hostapi/dsound/pa_win_ds_dynlink.c
  src/hostapi/wasapi/pa_win_wasapi.c)
target_include_directories(portaudio PRIVATE include src/common src/os/win)
target_compile_definitions(portaudio PRIVATE PA_USE_WMME=1 PA_USE_DS=1 PA_USE_WASAPI=1
                           PA_USE_ASIO=0 PA_USE_WDMKS=0 PA_USE_SKELETON=0)
target_compile_options(portaudio PRIVATE -w)

install(TARGETS portaudio ARCHIVE DESTINATION lib)
install(FILES include/portaudio.h include/pa_win_wmme.h include/pa_win_ds.h
        include/pa_win_wasapi.h include/pa_win_waveformat.h DESTINATION include)
# For pkg_check_modules(portaudio-2.0), as on Linux.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/portaudio-2.0.pc
     "prefix=${CMAKE_INSTALL_PREFIX}\nlibdir=\${prefix}/lib\nincludedir=\${prefix}/include\n\n"
     "Name: PortAudio\nDescription: Portable audio I/O\nVersion: 19.6.0\n"
     "Libs: -L\${libdir} -lportaudio -lwinmm -lole32 -luuid -lsetupapi\n"
     "Cflags: -I\${includedir}\n")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/portaudio-2.0.pc DESTINATION lib/pkgconfig)
