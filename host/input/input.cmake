# What the host reads from users: track and car files, the numeric options,
# names turned into paths. Part of karvona_host (host/CMakeLists.txt), and
# included on its own by fuzz/ for the fuzz targets, which need nothing else
# of the host.
find_package(nlohmann_json 3 REQUIRED)
add_library(karvona_host_input STATIC
  "${CMAKE_CURRENT_LIST_DIR}/input_file.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/json_input.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/track_file.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/car_file.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/path_component.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/option_checks.cpp")
target_include_directories(karvona_host_input
  PUBLIC "${CMAKE_CURRENT_LIST_DIR}/include" "${CMAKE_CURRENT_LIST_DIR}/../car/include"
         "${CMAKE_CURRENT_LIST_DIR}/../track/include")
target_link_libraries(karvona_host_input PUBLIC karvona::contract nlohmann_json::nlohmann_json)
karvona_warnings(karvona_host_input)
