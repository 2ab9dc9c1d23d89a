# Every .cpp under the product folders belongs to the product library.
file(GLOB_RECURSE VYR_PRODUCT_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/processor/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/dsp/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/state/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/editor/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/platform/*.cpp)

# Embedded resources (fonts, images, icons, factory presets) are built by resources/CMakeLists.txt
# into the target VyrResources; until that file exists the product embeds nothing.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/resources/CMakeLists.txt)
    add_subdirectory(resources)
else()
    add_library(VyrResources INTERFACE)
endif()
