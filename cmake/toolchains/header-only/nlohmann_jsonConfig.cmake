include("${CMAKE_CURRENT_LIST_DIR}/karvona_header_only.cmake")
karvona_header_only_package(nlohmann_json nlohmann_json::nlohmann_json nlohmann)
